// "Restore" on folders that lead elsewhere. Wine makes no junctions (FSCTL_SET_REPARSE_POINT
// is not supported), so the prefix gets Unix links in their place, which Wine shows as reparse
// points with the target's final path: E:\photos leads to C:\, E:\album to C:\album, E:\gone
// nowhere. attrib.exe is the recording stand-in. Drives: C: hd (this prefix's own), E: floppy.
#include <windows.h>

#include <gtest/gtest.h>

#include "drives/HiddenFileRestore.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/fixtures/DriveFiles.h"

namespace {

using driver::AppDriver;
using namespace tolvane_test;

const wchar_t kChooseFolder[] = L"Choose a drive from the list or type a full folder path such as E:\\";

TEST(RestoreThroughJunctionTest, EveryCheckIsMadeWhereTheFolderLeads) {
    ASSERT_EQ(Attributes(L"E:\\photos") & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(GetFileAttributesW(L"E:\\photos") & FILE_ATTRIBUTE_REPARSE_POINT) << "no link in the prefix";
    MakeFolder(L"C:\\album");
    EXPECT_EQ(FinalFolderPath(L"E:\\photos"), std::optional<std::wstring>(L"C:\\"));
    EXPECT_EQ(FinalFolderPath(L"E:\\photos\\windows"), std::optional<std::wstring>(L"C:\\windows"));
    EXPECT_EQ(FinalFolderPath(L"E:\\gone"), std::nullopt);
    EXPECT_EQ(CheckRestoreFolder(L"E:\\photos"), RestoreFolder::OnWindowsDrive);
    EXPECT_EQ(CheckRestoreFolder(L"E:\\photos\\windows"), RestoreFolder::OnWindowsDrive);
    EXPECT_EQ(CheckRestoreFolder(L"E:\\album"), RestoreFolder::OnWindowsDrive);
    EXPECT_EQ(CheckRestoreFolder(L"E:\\gone"), RestoreFolder::Refused);
    EXPECT_EQ(CheckRestoreFolder(L"E:\\"), RestoreFolder::Accepted);
}

class RestoreThroughJunctionWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        app_.Start();
        ASSERT_TRUE(app_.WaitUntilReady());
        combo_ = app_.Control(L"ComboBox1").window;
    }

    // Types the text, presses "Restore" and returns the box that comes up.
    driver::DialogInfo PressRestore(const std::wstring& text) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(combo_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 10000,
                            &ignored);
        EXPECT_EQ(driver::WindowText(combo_), text) << "the list did not take the text";
        app_.PostClick(L"suiButton3");
        std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
        EXPECT_TRUE(box.has_value()) << "no box for " << ToUtf8(text);
        return box.value_or(driver::DialogInfo{});
    }

    void Answer(const driver::DialogInfo& box, int button) {
        app_.PressDialogButton(box, button);
        ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        actions_test::SyncClicks(app_);
        ASSERT_TRUE(ChildrenEnded(actions_test::kActionMs, app_.ProcessId()));
    }

    AppDriver app_;
    HWND combo_ = nullptr;
};

// E:\photos passes as drive E by its name, yet attrib would work over C:.
TEST_F(RestoreThroughJunctionWindowTest, AFolderLeadingToTheWindowsDriveAsksAndNoStartsNothing) {
    driver::DialogInfo box = PressRestore(L"E:\\photos");
    EXPECT_EQ(box.text,
              L"This makes every hidden and system file on drive C: visible, including those of "
              L"Windows itself.\r\n\r\nDo you want to go on?");
    Answer(box, IDNO);
    EXPECT_TRUE(AttribRuns().empty()) << "No started attrib";
}

// Yes starts attrib in the folder as it was chosen.
TEST_F(RestoreThroughJunctionWindowTest, YesStartsAttribInTheFolderAsChosen) {
    MakeFolder(L"C:\\album");
    WriteFileWith(L"C:\\album\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    driver::DialogInfo box = PressRestore(L"E:\\album");
    EXPECT_TRUE(box.text.find(L"drive C:") != std::wstring::npos) << ToUtf8(box.text);
    Answer(box, IDYES);
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].directory, L"E:\\album");
    EXPECT_TRUE(EndsWith(runs[0].commandLine, L" *.* -h -s /s /d")) << ToUtf8(runs[0].commandLine);
    EXPECT_EQ(Attributes(L"C:\\album\\hidden.txt"), 0u);
}

// A link to nothing has no final path: the warning box, and nothing starts.
TEST_F(RestoreThroughJunctionWindowTest, AFolderWhoseFinalPathCannotBeFoundIsRefused) {
    driver::DialogInfo box = PressRestore(L"E:\\gone");
    EXPECT_EQ(box.text, kChooseFolder);
    Answer(box, IDOK);
    EXPECT_TRUE(AttribRuns().empty()) << "attrib started";
}

}  // namespace
