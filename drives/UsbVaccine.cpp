#include "drives/UsbVaccine.h"

const KeyVisit& VaccineVisit() {
    static const KeyVisit visit{Hive::HKLM,
                                L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\Autorun.inf\\",
                                {KeyOperation::WriteString(L"", L"@SYS:DoesNotExist")}};
    return visit;
}

void VaccinateForUSB() {
    RunVisit(VaccineVisit());
}
