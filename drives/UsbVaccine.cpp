#include "drives/UsbVaccine.h"

#include "registry/Registry.h"

void VaccinateForUSB() {
    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf\\", true)) {
        reg.WriteString(L"", L"@SYS:DoesNotExist");
        reg.CloseKey();
    }
}
