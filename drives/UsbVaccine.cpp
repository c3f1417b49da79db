#include "drives/UsbVaccine.h"

#include "base/SystemError.h"
#include "registry/Registry.h"

std::optional<ActionFailure> VaccinateForUSB() {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf";
    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey(key + L"\\", true)) {
        return ActionFailure{L"HKEY_LOCAL_MACHINE\\" + key, SysErrorMessage(static_cast<unsigned long>(reg.LastError()))};
    }
    reg.WriteString(L"", L"@SYS:DoesNotExist");
    reg.CloseKey();
    return std::nullopt;
}
