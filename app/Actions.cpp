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

std::vector<std::wstring> PutBackAll(const OpenedBackup& backup, const std::wstring& action,
                                     std::vector<QuarantineEntry>& files) {
    std::vector<std::wstring> failures = backup.Restore(VisitsOfAction(action), L"\"" + action + L"\"");
    files = QuarantineManifest(backup);
    if (!files.empty()) {
        std::vector<std::wstring> notPutBack = PutBackFiles(files, FileUndoRefusal(backup, files));
        failures.insert(failures.end(), notPutBack.begin(), notPutBack.end());
    }
    return failures;
}

void ProbeEnvironment() {
    WindowsDescription = DetectWindowsVersion();
    SetRepairOptions({.uacOn = UacOn});
}
