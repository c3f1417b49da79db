// "Fix Entire Restrictions" in the running program, against the infected machine of
// registry/testdata/infected.reg: the window's states before, during and after the run, the bar
// moving on the screen while the program's thread is blocked, and the registry ending as
// registry/testdata/fixed.reg says; with UAC on the gated fixes leave their keys alone; a write
// that fails shows the error box and leaves the run where it stopped.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/Text.h"
#include "registry/testing/RegFile.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/actions/RegistryWriteFault.h"

namespace {

using actions_test::IsShown;
using actions_test::KeptText;
using actions_test::Shot;
using driver::AppDriver;

const wchar_t kDone[] = L"Done Successfully";
const wchar_t kProcessing[] = L"Processing ....";
const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

// The fixes skipped while UAC is on; of FixExecutionOptions only the antivirus hijacks go then.
const std::set<std::wstring> kGated = {L"FixSystemServices", L"FixDrivers32",       L"FixLegalNotice",
                                       L"FixControlPanel",   L"FixShowHiddenFiles", L"FixIERestriction"};
const wchar_t* const kAntivirusHijacks[] = {L"ekrn.exe", L"egui.exe", L"nok32kui.exe", L"nod32krn.exe"};

bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// How far the bar is filled on the screen, in pixels from its inner left edge: the rightmost
// pixel of the fill colour in its middle row. Read from the screen, so also while the program is busy.
int ScreenFill(HWND bar) {
    RECT area;
    GetWindowRect(bar, &area);
    const int width = area.right - area.left;
    const int row = (area.top + area.bottom) / 2;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, 1);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, 1, screen, area.left, row, SRCCOPY);
    const COLORREF fill = GetSysColor(COLOR_HIGHLIGHT);
    int extent = 0;
    for (int x = 0; x < width; ++x) {
        if (GetPixel(memory, x, 0) == fill) {
            extent = x + 1;
        }
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return extent;
}

int BarPosition(HWND bar) {
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &position)) {
        return -1;
    }
    return static_cast<int>(position);
}

class FixEntireRestrictionsTest : public testing::Test {
  protected:
    void SetUp() override {
        infected_ = LoadTestData(L"infected.reg");
        fixed_ = LoadTestData(L"fixed.reg");
        keys_ = KeysOf({&infected_, &fixed_});
        ImportBlock(infected_.All());
        ASSERT_NE(JoinLines(Violations(fixed_.All())), L"") << "the infected machine already looks fixed";
    }

    void StartReady() {
        app_.Start();
        actions_test::WaitUntilReady(app_);
        bar_ = app_.Control(L"ProgressBar3").window;
        label22_ = app_.Control(L"Label22").window;
    }

    // The blocks of the named routines, as one.
    RegBlock BlocksOf(const std::vector<std::wstring>& routines) const {
        RegBlock joined;
        for (const std::wstring& routine : routines) {
            const RegBlock* block = fixed_.Find(routine);
            EXPECT_NE(block, nullptr) << ToUtf8(routine);
            if (block) {
                joined.keys.insert(joined.keys.end(), block->keys.begin(), block->keys.end());
            }
        }
        return joined;
    }

    // The run's end as a user sees it: the bar full, the status done, the row's subtitle and button gone.
    void ExpectDoneWindow() {
        EXPECT_EQ(driver::WindowText(label22_), kDone);
        EXPECT_TRUE(app_.Control(L"Label22").visible);
        EXPECT_TRUE(app_.Control(L"ProgressBar3").visible);
        EXPECT_EQ(BarPosition(bar_), 100);
        EXPECT_FALSE(app_.Control(L"Label6").visible);
        EXPECT_FALSE(app_.Control(L"suiButton4").visible);
    }

    AppDriver app_;
    HWND bar_ = nullptr;
    HWND label22_ = nullptr;
    RegFile infected_;
    RegFile fixed_;
    std::vector<KeyRef> keys_;
};

TEST_F(FixEntireRestrictionsTest, TheBarMovesWhileTheRunBlocksAndTheMachineEndsFixed) {
    StartReady();
    Shot(app_, L"repair-before");
    ASSERT_FALSE(IsShown(bar_));
    Snapshot before = TakeSnapshot(keys_);

    auto start = std::chrono::steady_clock::now();
    app_.Click(L"suiButton4");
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
            if (!shotWhileProcessing && status == kProcessing && fill > 60) {
                Shot(app_, L"repair-processing");
                shotWhileProcessing = true;
            }
            return status == kDone;
        },
        actions_test::kActionMs))
        << "the run did not end";
    long long elapsedMs = actions_test::MsSince(start);
    Shot(app_, L"repair-done");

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
    actions_test::ClickPlaceAndSync(app_, L"suiButton4");
    EXPECT_EQ(JoinLines(UnexplainedChanges(infectedAgain, TakeSnapshot(keys_), RegBlock{})), L"");
    ExpectDoneWindow();
}

