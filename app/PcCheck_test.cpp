// The check's verdict and the window's text as a table: a drive list that could not be read is
// never "Nothing to change".
#include "app/PcCheck.h"

#include <gtest/gtest.h>

#include "base/Text.h"

namespace {

const std::wstring kNotChecked = L"Drives not checked. The list of drives could not be read: Access denied.";

PcCheck Made(bool registryChange, bool drivesListed, bool autorunFile, bool vaccineSet) {
    PcCheck check;
    RoutineCheck routine{L"FixFolderOption", false, {}};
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

// A program started in place of another is something to change, listed last with its program.
TEST(PcCheckTest, HijacksCountAndComeLastInTheSummary) {
    for (bool registryChange : {false, true}) {
        SCOPED_TRACE(registryChange ? "with a registry change" : "alone");
        PcCheck check = Made(registryChange, true, false, true);
        Hijack hijack;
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
        EXPECT_NE(summary.find(L"\r\n\r\nPrograms started in place of others:\r\n\r\n" + line), std::wstring::npos)
            << ToUtf8(summary);
        EXPECT_EQ(summary.substr(summary.size() - line.size()), line);
    }
}

}  // namespace
