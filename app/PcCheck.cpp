#include "app/PcCheck.h"

#include <algorithm>

#include "drives/CommandStarter.h"
#include "drives/Drives.h"
#include "drives/UsbVaccine.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"

namespace {

std::wstring Counted(size_t count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

bool PcCheck::NothingToChange() const {
    bool registryClean = std::all_of(routines.begin(), routines.end(),
                                     [](const RoutineCheck& routine) { return routine.changes.empty(); });
    return registryClean && autorunFiles && autorunFiles->empty() && vaccineSet;
}

CheckOutcome OutcomeOf(const PcCheck& check) {
    if (!check.autorunFiles) {
        return CheckOutcome::kNotAllChecked;
    }
    return check.NothingToChange() ? CheckOutcome::kNothingToChange : CheckOutcome::kWouldChange;
}

std::vector<RoutineCheck> CheckRepairRoutines() {
    std::vector<RoutineCheck> routines;
    const std::vector<const FixRoutine*> run = RepairRunRoutines();
    for (const FixRoutine& routine : FixRoutines()) {
        RoutineCheck result;
        result.name = routine.name;
        result.skipped = std::none_of(run.begin(), run.end(),
                                      [&](const FixRoutine* made) { return made->run == routine.run; });
        if (!result.skipped) {
            std::vector<const KeyVisit*> visits;
            for (const KeyVisit& visit : *routine.visits) {
                visits.push_back(&visit);
            }
            result.changes = CheckVisits(visits);
        }
        routines.push_back(std::move(result));
    }
    return routines;
}

std::vector<RoutineCheck> CheckRepairRoutines(RepairHalf half, const UserHive& user) {
    std::vector<RoutineCheck> routines;
    const std::vector<const FixRoutine*> run = RepairRunRoutines();
    for (const FixRoutine& routine : FixRoutines()) {
        const std::vector<const KeyVisit*> visits = VisitsOfHalf(routine, half);
        if (visits.empty()) {
            continue;
        }
        RoutineCheck result;
        result.name = routine.name;
        result.skipped = std::none_of(run.begin(), run.end(),
                                      [&](const FixRoutine* made) { return made->run == routine.run; });
        if (!result.skipped) {
            result.changes = CheckVisits(visits, user);
        }
        routines.push_back(std::move(result));
    }
    return routines;
}

PcCheck CheckThisPc() {
    PcCheck check;
    check.routines = CheckRepairRoutines();
    // A hijack the drive actions refuse to start through; listed only when it is there.
    if (std::optional<std::wstring> debugger = ImageDebugger(L"attrib.exe")) {
        check.routines.push_back(
            {L"attrib.exe (Image File Execution Options)", false, {{AttribDebuggerItem(), L"\"" + *debugger + L"\"",
                                                                   L"(deleted)", false}}});
    }
    check.autorunFiles = FindAutorunFiles();
    if (!check.autorunFiles) {
        check.drivesNotChecked = L"Drives not checked. " + DriveListUnreadable() + L".";
    }
    check.vaccineSet = VaccineSet();
    return check;
}

std::wstring CountOfChanges(const std::vector<PendingChange>& changes) {
    const size_t keys = static_cast<size_t>(
        std::count_if(changes.begin(), changes.end(), [](const PendingChange& change) { return change.isKey; }));
    const size_t values = changes.size() - keys;
    std::wstring text;
    if (values > 0) {
        text = Counted(values, L"value", L"values");
    }
    if (keys > 0) {
        text += (text.empty() ? L"" : L", ") + Counted(keys, L"key", L"keys");
    }
    return text;
}

std::wstring CheckSummary(const PcCheck& check) {
    std::wstring text;
    size_t skipped = 0;
    for (const RoutineCheck& routine : check.routines) {
        skipped += routine.skipped ? 1 : 0;
        if (!routine.changes.empty()) {
            text += routine.name + L": " + CountOfChanges(routine.changes) + L"\r\n";
        }
    }
    if (check.autorunFiles) {
        for (const AutorunFile& file : *check.autorunFiles) {
            std::wstring words = AttributeWords(file.attributes);
            text += file.path + (words.empty() ? L"" : L" (" + words + L")") + L"\r\n";
        }
    }
    if (!check.vaccineSet) {
        text += L"USB Infection Prevention is not set\r\n";
    }
    std::wstring skippedNote;
    if (skipped > 0) {
        skippedNote = L"\r\n" + Counted(skipped, L"fix is", L"fixes are") +
                      L" not checked: the repair leaves them out while User Account Control is on.";
    }
    const std::wstring notChecked =
        check.autorunFiles ? std::wstring() : L"\r\n" + check.drivesNotChecked + L"\r\n";
    if (text.empty()) {
        if (!notChecked.empty()) {
            return check.drivesNotChecked + L"\r\n\r\nNothing else to change" +
                   (skippedNote.empty() ? L"" : L"\r\n" + skippedNote);
        }
        return L"Nothing to change" + (skippedNote.empty() ? L"" : L"\r\n" + skippedNote);
    }
    return L"These would be changed:\r\n\r\n" + text + notChecked +
           L"\r\nSome fixes reset settings that malware is not the only one to set (the time format, for "
           L"instance): \"would be changed\" does not mean \"infected\"." +
           skippedNote;
}
