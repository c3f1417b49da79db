// "Fix Situation" and "Restore" in the running program, on typed test drives, with attrib.exe
// replaced by the stand-in that applies every flag as Windows' attrib does and records each run.
// Drives: A: floppy, C: hd (this prefix's own), D: cdrom, E: floppy, Z: network.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/actions/CommandLineTesting.h"
#include "tests/fixtures/DriveFiles.h"

namespace {

using actions_test::IsShown;
using actions_test::Shot;
using driver::AppDriver;
using driver::KeptText;
using namespace tolvane_test;

using actions_test::kDone;
const wchar_t kDoneWithErrors[] = L"Done With Errors";
const wchar_t kRestoreParameters[] = L" *.* -h -s /s /d";
const wchar_t kChooseFolder[] = L"Choose a drive from the list or type a full folder path such as E:\\";

class DriveActionsTest : public testing::Test {
  protected:
    void StartReady() {
        app_.Start();
        ASSERT_TRUE(app_.WaitUntilReady());
        combo_ = app_.Control(L"ComboBox1").window;
    }

    // Types the text into the drive list's edit part and presses "Restore" as a user would,
    // then waits until every attrib the program started has ended.
    void Restore(const std::wstring& text) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(combo_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 10000,
                            &ignored);
        ASSERT_EQ(driver::WindowText(combo_), text) << "the list did not take the text";
        app_.PostClick(L"suiButton3");
        // A refresh posted behind the click shows once the click has been handled.
        actions_test::ClickRefresh(app_);
        ASSERT_TRUE(driver::WaitFor([&] { return driver::WindowText(combo_) == L"C:\\"; }, actions_test::kActionMs));
        ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId())) << "attrib did not end";
    }

    // Types the text and presses "Restore": the standard warning box asks for a folder, and once
    // it is closed nothing has been started.
    void RestoreRefused(const std::wstring& text) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(combo_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 10000,
                            &ignored);
        ASSERT_EQ(driver::WindowText(combo_), text) << "the list did not take the text";
        size_t runsBefore = AttribRuns().size();
        app_.PostClick(L"suiButton3");
        std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
        ASSERT_TRUE(box.has_value()) << "no warning box";
        EXPECT_EQ(box->className, L"#32770");
        EXPECT_EQ(box->caption, L"Tolvane");
        EXPECT_EQ(box->text, kChooseFolder);
        app_.PressDialogButton(*box, IDOK);
        ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        actions_test::SyncClicks(app_);
        ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId()));
        EXPECT_EQ(AttribRuns().size(), runsBefore) << "attrib started";
    }

    AppDriver app_;
    HWND combo_ = nullptr;
};

TEST_F(DriveActionsTest, FixSituationCleansTheFixedAndRemovableDrivesOnceAndNeverRunsAPlantedAttrib) {
    const wchar_t* const roots[] = {L"A:\\", L"C:\\", L"D:\\", L"E:\\", L"Z:\\"};
    for (const wchar_t* root : roots) {
        WriteFileWith(std::wstring(root) + L"autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    }
    PlantAttribIn(L"C:\\");
    PlantAttribIn(L"E:\\");
    StartReady();
    HWND label29 = app_.Control(L"Label29").window;
    HWND button = app_.Control(L"suiButton6").window;

    app_.PostClick(L"suiButton6");
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label29) == kDone; }, actions_test::kActionMs))
        << "the label still reads " << ToUtf8(KeptText(label29));
    EXPECT_FALSE(IsShown(button));
    EXPECT_TRUE(app_.Control(L"Label29").visible);
    EXPECT_EQ(driver::WindowText(label29), kDone);

    ExpectOnlyCandidateAutorunFilesCleaned();
    EXPECT_EQ(GetFileAttributesW(L"C:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"E:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);

    // Once per start: the button's place does nothing any more.
    WriteFileWith(L"C:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    actions_test::ClickPlaceAndSync(app_, L"suiButton6");
    EXPECT_EQ(Attributes(L"C:\\autorun.inf"), kHiddenSystemReadOnly);
    EXPECT_EQ(AttribRuns().size(), 2u);
    EXPECT_EQ(driver::WindowText(label29), kDone);
    Shot(app_, L"cleanup-done");
}

// With the registry repaired and the vaccine set, an autorun.inf is all the check finds: the box
// lists it and asks for "Fix Situation", and Yes runs the button's cleanup with its result.
TEST_F(DriveActionsTest, TheCheckOffersFixSituationForAnAutorunFileAloneAndYesRunsIt) {
    const actions_test::CommandLineRun prepared = actions_test::RunTolvane(L"/repair /vaccinate /quiet");
    ASSERT_EQ(prepared.exitCode, 0u) << ToUtf8(prepared.output);
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    StartReady();
    HWND label29 = app_.Control(L"Label29").window;

    std::optional<driver::DialogInfo> box = actions_test::OpenCheckOfThisPc(app_);
    ASSERT_TRUE(box.has_value()) << "no box";
    const std::wstring list = L"These would be changed:\r\n\r\nE:\\autorun.inf (hidden, system, read-only)\r\n\r\n";
    EXPECT_EQ(box->text.substr(0, list.size()), list) << ToUtf8(box->text);
    const std::wstring question = L"\r\n\r\nRun Fix Situation now?";
    ASSERT_GT(box->text.size(), question.size());
    EXPECT_EQ(box->text.substr(box->text.size() - question.size()), question) << ToUtf8(box->text);
    EXPECT_TRUE(AttribRuns().empty());

    app_.PressDialogButton(*box, IDYES);
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label29) == kDone; }, actions_test::kActionMs))
        << "the label reads " << ToUtf8(KeptText(label29));
    EXPECT_FALSE(IsShown(app_.Control(L"suiButton6").window));
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(AttribRuns().size(), 2u);  // the button's one run per candidate drive, C: and E:
    EXPECT_FALSE(actions_test::NextBox(app_, box->window, 3000).has_value()) << "a question after the last";
}

