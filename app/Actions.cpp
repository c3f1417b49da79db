#include "app/Actions.h"

#include "drives/UsbVaccine.h"
#include "probe/WindowsVersion.h"
#include "registry/FixCatalogue.h"

VisitList VisitsOfAllActions() {
    VisitList visits;
    for (const FixRoutine& routine : FixRoutines()) {
        for (const KeyVisit& visit : *routine.visits) {
            visits.push_back(&visit);
        }
    }
    visits.push_back(&VaccineVisit());
    return visits;
}

void ProbeEnvironment() {
    WindowsDescription = DetectWindowsVersion();
    SetRepairOptions({.uacOn = UacOn});
}
