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
    return registryClean && autorunFiles && autorunFiles->empty() && vaccineSet && hijacks.empty();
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

PcCheck CheckThisPc() {
    PcCheck check;
    check.routines = CheckRepairRoutines();
    // attrib.exe's Debugger among them, which the drive actions refuse to start through.
    check.hijacks = FindHijacks();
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

std::wstring HijackLine(const Hijack& hijack) {
    std::wstring program = hijack.program.empty() ? L"\"" + hijack.command + L"\"" : hijack.program;
    std::wstring facts = hijack.programExists ? L"the file exists" : L"no such file";
    for (const std::wstring* text : {&hijack.company, &hijack.description}) {
        if (!text->empty()) {
            facts += L", " + *text;
        }
    }
    return hijack.Item() + L": " + hijack.What() + L": " + program + L" (" + facts + L")" +
           (hijack.view32 ? L" [32-bit view]" : L"");
}

namespace {

std::wstring SummaryWithoutHijacks(const PcCheck& check) {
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

}  // namespace

std::wstring CheckSummary(const PcCheck& check) {
    std::wstring text = SummaryWithoutHijacks(check);
    if (check.hijacks.empty()) {
        return text;
    }
    const std::wstring nothing = L"Nothing to change";
    if (text.rfind(nothing, 0) == 0) {
        text = L"Nothing else to change" + text.substr(nothing.size());
    }
    text += L"\r\n\r\nPrograms started in place of others:\r\n";
    for (const Hijack& hijack : check.hijacks) {
        text += L"\r\n" + HijackLine(hijack);
    }
    return text;
}
