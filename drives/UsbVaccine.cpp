#include "drives/UsbVaccine.h"

#include "base/SystemError.h"
#include "registry/Check.h"
#include "registry/Registry.h"

const KeyVisit& VaccineVisit() {
    static const KeyVisit visit{Hive::HKLM,
                                L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf\\",
                                {KeyOperation::WriteString(L"", L"@SYS:DoesNotExist")}};
    return visit;
}

std::optional<ActionFailure> VaccinateForUSB() {
    const KeyVisit& visit = VaccineVisit();
    std::wstring key = visit.key;
    key.pop_back();
    Registry reg;
    reg.SetRootKey(RootKeyOf(visit.hive));
    if (!reg.OpenKey(visit.key, true)) {
        return ActionFailure{L"HKEY_LOCAL_MACHINE\\" + key, SysErrorMessage(static_cast<unsigned long>(reg.LastError()))};
    }
    for (const KeyOperation& operation : visit.operations) {
        reg.WriteString(operation.name, operation.text);
    }
    reg.CloseKey();
    return std::nullopt;
}

bool VaccineSet() {
    return CheckVisits({&VaccineVisit()}).empty();
}
