// "Fix Entire Restrictions" in the running program as a user sees it: the bar moving on the
// screen while the program's thread is blocked, the window at the end, the machine fixed, and
// the run once per start. Reads the screen, so it runs alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/actions/RepairRunTesting.h"

namespace {

using namespace actions_test;
using driver::KeptText;

class RepairRunOnScreenTest : public FixEntireRestrictionsTest {};

TEST_F(RepairRunOnScreenTest, TheBarMovesWhileTheRunBlocksAndTheMachineEndsFixed) {
    StartReady();
    Shot(app_, L"repair-before");
    ASSERT_FALSE(IsShown(bar_));
    Snapshot before = TakeSnapshot(keys_);

    auto start = std::chrono::steady_clock::now();
    app_.PostClick(L"suiButton4");
    // Sampled from the screen without a message: the program's thread dispatches none until the end.
    std::vector<int> fills;
    bool shotWhileProcessing = false;
    ASSERT_TRUE(driver::WaitFor(
        [&] {
            if (!IsShown(bar_)) {
                return false;
            }
            std::wstring status = KeptText(label22_);
            int fill = ScreenFill(bar_);
            if (fills.empty() || fills.back() != fill) {
                fills.push_back(fill);
            }
            if (!shotWhileProcessing && status == kRepairProcessing && fill > 60) {
                Shot(app_, L"repair-processing");
                shotWhileProcessing = true;
            }
            return status == kDone;
        },
        kActionMs))
        << "the run did not end";
    long long elapsedMs = MsSince(start);

    // Twenty waits of 50 ms or more lie between the click and the end.
    EXPECT_GE(elapsedMs, 1000);
    // The bar showed 30 during the pre-steps, dropped, then grew step by step to 100: drawn at
    // each step although no message was dispatched.
    ASSERT_FALSE(fills.empty());
    RECT barRect;
    GetClientRect(bar_, &barRect);
    std::vector<int> positions;
    for (int fill : fills) {
        positions.push_back((fill * 20 + barRect.right / 2) / barRect.right * 5);  // to the nearest 5
    }
    std::string seen = testing::PrintToString(positions);
    // Before its first paint the bar's place still shows nothing.
    positions.erase(positions.begin(), std::find_if(positions.begin(), positions.end(), [](int p) { return p > 0; }));
    int drops = 0;
    for (size_t i = 1; i < positions.size(); ++i) {
        drops += positions[i] < positions[i - 1];
    }
    EXPECT_LE(drops, 1) << "the bar went backwards after its drop from 30: " << seen;
    EXPECT_GE(std::set<int>(positions.begin(), positions.end()).size(), 5u) << "too few positions seen: " << seen;
    EXPECT_EQ(positions.back(), 100) << seen;
    ExpectDoneWindow();

    RegBlock all = fixed_.All();
    EXPECT_EQ(JoinLines(Violations(all)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), all)), L"");

    // The run happens once per start: the button's place does nothing any more.
    ImportBlock(infected_.All());
    Snapshot infectedAgain = TakeSnapshot(keys_);
    ClickPlaceAndSync(app_, L"suiButton4");
    EXPECT_EQ(JoinLines(UnexplainedChanges(infectedAgain, TakeSnapshot(keys_), RegBlock{})), L"");
    ExpectDoneWindow();
    Shot(app_, L"repair-done");
}

}  // namespace
