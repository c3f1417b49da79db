// The repair schedule against the real registry of a throwaway Wine prefix. Which fixes ran between
// two hook calls is read from the registry: a fix "ran" when a statement of its block in
// testdata/fixed.reg that the infected machine breaks has come true. After each hook call the
// infected machine is imported again, so every step starts from it.
#include "registry/RepairRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/Text.h"
#include "registry/FixCatalogue.h"
#include "registry/testing/RegFile.h"

namespace {

struct Step {
    std::vector<std::wstring> fixes;
    std::vector<std::wstring> unlessUacOn;
};

// The schedule as the window's users know it.
const Step kSteps[kRepairStepCount] = {
    /*  1 */ {{L"FixFolderOption"}, {}},
    /*  2 */ {{L"FixNoDrives"}, {}},
    /*  3 */ {{L"FixHiddenRunSearch"}, {}},
    /*  4 */ {{L"FixTaskMgr"}, {}},
    /*  5 */ {{L"FixShutDown", L"FixLogOff"}, {L"FixLegalNotice"}},
    /*  6 */ {{L"FixExecutionOptions"}, {}},
    /*  7 */ {{L"FixContextManage"}, {}},
    /*  8 */ {{}, {}},
    /*  9 */ {{L"FixTaskbarStartMenu"}, {}},
    /* 10 */ {{L"FixMyComputerProperties"}, {}},
    /* 11 */ {{}, {L"FixControlPanel"}},
    /* 12 */ {{L"FixChangePass"}, {}},
    /* 13 */ {{L"FixContextMenu"}, {}},
    /* 14 */ {{L"FixDisplaySetting"}, {}},
    /* 15 */ {{L"FixCommandPrompt"}, {}},
    /* 16 */ {{}, {L"FixShowHiddenFiles"}},
    /* 17 */ {{L"FixNetAccess"}, {}},
    /* 18 */ {{}, {L"FixIERestriction"}},
    /* 19 */ {{}, {}},
    /* 20 */ {{L"FixWinKeys"}, {}},
};

// The two make the same single write, so the registry cannot tell them apart.
void AddTwin(std::set<std::wstring>& fixes) {
    if (fixes.count(L"FixContextManage") || fixes.count(L"FixContextMenu")) {
        fixes.insert({L"FixContextManage", L"FixContextMenu"});
    }
}

void AddFixes(std::vector<std::wstring>& events, std::set<std::wstring> fixes) {
    AddTwin(fixes);
    events.insert(events.end(), fixes.begin(), fixes.end());
}

// What the run's hooks and the registry should show, in order; fixes of one stretch sorted by name.
std::vector<std::wstring> ExpectedEvents(bool uacOn) {
    std::vector<std::wstring> events;
    if (!uacOn) {
        AddFixes(events, {L"FixSystemServices", L"FixDrivers32"});
    }
    events.push_back(L"progress 0");
    for (int step = 1; step <= kRepairStepCount; ++step) {
        events.push_back(L"progress " + std::to_wstring(step * 5));
        std::set<std::wstring> fixes(kSteps[step - 1].fixes.begin(), kSteps[step - 1].fixes.end());
        if (!uacOn) {
            fixes.insert(kSteps[step - 1].unlessUacOn.begin(), kSteps[step - 1].unlessUacOn.end());
        }
        AddFixes(events, fixes);
        events.push_back(L"wait");
    }
    return events;
}

class RepairRunTest : public testing::Test {
  protected:
    void SetUp() override {
        infected_ = LoadTestData(L"infected.reg");
        fixed_ = LoadTestData(L"fixed.reg");
        Reset();
    }
    void TearDown() override {
        SetFixVisitHook(nullptr);
        SetRepairOptions({.uacOn = false});
    }

    void Reset() {
        ImportBlock(infected_.All());
        broken_.clear();
        for (const RegBlock& block : fixed_.blocks) {
            broken_[block.title] = Violations(block).size();
        }
    }

