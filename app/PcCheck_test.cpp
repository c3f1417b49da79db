// The check's verdict and the window's text as a table: a drive list that could not be read is
// never "Nothing to change".
#include "app/PcCheck.h"

#include <gtest/gtest.h>

#include "base/Text.h"

namespace {

// The rows below look for this text verbatim in the summary, and one row keeps a raw pointer into
// it, so it has to outlive the table; at namespace scope it does.
const std::wstring kNotChecked = L"Drives not checked. The list of drives could not be read: Access denied.";

// Builds a check from four switches. The routine is added even without a change, so the cases also
// cover a routine that has nothing to report. Note that vaccineSet works the other way round from
// registryChange and autorunFile: false is what gives the check something to change.
PcCheck Made(bool registryChange, bool drivesListed, bool autorunFile, bool vaccineSet) {
    PcCheck check;
    RoutineCheck routine{L"FixFolderOption", false, {}, L"Folder Options are hidden", true};
    if (registryChange) {
        routine.changes.push_back(
            {L"HKEY_CURRENT_USER\\X, value \"NoFolderOptions\"", L"dword:00000001", L"dword:00000000", false});
    }
    check.routines.push_back(routine);
    // An emplaced but empty list means the drives were read and hold no autorun file. Leaving the
    // optional unset means they were not read, and only then is there a text for drivesNotChecked.
    if (drivesListed) {
        check.autorunFiles.emplace();
        if (autorunFile) {
            check.autorunFiles->push_back({L"E:\\autorun.inf", FILE_ATTRIBUTE_HIDDEN});
        }
    } else {
        check.drivesNotChecked = kNotChecked;
    }
    check.vaccineSet = vaccineSet;
    return check;
}

// summaryStart is only the beginning the summary must have; mentionsDrives tells whether
// kNotChecked must occur anywhere in it. The two differ when a change is found without a drive
// list: the summary opens with the changes and names the drives further on.
struct Row {
    const char* name;
    PcCheck check;
    CheckOutcome outcome;
    const wchar_t* summaryStart;
    bool mentionsDrives;
};

TEST(PcCheckTest, OutcomeAndSummaryTellWhatWasNotChecked) {
    const Row rows[] = {
        {"clean", Made(false, true, false, true), CheckOutcome::kNothingToChange, L"Nothing to change", false},
        {"registry", Made(true, true, false, true), CheckOutcome::kWouldChange, L"These would be changed:", false},
        {"autorun file", Made(false, true, true, true), CheckOutcome::kWouldChange, L"These would be changed:", false},
        {"vaccine", Made(false, true, false, false), CheckOutcome::kWouldChange, L"These would be changed:", false},
        {"no drive list, else clean", Made(false, false, false, true), CheckOutcome::kNotAllChecked,
         kNotChecked.c_str(), true},
        {"no drive list and a change", Made(true, false, false, true), CheckOutcome::kNotAllChecked,
         L"These would be changed:", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(OutcomeOf(row.check), row.outcome);
        // Ties the two verdicts together: kNotAllChecked has to give false here just as
        // kWouldChange does, so unread drives can't pass for a clean PC.
        EXPECT_EQ(row.check.NothingToChange(), row.outcome == CheckOutcome::kNothingToChange);
        const std::wstring summary = CheckSummary(row.check);
        // rfind with position 0 can match only at the very start, so it yields 0 for a matching
        // beginning and npos otherwise.
        EXPECT_EQ(summary.rfind(row.summaryStart, 0), 0u) << ToUtf8(summary);
        EXPECT_EQ(summary.find(kNotChecked) != std::wstring::npos, row.mentionsDrives) << ToUtf8(summary);
        EXPECT_EQ(summary.find(L"Nothing to change") != std::wstring::npos,
                  row.outcome == CheckOutcome::kNothingToChange)
            << ToUtf8(summary);
    }
}

// A program started in place of another is something to change, listed last with its program.
TEST(PcCheckTest, HijacksCountAndComeLastInTheSummary) {
    // The opening depends on what else was found: with a registry change the usual heading stands,
    // while a hijack alone gives "Nothing else to change", since the hijack itself is still
    // reported below.
    for (bool registryChange : {false, true}) {
        SCOPED_TRACE(registryChange ? "with a registry change" : "alone");
        PcCheck check = Made(registryChange, true, false, true);
        Hijack hijack;
        // The key is stored without its root; the expected line puts HKEY_LOCAL_MACHINE in front
        // of it.
        hijack.key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\taskmgr.exe";
        hijack.values = {L"Debugger"};
        hijack.image = L"taskmgr.exe";
        hijack.command = L"C:\\evil\\grab.exe -q";
        hijack.program = L"C:\\evil\\grab.exe";
        check.hijacks.push_back(hijack);
        EXPECT_EQ(OutcomeOf(check), CheckOutcome::kWouldChange);
        EXPECT_FALSE(check.NothingToChange());
        const std::wstring summary = CheckSummary(check);
        EXPECT_EQ(summary.rfind(registryChange ? L"These would be changed:" : L"Nothing else to change", 0), 0u)
            << ToUtf8(summary);
        const std::wstring line = L"HKEY_LOCAL_MACHINE\\" + hijack.key +
                                  L", value \"Debugger\": starts another program instead of taskmgr.exe: "
                                  L"C:\\evil\\grab.exe (no such file)";
        // Pins the empty line before the section's heading as well as the one after it.
        EXPECT_NE(summary.find(L"\r\n\r\nPrograms started in place of others:\r\n\r\n" + line), std::wstring::npos)
            << ToUtf8(summary);
        // The summary must end with the hijack's last character, with no line break or further
        // section behind it.
        EXPECT_EQ(summary.substr(summary.size() - line.size()), line);
    }
}

}  // namespace

namespace {

// The last field is what makes the change count as a value and not as a key. The name is part of
// the place, so two calls with the same name describe the same place, which the tests on shared
// lines rely on.
PendingChange Value(const std::wstring& name) {
    return {L"HKEY_CURRENT_USER\\X, value \"" + name + L"\"", L"dword:00000001", L"dword:00000000", false};
}

// The counterpart of Value: the last field is true, so CountOfChanges has to count it among the
// keys.
PendingChange Key(const std::wstring& name) {
    return {L"HKEY_LOCAL_MACHINE\\X\\" + name, L"(key)", L"(deleted)", true};
}

// Takes the description before the changes, unlike RoutineCheck, whose fields are filled in
// declaration order. The result is a routine that was not skipped and that the repair would
// change.
RoutineCheck Routine(const wchar_t* name, const wchar_t* description, std::vector<PendingChange> changes) {
    return {name, false, std::move(changes), description, true};
}

// The lines between the heading and the first empty line after it.
std::vector<std::wstring> ListLines(const std::wstring& summary) {
    const std::wstring heading = L"These would be changed:\r\n\r\n";
    std::vector<std::wstring> lines;
    // Another opening gives an empty list, so a comparison with expected lines fails and prints
    // the difference.
    if (summary.rfind(heading, 0) != 0) {
        return lines;
    }
    // A line is taken only when a line break follows it, and the next search starts two characters
    // on, past "\r\n". After the heading, "A\r\n\r\nB" gives "A" with end 1; start becomes 3,
    // where the next break is found at once, so the loop stops and "B" is left out.
    for (size_t start = heading.size(), end; (end = summary.find(L"\r\n", start)) != std::wstring::npos;
         start = end + 2) {
        if (end == start) {
            break;
        }
        lines.push_back(summary.substr(start, end - start));
    }
    return lines;
}

// The box speaks the user's words: each changed routine's description with its count, one
// line per description, and never a routine's name.
TEST(PcCheckTest, TheBoxListsDescriptionsWithTheirCountsAndNoRoutineNames) {
    PcCheck check;
    // FixContextManage and FixContextMenu have the same description and change the same value, so
    // they must give one line with "1 value", at the place of the first. FixFolderOption has no
    // changes and must give no line.
    check.routines = {
        Routine(L"FixSystemServices", L"Services are off", {Value(L"A"), Value(L"B"), Key(L"dl"), Key(L"ds")}),
        Routine(L"FixFolderOption", L"Folder Options are hidden", {}),
        Routine(L"FixTaskMgr", L"Task Manager is disabled", {Value(L"DisableTaskMgr"), Value(L"Other")}),
        Routine(L"FixContextManage", L"Manage is removed", {Value(L"NoManageMyComputerVerb")}),
        Routine(L"FixExecutionOptions", L"Programs are redirected", {Key(L"cmd.exe")}),
        Routine(L"FixContextMenu", L"Manage is removed", {Value(L"NoManageMyComputerVerb")}),
        Routine(L"FixWinKeys", L"Keys are off; the time format is reset", {Value(L"sTimeFormat")}),
    };
    check.autorunFiles.emplace();
    check.autorunFiles->push_back({L"E:\\autorun.inf", FILE_ATTRIBUTE_HIDDEN});
    check.vaccineSet = false;
    const std::wstring summary = CheckSummary(check);
    // Routine lines keep the order in which their descriptions first appear; the autorun file and
    // the vaccine follow. "(hidden)" comes from the file's attribute.
    const std::vector<std::wstring> expected = {
        L"Services are off (2 values, 2 keys)",
        L"Task Manager is disabled (2 values)",
        L"Manage is removed (1 value)",
        L"Programs are redirected (1 key)",
        L"Keys are off; the time format is reset (1 value)",
        L"E:\\autorun.inf (hidden)",
        L"USB Infection Prevention is not set",
    };
    EXPECT_EQ(ListLines(summary), expected) << ToUtf8(summary);
    // Covers the unchanged routine too: its name must not show up either.
    for (const RoutineCheck& routine : check.routines) {
        EXPECT_EQ(summary.find(routine.name), std::wstring::npos) << ToUtf8(routine.name);
    }
}

TEST(PcCheckTest, PastTwentyLinesTheBoxShowsTheFirstAndHowManyMore) {
    struct Case {
        size_t routines;
        bool vaccineSet;
        size_t shown;  // list lines, the "more" line included
        const wchar_t* last;
    };
    // The vaccine line counts towards the limit. 19 routines and the vaccine make 20 lines and
    // just fit. 20 routines and the vaccine make 21, so 19 are shown and the last line stands for
    // the other 2; with 30 routines it is 31 - 19 = 12.
    const Case cases[] = {
        {19, false, 20, L"USB Infection Prevention is not set"},
        {20, true, 20, L"Problem 19 (1 value)"},
        {20, false, 20, L"\u2026 and 2 more: see the full list with Tolvane.exe /check"},
        {30, false, 20, L"\u2026 and 12 more: see the full list with Tolvane.exe /check"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.routines);
        PcCheck check;
        // Each routine gets a description of its own, because equal ones would be merged into one
        // line and the counts above would no longer hold.
        std::vector<std::wstring> names, descriptions;
        for (size_t i = 0; i < row.routines; ++i) {
            names.push_back(L"Fix" + std::to_wstring(i));
            descriptions.push_back(L"Problem " + std::to_wstring(i));
        }
        for (size_t i = 0; i < row.routines; ++i) {
            check.routines.push_back(Routine(names[i].c_str(), descriptions[i].c_str(), {Value(names[i])}));
        }
        check.autorunFiles.emplace();
        check.vaccineSet = row.vaccineSet;
        const std::vector<std::wstring> lines = ListLines(CheckSummary(check));
        // An assertion and not an expectation, since front() and back() below must not be called
        // on an empty vector.
        ASSERT_EQ(lines.size(), row.shown);
        EXPECT_EQ(lines.front(), L"Problem 0 (1 value)");
        EXPECT_EQ(lines.back(), row.last);
        // True only for the cases that were cut: 20 shown of 21 or of 31. Index 18 is then the
        // last real line, directly before the one that tells how many more there are.
        if (row.shown < row.routines + (row.vaccineSet ? 0 : 1)) {
            EXPECT_EQ(lines[kMaxListLines - 2], L"Problem 18 (1 value)");
        }
    }
}

// What the box offers to run: an action whose button can be clicked and which would change
// something the check found, in the window's order; the box ends with the first question.
TEST(PcCheckTest, TheBoxOffersTheActionsThatWouldChangeSomethingAndCanBeClicked) {
    // The fields are, in order, repair, vaccinate and cleanAutorun; the rows below combine them
    // with what the check found.
    const AvailableActions all{true, true, true};
    const AvailableActions uacOn{true, false, true};  // "Vaccinate For USB" is disabled then
    const AvailableActions repairDone{false, true, true};
    struct Case {
        const char* name;
        PcCheck check;
        AvailableActions available;
        std::vector<CheckOffer> offers;
        const wchar_t* question;  // the box's last line; nullptr: it asks nothing
    };
    // This routine has a change, but byRepair is false. It belongs in the summary, yet must not
    // lead to an offer of the repair, which would leave it as it is.
    PcCheck hijackOnly = Made(false, true, false, true);
    hijackOnly.routines.push_back({L"attrib.exe (Image File Execution Options)",
                                   false,
                                   {Key(L"attrib.exe")},
                                   L"The attrib command is redirected by an image hijack",
                                   false});
    // An offer needs both a finding and a clickable button. With UAC on, the vaccine drops out and
    // the autorun cleanup moves up to be the question asked; where nothing is left, the offers are
    // empty and the question is nullptr.
    const Case cases[] = {
        {"everything",
         Made(true, true, true, false),
         all,
         {CheckOffer::kRepair, CheckOffer::kVaccinate, CheckOffer::kCleanAutorun},
         L"Run Fix Entire Restrictions now?"},
        {"registry alone",
         Made(true, true, false, true),
         all,
         {CheckOffer::kRepair},
         L"Run Fix Entire Restrictions now?"},
        {"an autorun file alone",
         Made(false, true, true, true),
         all,
         {CheckOffer::kCleanAutorun},
         L"Run Fix Situation now?"},
        {"the vaccine alone",
         Made(false, true, false, false),
         all,
         {CheckOffer::kVaccinate},
         L"Run Vaccinate For USB now?"},
        {"vaccine and autorun file",
         Made(false, true, true, false),
         all,
         {CheckOffer::kVaccinate, CheckOffer::kCleanAutorun},
         L"Run Vaccinate For USB now?"},
        {"UAC on: no vaccine offered",
         Made(false, true, true, false),
         uacOn,
         {CheckOffer::kCleanAutorun},
         L"Run Fix Situation now?"},
        {"UAC on, the vaccine alone", Made(false, true, false, false), uacOn, {}, nullptr},
        {"the repair has run", Made(true, true, false, true), repairDone, {}, nullptr},
        {"a hijack the repair does not remove", hijackOnly, all, {}, nullptr},
        {"no drive list", Made(false, false, false, true), all, {}, nullptr},
        {"clean", Made(false, true, false, true), all, {}, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::vector<CheckOffer> offers = CheckOffers(row.check, row.available);
        EXPECT_EQ(offers, row.offers);
        const std::wstring summary = CheckSummary(row.check);
        const std::wstring text = CheckBoxText(row.check, offers);
        // Without an offer the box is exactly the summary, with no trailing empty line. The
        // continue also keeps the null pointer out of the string concatenation below.
        if (!row.question) {
            EXPECT_EQ(text, summary);
            EXPECT_EQ(text.find(L"now?"), std::wstring::npos) << ToUtf8(text);
            continue;
        }
        EXPECT_EQ(text, summary + L"\r\n\r\n" + row.question) << ToUtf8(text);
    }
    EXPECT_EQ(OfferQuestion(CheckOffer::kVaccinate), L"Run Vaccinate For USB now?");
    EXPECT_EQ(OfferQuestion(CheckOffer::kCleanAutorun), L"Run Fix Situation now?");
}

TEST(PcCheckTest, CountsNameValuesThenKeysInTheSingularOrPlural) {
    // An empty list gives an empty text and not "0 values". Values come first whatever the order
    // of the changes: a key followed by a value still reads "1 value, 1 key". The last row takes a
    // count to two digits.
    const struct {
        std::vector<PendingChange> changes;
        const wchar_t* count;
    } cases[] = {
        {{}, L""},
        {{Value(L"a")}, L"1 value"},
        {{Value(L"a"), Value(L"b"), Value(L"c")}, L"3 values"},
        {{Key(L"a")}, L"1 key"},
        {{Key(L"a"), Key(L"b")}, L"2 keys"},
        {{Value(L"a"), Key(L"b"), Value(L"c")}, L"2 values, 1 key"},
        {{Key(L"a"), Value(L"b")}, L"1 value, 1 key"},
        {{Key(L"a"), Key(L"b"), Value(L"c"), Value(L"d"), Value(L"e"), Value(L"f"), Value(L"g"), Value(L"h"),
          Value(L"i"), Value(L"j"), Value(L"k"), Value(L"l")},
         L"10 values, 2 keys"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.count));
        EXPECT_EQ(CountOfChanges(row.changes), row.count);
    }
}

// Routines of one description share a line and count a place both change once; a routine
// without a description shows its name; one with nothing to change shows nothing.
TEST(PcCheckTest, ALineCountsEachPlaceOnceAndFallsBackToTheRoutinesName) {
    PcCheck check;
    // The "Shared" line adds up FixA and FixC: x, y, y and z are three different places, so 2
    // values and 1 key. It stands where FixA does, before FixB, whose empty description is
    // replaced by its name.
    check.routines = {
        Routine(L"FixA", L"Shared", {Value(L"x"), Value(L"y")}),
        Routine(L"FixB", L"", {Key(L"k")}),
        Routine(L"FixC", L"Shared", {Value(L"y"), Key(L"z")}),
        Routine(L"FixD", L"Clean", {}),
    };
    check.autorunFiles.emplace();
    // Without attributes the file's line has no brackets after the path.
    check.autorunFiles->push_back({L"C:\\autorun.inf", 0});
    check.vaccineSet = true;
    const std::wstring summary = CheckSummary(check);
    // The parentheses around the vector keep the preprocessor from taking the commas in its braces
    // as separators of macro arguments.
    EXPECT_EQ(ListLines(summary),
              (std::vector<std::wstring>{L"Shared (2 values, 1 key)", L"FixB (1 key)", L"C:\\autorun.inf"}))
        << ToUtf8(summary);
    EXPECT_EQ(summary.find(L"Clean"), std::wstring::npos) << ToUtf8(summary);
}

// Routines the repair leaves out while UAC is on are counted in a note, whatever else is found.
TEST(PcCheckTest, FixesLeftOutUnderUacAreCountedInANote) {
    const std::wstring one = L"1 fix is not checked: the repair leaves them out while User Account Control is on.";
    const std::wstring two = L"2 fixes are not checked: the repair leaves them out while User Account Control is on.";
    // start is the summary's beginning and note its end; an empty note means that nothing about
    // unchecked fixes may appear.
    struct Case {
        const char* name;
        size_t skipped;
        bool change;
        const wchar_t* start;
        std::wstring note;
    };
    const Case cases[] = {
        {"none left out, clean", 0, false, L"Nothing to change", L""},
        {"one left out, clean", 1, false, L"Nothing to change\r\n\r\n", one},
        {"two left out, clean", 2, false, L"Nothing to change\r\n\r\n", two},
        {"two left out and a change", 2, true, L"These would be changed:", two},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PcCheck check = Made(row.change, true, false, true);
        // The added routines have the same description but are still counted one by one: two of
        // them must give "2 fixes".
        for (size_t i = 0; i < row.skipped; ++i) {
            check.routines.push_back({L"FixServices" + std::to_wstring(i), true, {}, L"Services are off", true});
        }
        const std::wstring summary = CheckSummary(check);
        EXPECT_EQ(summary.rfind(row.start, 0), 0u) << ToUtf8(summary);
        if (row.note.empty()) {
            EXPECT_EQ(summary.find(L"not checked"), std::wstring::npos) << ToUtf8(summary);
            EXPECT_EQ(summary, L"Nothing to change");
        } else {
            // Stops the test before the subtraction below could wrap around and make substr throw.
            ASSERT_GE(summary.size(), row.note.size());
            EXPECT_EQ(summary.substr(summary.size() - row.note.size()), row.note) << ToUtf8(summary);
            // After a list of changes the note follows the closing explanation on the next line;
            // after "Nothing to change" an empty line separates them, which start already
            // contains.
            if (row.change) {
                EXPECT_NE(summary.find(L"does not mean \"infected\".\r\n" + row.note), std::wstring::npos)
                    << ToUtf8(summary);
            } else {
                EXPECT_EQ(summary, row.start + row.note);
            }
        }
        // Left out is not "would change": the outcome does not move.
        EXPECT_EQ(OutcomeOf(check), row.change ? CheckOutcome::kWouldChange : CheckOutcome::kNothingToChange);
    }
}

TEST(PcCheckTest, AHijackLineNamesItsItemTheProgramAndWhatIsKnownOfIt) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\a.exe";
    const std::wstring start =
        L"HKEY_LOCAL_MACHINE\\" + key + L", value \"Debugger\": starts another program instead of a.exe: ";
    // An empty program, company or description stands for something not known. The line then falls
    // back to the command in quotation marks, or leaves the missing part out together with its
    // comma.
    struct Case {
        const char* name;
        std::wstring program;
        bool exists;
        std::wstring company;
        std::wstring description;
        bool view32;
        std::wstring rest;  // after the start
    };
    const Case cases[] = {
        {"missing program", L"C:\\x.exe", false, L"", L"", false, L"C:\\x.exe (no such file)"},
        {"existing program", L"C:\\x.exe", true, L"", L"", false, L"C:\\x.exe (the file exists)"},
        {"with its company and description", L"C:\\x.exe", true, L"Acme", L"Grabber", false,
         L"C:\\x.exe (the file exists, Acme, Grabber)"},
        {"with a description alone", L"C:\\x.exe", true, L"", L"Grabber", false,
         L"C:\\x.exe (the file exists, Grabber)"},
        {"no program named: the command", L"", false, L"", L"", false, L"\"rundll32 x\" (no such file)"},
        {"in the 32-bit view", L"C:\\x.exe", false, L"", L"", true, L"C:\\x.exe (no such file) [32-bit view]"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Hijack hijack;
        hijack.key = key;
        hijack.values = {L"Debugger"};
        hijack.image = L"a.exe";
        hijack.command = L"rundll32 x";
        hijack.program = row.program;
        hijack.programExists = row.exists;
        hijack.company = row.company;
        hijack.description = row.description;
        hijack.view32 = row.view32;
        const std::wstring line = HijackLine(hijack);
        // The item is the hijack's own; the view is said once, at the end.
        EXPECT_EQ(line, hijack.Item() + L": " + hijack.What() + L": " + row.rest) << ToUtf8(line);
        // The start written out above has no mention of a view, so the 32-bit row is compared only
        // with what the hijack's own Item() and What() return.
        if (!row.view32) {
            EXPECT_EQ(line, start + row.rest) << ToUtf8(line);
        }
        // The same hijack given twice is listed twice: unlike routine lines, these are not merged.
        // A line break stands between the lines and none after the last.
        EXPECT_EQ(HijackSection({hijack, hijack}),
                  L"Programs started in place of others:\r\n\r\n" + line + L"\r\n" + line);
    }
    // The heading keeps one line break even with no hijacks, so an empty section is not an empty
    // string.
    EXPECT_EQ(HijackSection({}), L"Programs started in place of others:\r\n");
    EXPECT_EQ(OfferQuestion(CheckOffer::kRepair), L"Run Fix Entire Restrictions now?");
    // This question stands apart from the "Run ... now?" pattern of the other three offers.
    EXPECT_EQ(OfferQuestion(CheckOffer::kRemoveHijacks), L"Remove these entries?");
}

}  // namespace
