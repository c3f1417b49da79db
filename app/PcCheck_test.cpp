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

}  // namespace
