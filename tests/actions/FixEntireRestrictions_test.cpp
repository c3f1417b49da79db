// "Fix Entire Restrictions" in the running program with UAC on, with keys it cannot change, and
// with a write that fails.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "tests/actions/RegistryWriteFault.h"
#include "tests/actions/RepairRunTesting.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

using namespace actions_test;
using driver::KeptText;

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
    ASSERT_NO_FATAL_FAILURE(ConfirmUacWarning(app_));
    ASSERT_TRUE(app_.WaitUntilReady());
    bar_ = app_.Control(L"ProgressBar3").window;
    label22_ = app_.Control(L"Label22").window;

    app_.PostClick(L"suiButton4");
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label22_) == kDone; }, kActionMs));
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

    app_.PostClick(L"suiButton4");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(kActionMs);
    ASSERT_TRUE(box.has_value()) << "no error box";
    EXPECT_TRUE(fault.Fired());
    ExpectErrorBox(*box, L"Failed to set data for 'LegalNoticeCaption'");
    Shot(app_, L"repair-error");

    // The window as the run left it, with the box open and after it is closed.
    for (int closed = 0; closed < 2; ++closed) {
        SCOPED_TRACE(closed ? "box closed" : "box open");
        ExpectRunWindow(kRepairProcessing, 25);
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

// A key the run must write that grants only reading, and a hijack key it must delete that grants
// only reading: the run goes on to its end, then says which two it could not change and why.
TEST_F(FixEntireRestrictionsTest, KeysThatCannotBeChangedEndTheRunWithTheWarningBox) {
    const std::wstring showAll =
        LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\explorer\Advanced\Folder\Hidden\SHOWALL)";
    const std::wstring cmdHijack = std::wstring(kIfeo) + L"\\cmd.exe";
    for (const std::wstring& path : {showAll, cmdHijack}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | WRITE_DAC | KEY_WOW64_64KEY, &key),
                  ERROR_SUCCESS)
            << ToUtf8(path);
        ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key));
        RegCloseKey(key);
        ASSERT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
                  ERROR_SUCCESS)
            << "the key still opens with full access";
    }
    StartReady();

    app_.PostClick(L"suiButton4");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(kActionMs);
    ASSERT_TRUE(box.has_value()) << "no warning box; the label reads " << ToUtf8(KeptText(label22_));
    const std::wstring denied = SysErrorMessage(ERROR_ACCESS_DENIED);
    EXPECT_EQ(box->className, L"#32770");
    EXPECT_EQ(box->caption, L"Tolvane");
    EXPECT_EQ(box->text,
              L"Tolvane could not change these registry keys and values:\r\n\r\n"
              L"HKEY_LOCAL_MACHINE\\" +
                  cmdHijack + L": " + denied +
                  L"\r\n"
                  L"HKEY_LOCAL_MACHINE\\" +
                  showAll + L": " + denied +
                  L"\r\n\r\n"
                  L"Running Tolvane as administrator may fix them.");
    Shot(app_, L"repair-done-with-errors");
    for (int closed = 0; closed < 2; ++closed) {
        SCOPED_TRACE(closed ? "box closed" : "box open");
        ExpectRunWindow(L"Done With Errors", 100);
        if (!closed) {
            app_.PressDialogButton(*box, IDOK);
            ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        }
    }

    // Everything else was done; the two keys kept what the malware left.
    RegBlock others;
    for (const RegBlock& block : fixed_.blocks) {
        for (const RegKeyStatement& key : block.keys) {
            if (!EndsWithNoCase(key.path, L"\\SHOWALL") && !EndsWithNoCase(key.path, L"\\cmd.exe")) {
                others.keys.push_back(key);
            }
        }
    }
    EXPECT_EQ(JoinLines(Violations(others)), L"");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, cmdHijack));
    EXPECT_NE(JoinLines(Violations(*fixed_.Find(L"FixShowHiddenFiles"))), L"");
}

}  // namespace
