/*
 * Compares the PC with what the fixes, the vaccine and the drive clean-up would leave, then words
 * the result for the user. CheckThisPc gathers everything into one PcCheck, and the remaining
 * functions only read it: OutcomeOf reduces it to one outcome, CheckSummary makes the text,
 * CheckOffers lists the actions worth offering, and CheckBoxText joins the text with a question.
 * An empty autorunFiles optional means the drives could not be read, which is different from an
 * empty list, so every reader tests the optional before looking inside.
 */
#include "app/PcCheck.h"

#include <algorithm>

#include "app/Actions.h"

#include "drives/CommandStarter.h"
#include "drives/Drives.h"
#include "drives/UsbVaccine.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"

namespace {

// The singular is for exactly one: 1 gives "1 value", while 0 and 2 give "0 values" and "2
// values".
std::wstring Counted(size_t count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

bool PcCheck::NothingToChange() const {
    // A skipped routine has no changes recorded, so it counts as clean here.
    bool registryClean = std::all_of(routines.begin(), routines.end(),
                                     [](const RoutineCheck& routine) { return routine.changes.empty(); });
    return registryClean && autorunFiles && autorunFiles->empty() && vaccineSet && hijacks.empty();
}

CheckOutcome OutcomeOf(const PcCheck& check) {
    // Unread drives come before everything else: even with registry changes found, the outcome is
    // kNotAllChecked. Routines skipped because of UAC do not lead to it.
    if (!check.autorunFiles) {
        return CheckOutcome::kNotAllChecked;
    }
    return check.NothingToChange() ? CheckOutcome::kNothingToChange : CheckOutcome::kWouldChange;
}

std::vector<RoutineCheck> CheckRepairRoutines() {
    std::vector<RoutineCheck> routines;
    for (const FixRoutine& routine : FixRoutines()) {
        RoutineCheck result;
        result.name = routine.name;
        result.description = routine.description;
        // A routine held back by the gate stays in the result with no changes, so that the summary
        // can count it as not checked.
        result.skipped = !PassesUacGate(routine.skippedWhileUacOn);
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

// Checks one half of the repair against the given user's hive. Unlike the overload without
// arguments, it leaves out routines that have no visits in that half, so these are not reported as
// skipped either.
std::vector<RoutineCheck> CheckRepairRoutines(RepairHalf half, const UserHive& user) {
    std::vector<RoutineCheck> routines;
    for (const FixRoutine& routine : FixRoutines()) {
        const std::vector<const KeyVisit*> visits = VisitsOfHalf(routine, half);
        if (visits.empty()) {
            continue;
        }
        RoutineCheck result;
        result.name = routine.name;
        result.description = routine.description;
        result.skipped = !PassesUacGate(routine.skippedWhileUacOn);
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
    // attrib.exe's Debugger among them, which the drive actions refuse to start through.
    check.hijacks = FindHijacks();
    check.autorunFiles = FindAutorunFiles();
    if (!check.autorunFiles) {
        // Filled only when the drive list could not be read; the summary uses it only in that
        // case.
        check.drivesNotChecked = L"Drives not checked. " + DriveListUnreadable() + L".";
    }
    check.vaccineSet = VaccineSet();
    return check;
}

// Keys and values are counted apart, and a zero count is left out: five changes, two of them keys,
// give "3 values, 2 keys". No changes give an empty string, so RoutineLines passes over routines
// without any.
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

namespace {

// One line per description: routines that share one share the line, each place counted once.
std::vector<std::wstring> RoutineLines(const std::vector<RoutineCheck>& routines) {
    // A vector of pairs keeps the lines in the order in which their descriptions first appear.
    std::vector<std::pair<std::wstring, std::vector<PendingChange>>> described;
    for (const RoutineCheck& routine : routines) {
        if (routine.changes.empty()) {
            continue;
        }
        const std::wstring& words = routine.description.empty() ? routine.name : routine.description;
        auto line =
            std::find_if(described.begin(), described.end(), [&](const auto& made) { return made.first == words; });
        if (line == described.end()) {
            described.push_back({words, {}});
            // push_back may move the elements, so the iterator from the search is replaced rather
            // than reused.
            line = described.end() - 1;
        }
        for (const PendingChange& change : routine.changes) {
            // Places are compared by item: if two routines share a description and change A, B and
            // B, C, the line counts three.
            if (std::none_of(line->second.begin(), line->second.end(),
                             [&](const PendingChange& counted) { return counted.item == change.item; })) {
                line->second.push_back(change);
            }
        }
    }
    std::vector<std::wstring> lines;
    for (const auto& [words, changes] : described) {
        lines.push_back(words + L" (" + CountOfChanges(changes) + L")");
    }
    return lines;
}

}  // namespace

std::wstring HijackLine(const Hijack& hijack) {
    // Without a resolved program, the raw command stands in its place, quoted.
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

std::wstring HijackSection(const std::vector<Hijack>& hijacks) {
    std::wstring text = L"Programs started in place of others:\r\n";
    for (const Hijack& hijack : hijacks) {
        text += L"\r\n" + HijackLine(hijack);
    }
    return text;
}

namespace {

std::wstring SummaryWithoutHijacks(const PcCheck& check) {
    std::vector<std::wstring> lines = RoutineLines(check.routines);
    size_t skipped = 0;
    for (const RoutineCheck& routine : check.routines) {
        skipped += routine.skipped ? 1 : 0;
    }
    if (check.autorunFiles) {
        for (const AutorunFile& file : *check.autorunFiles) {
            std::wstring words = AttributeWords(file.attributes);
            lines.push_back(file.path + (words.empty() ? L"" : L" (" + words + L")"));
        }
    }
    // Added last, so this line is among the first to go when the list is cut.
    if (!check.vaccineSet) {
        lines.push_back(L"USB Infection Prevention is not set");
    }
    // The box must fit an 800 x 600 screen; the command line lists everything.
    if (lines.size() > kMaxListLines) {
        // The note takes one of the allowed lines. With a limit of 20 and 25 lines, 19 stay and
        // the note says 6 more, which makes 20 again.
        const size_t more = lines.size() - (kMaxListLines - 1);
        lines.resize(kMaxListLines - 1);
        lines.push_back(L"\u2026 and " + std::to_wstring(more) + L" more: see the full list with Tolvane.exe /check");
    }
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += line + L"\r\n";
    }
    std::wstring skippedNote;
    if (skipped > 0) {
        skippedNote = L"\r\n" + Counted(skipped, L"fix is", L"fixes are") +
                      L" not checked: the repair leaves them out while User Account Control is on.";
    }
    // Never empty when the drives were not read, so it also serves below as the sign of that.
    const std::wstring notChecked = check.autorunFiles ? std::wstring() : L"\r\n" + check.drivesNotChecked + L"\r\n";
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
    // Matches only at the very start, which happens when no change was listed and the drives were
    // read. The rest of the text, such as the note on skipped fixes, is kept. The text for unread
    // drives already says "else".
    if (text.rfind(nothing, 0) == 0) {
        text = L"Nothing else to change" + text.substr(nothing.size());
    }
    return text + L"\r\n\r\n" + HijackSection(check.hijacks);
}

// The order matters, because CheckBoxText asks only about the first offer: the repair comes before
// the vaccine, then the autorun files, and the hijacks last.
std::vector<CheckOffer> CheckOffers(const PcCheck& check, const AvailableActions& available) {
    std::vector<CheckOffer> offers;
    // Changes of a routine without byRepair appear in the summary but do not bring up the repair
    // offer.
    const bool repairWouldChange =
        std::any_of(check.routines.begin(), check.routines.end(),
                    [](const RoutineCheck& routine) { return routine.byRepair && !routine.changes.empty(); });
    if (available.repair && repairWouldChange) {
        offers.push_back(CheckOffer::kRepair);
    }
    if (available.vaccinate && !check.vaccineSet) {
        offers.push_back(CheckOffer::kVaccinate);
    }
    if (available.cleanAutorun && check.autorunFiles && !check.autorunFiles->empty()) {
        offers.push_back(CheckOffer::kCleanAutorun);
    }
    // No button of its own: offered whenever there is any.
    if (!check.hijacks.empty()) {
        offers.push_back(CheckOffer::kRemoveHijacks);
    }
    return offers;
}

std::wstring OfferQuestion(CheckOffer offer) {
    switch (offer) {
        case CheckOffer::kRepair:
            return std::wstring(L"Run ") + kRepairAction + L" now?";
        case CheckOffer::kVaccinate:
            return std::wstring(L"Run ") + kVaccineAction + L" now?";
        case CheckOffer::kCleanAutorun:
            // Leaves the switch for the question at the end of the function.
            break;
        case CheckOffer::kRemoveHijacks:
            return L"Remove these entries?";
    }
    return L"Run Fix Situation now?";
}

std::wstring CheckBoxText(const PcCheck& check, const std::vector<CheckOffer>& offers) {
    const std::wstring summary = CheckSummary(check);
    return offers.empty() ? summary : summary + L"\r\n\r\n" + OfferQuestion(offers.front());
}
