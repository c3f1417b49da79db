/*
 * Sets or checks a single registry value through the shared visit code; writing and checking both
 * use the same VaccineVisit, so they agree on key, name and text.
 */
#include "drives/UsbVaccine.h"

#include "registry/Check.h"

const KeyVisit& VaccineVisit() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const KeyVisit visit{Hive::HKLM,
                                L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf\\",
                                {KeyOperation::WriteString(L"", L"@SYS:DoesNotExist")}};
    return visit;
}

std::optional<ActionFailure> VaccinateForUSB() {
    TakeFixFailures();  // only this visit's
    RunVisit(VaccineVisit());
    std::vector<ActionFailure> failures = TakeFixFailures();
    if (failures.empty()) {
        return std::nullopt;
    }
    return failures.front();
}

bool VaccineSet() {
    return CheckVisits({&VaccineVisit()}).empty();
}