TEST_F(FixEntireRestrictionsTest, WithUacOnTheGatedFixesLeaveTheirKeysAlone) {
    HKEY policy = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System)", 0,
                              nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &policy, nullptr),
              ERROR_SUCCESS);
    DWORD on = 1;
    RegSetValueExW(policy, L"EnableLUA", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(policy);
    Snapshot before = TakeSnapshot(keys_);

    app_.Start();
    std::optional<driver::DialogInfo> warning;
    ASSERT_TRUE(driver::WaitFor(
        [&] {
            warning = app_.FindDialog();
            return warning && warning->caption == L"Warning : Windows Vista/7 UAC is ON" &&
                   std::any_of(warning->controls.begin(), warning->controls.end(),
                               [](const driver::ControlInfo& control) { return control.id == IDOK; });
        },
        actions_test::kReadyMs))
        << "no UAC warning";
    // The skinned warning's OK is a button of the program's own class.
    for (const driver::ControlInfo& control : warning->controls) {
        if (control.id == IDOK) {
            PostMessageW(control.window, BM_CLICK, 0, 0);
        }
    }
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
    actions_test::WaitUntilReady(app_);
    bar_ = app_.Control(L"ProgressBar3").window;
    label22_ = app_.Control(L"Label22").window;

    app_.Click(L"suiButton4");
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label22_) == kDone; }, actions_test::kActionMs));
    ExpectDoneWindow();

    RegBlock allowed;
    for (const RegBlock& block : fixed_.blocks) {
        if (block.title == L"FixExecutionOptions") {
            for (const RegKeyStatement& key : block.keys) {
                for (const wchar_t* hijack : kAntivirusHijacks) {
                    if (EndsWithNoCase(key.path, std::wstring(L"\\") + hijack)) {
                        allowed.keys.push_back(key);
                    }
                }
            }
        } else if (!kGated.count(block.title)) {
            allowed.keys.insert(allowed.keys.end(), block.keys.begin(), block.keys.end());
        }
    }
    ASSERT_FALSE(allowed.keys.empty());
    EXPECT_EQ(JoinLines(Violations(allowed)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), allowed)), L"");
    for (const std::wstring& gated : kGated) {
        EXPECT_NE(JoinLines(Violations(*fixed_.Find(gated))), L"") << ToUtf8(gated) << " ran with UAC on";
    }
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\MMC.exe"));
}

// The write of the logon notice's caption, the first fix of step 5 that writes a machine-wide
// key, fails: the error box, the bar at 25, no later fix.
TEST_F(FixEntireRestrictionsTest, AFailedWriteShowsTheErrorBoxAndLeavesTheRunWhereItStopped) {
    StartReady();
    Snapshot before = TakeSnapshot(keys_);
    tolvane_test::RegistryWriteFault fault(app_.ProcessId(), L"LegalNoticeCaption");

    app_.Click(L"suiButton4");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no error box";
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(box->className, L"#32770");
    EXPECT_EQ(box->caption, L"Tolvane");
    EXPECT_EQ(box->text, L"Failed to set data for 'LegalNoticeCaption'");
    Shot(app_, L"repair-error");

    // The window as the run left it, with the box open and after it is closed.
    for (int closed = 0; closed < 2; ++closed) {
        SCOPED_TRACE(closed ? "box closed" : "box open");
        EXPECT_EQ(driver::WindowText(label22_), kProcessing);
        EXPECT_TRUE(app_.Control(L"Label22").visible);
        EXPECT_TRUE(app_.Control(L"ProgressBar3").visible);
        EXPECT_EQ(BarPosition(bar_), 25);
        EXPECT_FALSE(app_.Control(L"Label6").visible);
        EXPECT_FALSE(app_.Control(L"suiButton4").visible);
        if (!closed) {
            app_.PressDialogButton(*box, IDOK);
            ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        }
    }
    EXPECT_TRUE(app_.Running());

    // Everything before the failed write took effect; nothing after it ran.
    RegBlock earlier = BlocksOf({L"FixSystemServices", L"FixDrivers32", L"FixFolderOption", L"FixNoDrives",
                                 L"FixHiddenRunSearch", L"FixTaskMgr", L"FixShutDown", L"FixLogOff"});
    EXPECT_EQ(JoinLines(Violations(earlier)), L"");
    RegKeyStatement deletedByTheFault;
    deletedByTheFault.hive = HKEY_LOCAL_MACHINE;
    deletedByTheFault.path = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)";
    deletedByTheFault.absent = true;
    earlier.keys.push_back(deletedByTheFault);
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), earlier)), L"");
    for (const wchar_t* hijack : kAntivirusHijacks) {
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\" + hijack)) << ToUtf8(hijack);
    }
}

}  // namespace
