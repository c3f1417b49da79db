// The check's verdict and the window's text as a table: a drive list that could not be read is
// never "Nothing to change".
#include "app/PcCheck.h"

#include <gtest/gtest.h>

#include "base/Text.h"

namespace {

const std::wstring kNotChecked = L"Drives not checked. The list of drives could not be read: Access denied.";

PcCheck Made(bool registryChange, bool drivesListed, bool autorunFile, bool vaccineSet) {
    PcCheck check;
    RoutineCheck routine{L"FixFolderOption", false, {}, L"Folder Options are hidden", true};
    if (registryChange) {
        routine.changes.push_back({L"HKEY_CURRENT_USER\\X, value \"NoFolderOptions\"", L"dword:00000001",
                                   L"dword:00000000", false});
    }
    check.routines.push_back(routine);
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
        EXPECT_EQ(row.check.NothingToChange(), row.outcome == CheckOutcome::kNothingToChange);
        const std::wstring summary = CheckSummary(row.check);
        EXPECT_EQ(summary.rfind(row.summaryStart, 0), 0u) << ToUtf8(summary);
        EXPECT_EQ(summary.find(kNotChecked) != std::wstring::npos, row.mentionsDrives) << ToUtf8(summary);
        EXPECT_EQ(summary.find(L"Nothing to change") != std::wstring::npos,
                  row.outcome == CheckOutcome::kNothingToChange)
            << ToUtf8(summary);
    }
}

}  // namespace

namespace {

PendingChange Value(const std::wstring& name) {
    return {L"HKEY_CURRENT_USER\\X, value \"" + name + L"\"", L"dword:00000001", L"dword:00000000", false};
}

PendingChange Key(const std::wstring& name) {
    return {L"HKEY_LOCAL_MACHINE\\X\\" + name, L"(key)", L"(deleted)", true};
}

RoutineCheck Routine(const wchar_t* name, const wchar_t* description, std::vector<PendingChange> changes) {
    return {name, false, std::move(changes), description, true};
}

// The lines between the heading and the first empty line after it.
std::vector<std::wstring> ListLines(const std::wstring& summary) {
    const std::wstring heading = L"These would be changed:\r\n\r\n";
    std::vector<std::wstring> lines;
    if (summary.rfind(heading, 0) != 0) {
        return lines;
    }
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
    const Case cases[] = {
        {19, false, 20, L"USB Infection Prevention is not set"},
        {20, true, 20, L"Problem 19 (1 value)"},
        {20, false, 20, L"\u2026 and 2 more: see the full list with Tolvane.exe /check"},
        {30, false, 20, L"\u2026 and 12 more: see the full list with Tolvane.exe /check"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.routines);
        PcCheck check;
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
        ASSERT_EQ(lines.size(), row.shown);
        EXPECT_EQ(lines.front(), L"Problem 0 (1 value)");
        EXPECT_EQ(lines.back(), row.last);
        if (row.shown < row.routines + (row.vaccineSet ? 0 : 1)) {
            EXPECT_EQ(lines[kMaxListLines - 2], L"Problem 18 (1 value)");
        }
    }
}

// What the box offers to run: an action whose button can be clicked and which would change
// something the check found, in the window's order; the box ends with the first question.
TEST(PcCheckTest, TheBoxOffersTheActionsThatWouldChangeSomethingAndCanBeClicked) {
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
    PcCheck hijackOnly = Made(false, true, false, true);
    hijackOnly.routines.push_back({L"attrib.exe (Image File Execution Options)", false, {Key(L"attrib.exe")},
                                   L"The attrib command is redirected by an image hijack", false});
    const Case cases[] = {
        {"everything", Made(true, true, true, false), all,
         {CheckOffer::kRepair, CheckOffer::kVaccinate, CheckOffer::kCleanAutorun}, L"Run Fix Entire Restrictions now?"},
        {"registry alone", Made(true, true, false, true), all, {CheckOffer::kRepair},
         L"Run Fix Entire Restrictions now?"},
        {"an autorun file alone", Made(false, true, true, true), all, {CheckOffer::kCleanAutorun},
         L"Run Fix Situation now?"},
        {"the vaccine alone", Made(false, true, false, false), all, {CheckOffer::kVaccinate},
         L"Run Vaccinate For USB now?"},
        {"vaccine and autorun file", Made(false, true, true, false), all,
         {CheckOffer::kVaccinate, CheckOffer::kCleanAutorun}, L"Run Vaccinate For USB now?"},
        {"UAC on: no vaccine offered", Made(false, true, true, false), uacOn, {CheckOffer::kCleanAutorun},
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

}  // namespace
