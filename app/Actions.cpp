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

VisitList VisitsOfAction(const std::wstring& action) {
    VisitList visits;
    if (action == kRepairAction) {
        for (const FixRoutine& routine : FixRoutines()) {
            for (const KeyVisit& visit : *routine.visits) {
                visits.push_back(&visit);
            }
        }
    } else if (action == kVaccineAction) {
        visits.push_back(&VaccineVisit());
    }
    return visits;
}

PlacesToUndo PlacesOfBackup(const std::wstring& action, const OpenedBackup& opened) {
    PlacesToUndo places;
    if (action == kHijackAction) {
        places.hijacks = HijackUndoPlaces(opened.Document());
        places.visits = places.hijacks.List();
    } else {
        places.visits = VisitsOfAction(action);
    }
    return places;
}

void ProbeEnvironment() {
    WindowsDescription = DetectWindowsVersion();
    SetRepairOptions({.uacOn = UacOn});
}