TEST_F(DriveActionsTest, RestoreUnhidesTheChosenFolderAndAnyTextOnlyEverNamesAFolder) {
    MakeFolder(L"E:\\docs", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    MakeFolder(L"E:\\docs\\sub", FILE_ATTRIBUTE_HIDDEN);
    WriteFileWith(L"E:\\docs\\a.txt", "a", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(L"E:\\docs\\sub\\deep.txt", "d", FILE_ATTRIBUTE_HIDDEN);
    WriteFileWith(L"E:\\top.txt", "t", FILE_ATTRIBUTE_SYSTEM);
    const std::wstring oddFolders[] = {L"E:\\docs\\a & b %TOLVANE_NOT_SET% !x!",
                                       L"E:\\docs\\Gr\u00f6\u00dfe \u65e5\u672c"};
    for (const std::wstring& folder : oddFolders) {
        MakeFolder(folder);
        WriteFileWith(folder + L"\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    }
    StartReady();
    std::vector<driver::ControlInfo> before = app_.Controls();

    // A typed sub-folder limits the restore to it and below.
    Restore(L"E:\\docs\\sub");
    EXPECT_EQ(Attributes(L"E:\\docs\\sub\\deep.txt"), 0u);
    EXPECT_EQ(Attributes(L"E:\\docs\\a.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(Attributes(L"E:\\top.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));

    // Texts that are no full path of a local folder start nothing and say what to choose;
    // odd folder names reach attrib intact.
    const std::wstring refused[] = {
        L"",
        L".",
        L"windows",
        L"C:",
        L"\\\\host\\share\\x",
        L"Q:\\missing",
        L"D:\\",
        L"Z:\\",
        std::wstring(10000, L'x'),
        L"E:\\\" & echo pwned> C:\\pwned.txt & \"",
        L"E:\\ & echo pwned> C:\\pwned.txt",
        L"%COMSPEC% /c echo pwned> C:\\pwned.txt",
        L"E:\\" + std::wstring(9997, L'%'),
    };
    for (const std::wstring& text : refused) {
        SCOPED_TRACE(ToUtf8(text.substr(0, 60)));
        RestoreRefused(text);
        ASSERT_TRUE(app_.Running()) << "the program ended";
    }
    for (const std::wstring& folder : oddFolders) {
        SCOPED_TRACE(ToUtf8(folder));
        Restore(folder);
    }
    EXPECT_EQ(GetFileAttributesW(L"C:\\pwned.txt"), INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& folder : oddFolders) {
        EXPECT_EQ(Attributes(folder + L"\\hidden.txt"), 0u) << ToUtf8(folder);
    }

    // The root chosen from the list: everything below it comes back.
    SendMessageW(combo_, CB_SETCURSEL, 1, 0);
    ASSERT_EQ(driver::WindowText(combo_), L"E:\\");
    app_.PostClick(L"suiButton3");
    ASSERT_TRUE(driver::WaitFor([] { return Attributes(L"E:\\top.txt") == 0; }, actions_test::kActionMs));
    ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId()));
    EXPECT_EQ(Attributes(L"E:\\docs"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(Attributes(L"E:\\docs\\a.txt"), 0u);

    std::vector<AttribRun> runs = AttribRuns();
    std::string ran;
    for (const AttribRun& run : runs) {
        ran += "\n  in \"" + ToUtf8(run.directory.substr(0, 60)) + "\": " + ToUtf8(run.commandLine.substr(0, 200));
    }
    const std::wstring expectedFolders[] = {L"E:\\docs\\sub", oddFolders[0], oddFolders[1], L"E:\\"};
    ASSERT_EQ(runs.size(), std::size(expectedFolders)) << "only real folders start attrib; runs:" << ran;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(ToUtf8(runs[i].directory), ToUtf8(expectedFolders[i]));
        EXPECT_EQ(runs[i].exe, SystemAttrib());
        EXPECT_EQ(runs[i].show, SW_SHOWNORMAL);
        EXPECT_TRUE(EndsWith(runs[i].commandLine, kRestoreParameters)) << ToUtf8(runs[i].commandLine);
    }

    // Nothing in the window changed, and "Restore" stays usable.
    std::vector<driver::ControlInfo> after = app_.Controls();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].window == combo_ || IsChild(combo_, after[i].window)) {
            continue;
        }
        SCOPED_TRACE(ToUtf8(after[i].name));
        EXPECT_EQ(after[i].text, before[i].text);
        EXPECT_EQ(after[i].visible, before[i].visible);
        EXPECT_EQ(after[i].enabled, before[i].enabled);
    }
}

