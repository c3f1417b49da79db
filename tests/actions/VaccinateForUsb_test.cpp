// "Vaccinate For USB" in the running program: the mapping written in the 64-bit view, the
// status through the pause, once per start; a key it cannot open shows the warning box, a write
// that fails the error box.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "base/SystemError.h"
#include "base/Text.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/actions/CommandLineTesting.h"
#include "tests/actions/RegistryWriteFault.h"
#include "tests/fixtures/AutorunMapping.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

using actions_test::ExpectErrorBox;
using actions_test::IsShown;
using actions_test::Shot;
using driver::AppDriver;
using driver::KeptText;

using actions_test::kDone;
const wchar_t kProcessing[] = L"Processing ...";
using tolvane_test::kMappingKey;
using tolvane_test::MappingValue;

// The delete's result is ignored because the key may not exist; the check on the value decides. A
// failed ASSERT leaves just this function, so the calling test goes on with the failure recorded.
void DeleteMapping() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, KEY_WOW64_64KEY, 0);
    ASSERT_FALSE(MappingValue().has_value());
}

// Starting is a separate step instead of SetUp, because the tests first bring the key into the
// state that the program is to meet. The driver is a member, so its destructor ends the program
// after each test.
class VaccinateForUsbTest : public testing::Test {
  protected:
    void StartReady() {
        app_.Start();
        ASSERT_TRUE(app_.WaitUntilReady());
        // The handles are kept so that the tests can watch the button and the label without
        // searching the window again while the program is busy.
        button_ = app_.Control(L"suiButton5").window;
        label21_ = app_.Control(L"Label21").window;
    }

    AppDriver app_;
    HWND button_ = nullptr;
    HWND label21_ = nullptr;
};

TEST_F(VaccinateForUsbTest, WritesTheMappingShowsProcessingThroughThePauseAndRunsOnce) {
    DeleteMapping();
    StartReady();

    // Taken before the click, so the measured time includes the click's own delay. It can
    // therefore serve only as a lower bound for the pause.
    auto start = std::chrono::steady_clock::now();
    app_.PostClick(L"suiButton5");
    ASSERT_TRUE(driver::WaitFor([&] { return !IsShown(button_); }, actions_test::kActionMs)) << "the button stayed";
    // The label beneath shows through while the program pauses.
    EXPECT_EQ(KeptText(label21_), kProcessing);
    Shot(app_, L"vaccine-processing");
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label21_) == kDone; }, actions_test::kActionMs));
    EXPECT_GE(actions_test::MsSince(start), 700) << "no pause before the end";

    EXPECT_EQ(MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
    // Asks the label itself by message, where the wait above read the text that the system keeps
    // for the window.
    EXPECT_EQ(driver::WindowText(label21_), kDone);
    EXPECT_TRUE(app_.Control(L"Label21").visible);
    EXPECT_FALSE(app_.Control(L"suiButton5").visible);
    // The log beside the backup has it, as done from the window.
    std::wstring log;
    // The log may be written after the label changes, so it is polled as well. The lambda stores
    // what it read in log, and the checks below work on that last reading.
    EXPECT_TRUE(driver::WaitFor(
        [&] {
            // An absent or empty log counts as empty text, so LogText is called just when there is
            // something to read.
            log = actions_test::FileBytes(actions_test::MachineLogPath()).empty() ? L"" : actions_test::LogText();
            return actions_test::Contains(log, L"\r\n  result: Done Successfully\r\n");
        },
        actions_test::kActionMs));
    EXPECT_TRUE(actions_test::Contains(log, L"  Vaccinate For USB  (window, ")) << ToUtf8(log);
    EXPECT_TRUE(actions_test::Contains(log,
                                       L"\r\n  changed: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\"
                                       L"CurrentVersion\\IniFileMapping\\Autorun.inf: set to @SYS:DoesNotExist\r\n"))
        << ToUtf8(log);

    // With the mapping gone again, a second run would bring it back and be seen. The button is
    // hidden by now, so the click goes to the place where it was.
    DeleteMapping();
    actions_test::ClickPlaceAndSync(app_, L"suiButton5");
    EXPECT_FALSE(MappingValue().has_value()) << "the vaccine ran again";
    EXPECT_EQ(driver::WindowText(label21_), kDone);
    Shot(app_, L"vaccine-done");
}

TEST_F(VaccinateForUsbTest, AFailedWriteShowsTheErrorBoxAndKeepsProcessing) {
    DeleteMapping();
    StartReady();
    // Needs the process id, so it comes after the start, and it must be in place before the click
    // that makes the program write.
    tolvane_test::RegistryWriteFault fault(app_.ProcessId(), L"");

    app_.PostClick(L"suiButton5");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no error box; fired " << fault.Fired() << ", label " << ToUtf8(KeptText(label21_))
                                 << ", running " << app_.Running();
    EXPECT_TRUE(fault.Fired());
    ExpectErrorBox(*box, L"Failed to set data for ''");
    Shot(app_, L"vaccine-error");
    app_.PressDialogButton(*box, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));

    EXPECT_TRUE(app_.Running());
    // After the failed write the label stays at its running text and the button stays hidden;
    // neither returns when the box is closed.
    EXPECT_EQ(driver::WindowText(label21_), kProcessing);
    EXPECT_FALSE(app_.Control(L"suiButton5").visible);
    EXPECT_FALSE(MappingValue().has_value());
}

// What a standard user meets: the machine-wide key grants only reading.
TEST_F(VaccinateForUsbTest, AKeyThatCannotBeOpenedShowsTheWarningBoxAndDoneWithErrors) {
    DeleteMapping();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key));
    RegCloseKey(key);
    // Proves that the restriction works for this very account. If full access were still granted,
    // the program would meet no error and the test would show nothing.
    ASSERT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key), ERROR_SUCCESS)
        << "the key still opens with full access";
    StartReady();

    app_.PostClick(L"suiButton5");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(actions_test::kActionMs);
    ASSERT_TRUE(box.has_value()) << "no warning box; the label reads " << ToUtf8(KeptText(label21_));
    EXPECT_EQ(box->className, L"#32770");
    EXPECT_EQ(box->caption, L"Tolvane");
    // The reason is taken from the system at run time, so the comparison holds in any display
    // language of Windows.
    EXPECT_EQ(box->text,
              L"Tolvane could not open or create this registry key, so USB Infection Prevention is not "
              L"set:\r\n\r\nHKEY_LOCAL_MACHINE\\" +
                  std::wstring(kMappingKey) + L": " + SysErrorMessage(ERROR_ACCESS_DENIED) +
                  L"\r\n\r\nRunning Tolvane as administrator may fix it.");
    // Read while the box is still open: the label has its final text before the user answers.
    EXPECT_EQ(KeptText(label21_), L"Done With Errors");
    Shot(app_, L"vaccine-done-with-errors");
    app_.PressDialogButton(*box, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));

    EXPECT_EQ(driver::WindowText(label21_), L"Done With Errors");
    EXPECT_FALSE(app_.Control(L"suiButton5").visible);
    // The key made above exists without a value, and the program must not have written one.
    EXPECT_FALSE(MappingValue().has_value());
}

}  // namespace