    // Logs the fixes that ran since the last reset, then the event itself, then resets.
    void Log(const std::wstring& event) {
        std::set<std::wstring> ran;
        for (const RegBlock& block : fixed_.blocks) {
            if (Violations(block).size() < broken_[block.title]) {
                ran.insert(block.title);
            }
        }
        events_.insert(events_.end(), ran.begin(), ran.end());
        if (!event.empty()) {
            events_.push_back(event);
        }
        Reset();
    }

    RepairRunHooks LoggingHooks() {
        return {[this](int position) { Log(L"progress " + std::to_wstring(position)); },
                [this](int waitMs) {
                    EXPECT_GE(waitMs, 50);
                    EXPECT_LE(waitMs, 249);
                    Log(L"wait");
                }};
    }

    RegFile infected_;
    RegFile fixed_;
    std::map<std::wstring, size_t> broken_;
    std::vector<std::wstring> events_;
};

TEST_F(RepairRunTest, StepsSetTheBarRunTheirFixesThenWait) {
    for (bool uacOn : {false, true}) {
        SCOPED_TRACE(uacOn ? "UAC on" : "UAC off");
        SetRepairOptions({.uacOn = uacOn});
        events_.clear();
        Reset();
        RunRepairSchedule(LoggingHooks());
        Log(L"");
        EXPECT_EQ(JoinLines(events_), JoinLines(ExpectedEvents(uacOn)));
    }
}

TEST_F(RepairRunTest, AFailedWriteStopsTheRunInsideItsFix) {
    struct Case {
        const wchar_t* failFrom;  // the event after which keys open read-only; empty: from the start
        const wchar_t* message;
    };
    for (const Case& c : {Case{L"", L"Failed to set data for 'Start'"},
                          Case{L"progress 45", L"Failed to set data for 'NoCommonGroups'"},
                          Case{L"progress 100", L"Failed to set data for 'NoWinKeys'"}}) {
        SCOPED_TRACE(ToUtf8(c.failFrom));
        events_.clear();
        Reset();
        bool readOnly = std::wstring(c.failFrom).empty();
        int visitsAfter = 0;
        SetFixVisitHook([&](Registry& registry, const std::wstring&) {
            if (readOnly) {
                registry.SetAccess(KEY_READ);
                ++visitsAfter;
            }
        });
        RepairRunHooks hooks = LoggingHooks();
        hooks.setProgress = [&, log = hooks.setProgress](int position) {
            log(position);
            readOnly = readOnly || events_.back() == c.failFrom;
        };

        std::wstring message = L"(no error)";
        try {
            RunRepairSchedule(hooks);
        } catch (const RegistryError& error) {
            message = error.Message();
        }
        Log(L"");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(visitsAfter, 1) << "a visit ran after the failed write";
        std::wstring last = events_.empty() ? L"" : events_.back();
        EXPECT_EQ(last, c.failFrom) << "the run went on after the failed write";
    }
}

TEST_F(RepairRunTest, WaitsAreDrawnFrom50To249MsAndDifferFromRunToRun) {
    std::set<std::vector<int>> runs;
    int lowest = 1000, highest = 0;
    const int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<int> waits;
        int progressCalls = 0;
        RunRepairSchedule({[&](int) { ++progressCalls; }, [&](int waitMs) { waits.push_back(waitMs); }});
        ASSERT_EQ(waits.size(), static_cast<size_t>(kRepairStepCount));
        ASSERT_EQ(progressCalls, kRepairStepCount + 1);
        for (int waitMs : waits) {
            ASSERT_GE(waitMs, 50);
            ASSERT_LE(waitMs, 249);
            lowest = std::min(lowest, waitMs);
            highest = std::max(highest, waitMs);
        }
        runs.insert(waits);
    }
    // 800 uniform draws: missing either end by ten milliseconds has a chance below 1e-17.
    EXPECT_LT(lowest, 60);
    EXPECT_GT(highest, 239);
    EXPECT_EQ(runs.size(), static_cast<size_t>(kRuns)) << "runs repeated their waits: seeded the same way";
}

}  // namespace