// A folder on the drive that holds Windows: the question comes first, No as its default; No
// starts nothing, Yes the restore.
TEST_F(DriveActionsTest, RestoreOnTheWindowsDriveAsksFirst) {
    MakeFolder(L"C:\\tolvane-photos");
    WriteFileWith(L"C:\\tolvane-photos\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    StartReady();
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(combo_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"C:\\tolvane-photos"), SMTO_NORMAL, 10000,
                            &ignored);
        ASSERT_EQ(driver::WindowText(combo_), L"C:\\tolvane-photos");
        app_.PostClick(L"suiButton3");
        std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
        ASSERT_TRUE(box.has_value()) << "no question";
        EXPECT_EQ(box->caption, L"Tolvane");
        EXPECT_EQ(box->text,
                  L"This makes every hidden and system file on drive C: visible, including those of "
                  L"Windows itself.\r\n\r\nDo you want to go on?");
        for (const driver::ControlInfo& button : box->controls) {
            if (button.id == IDYES || button.id == IDNO) {
                bool isDefault = (GetWindowLongW(button.window, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
                EXPECT_EQ(isDefault, button.id == IDNO) << ToUtf8(button.text);
            }
        }
        EXPECT_TRUE(AttribRuns().empty()) << "attrib started before the answer";
        app_.PressDialogButton(*box, answer);
        ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        actions_test::SyncClicks(app_);
        ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId()));
    }
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u) << "No started attrib, or Yes did not";
    EXPECT_EQ(runs[0].directory, L"C:\\tolvane-photos");
    EXPECT_EQ(Attributes(L"C:\\tolvane-photos\\hidden.txt"), 0u);
}

// An autorun.inf folder on C: is left alone; the file on E: is in use and cannot be deleted:
// the run ends with the warning box naming it and "Done With Errors".
TEST_F(DriveActionsTest, FixSituationListsTheFilesItCouldNotDelete) {
    MakeFolder(L"C:\\autorun.inf", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    HANDLE inUse = HoldInUse(L"E:\\autorun.inf");
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    StartReady();
    HWND label29 = app_.Control(L"Label29").window;

    app_.PostClick(L"suiButton6");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no warning box; the label reads " << ToUtf8(KeptText(label29));
    EXPECT_EQ(box->className, L"#32770");
    EXPECT_EQ(box->caption, L"Tolvane");
    EXPECT_EQ(box->text, L"Tolvane could not delete these files:\r\n\r\nE:\\autorun.inf: " +
                             SysErrorMessage(ERROR_SHARING_VIOLATION) +
                             L"\r\n\r\nA drive may be write-protected or a file in use. Running Tolvane as "
                             L"administrator may fix them.");
    EXPECT_EQ(KeptText(label29), kDoneWithErrors);
    Shot(app_, L"cleanup-done-with-errors");
    app_.PressDialogButton(*box, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
    CloseHandle(inUse);

    EXPECT_EQ(driver::WindowText(label29), kDoneWithErrors);
    EXPECT_FALSE(app_.Control(L"suiButton6").visible);
    EXPECT_EQ(Attributes(L"C:\\autorun.inf") & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY))
        << "the folder is gone";
    EXPECT_NE(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u) << "attrib ran beside the folder";
    EXPECT_EQ(runs[0].directory, L"E:\\");
}

// With attrib redirected by Image File Execution Options neither action starts anything; each
// says why in the warning box. Wine ignores the value, so the recording stand-in shows it.
TEST_F(DriveActionsTest, ARedirectedAttribStartsNothingAndTheBoxSaysWhy) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    AttribDebugger debugger(L"C:\\evil\\grab.exe");
    StartReady();
    HWND label29 = app_.Control(L"Label29").window;

    app_.PostClick(L"suiButton6");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no warning box; the label reads " << ToUtf8(KeptText(label29));
    EXPECT_EQ(box->caption, L"Tolvane");
    EXPECT_EQ(box->text, kAttribRedirected);
    EXPECT_EQ(KeptText(label29), kDoneWithErrors);
    app_.PressDialogButton(*box, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));

    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(combo_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"E:\\"), SMTO_NORMAL, 10000, &ignored);
    app_.PostClick(L"suiButton3");
    box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no warning box for the restore";
    EXPECT_EQ(box->text, kAttribRedirected);
    app_.PressDialogButton(*box, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
    actions_test::SyncClicks(app_);

    ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId()));
    EXPECT_TRUE(AttribRuns().empty()) << "attrib started";
    EXPECT_EQ(Attributes(L"E:\\autorun.inf"), kHiddenSystemReadOnly);
}

}  // namespace
