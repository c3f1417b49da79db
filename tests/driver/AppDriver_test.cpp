// The driver against its own small fixture window (fixture_app.exe, built beside this test).
#include "tests/driver/AppDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/Text.h"

namespace {

using driver::AppDriver;
using driver::ControlInfo;

const wchar_t kFixtureClass[] = L"DriverFixture";

// ExeFolder ends in a backslash, so the file name is appended as it is.
std::wstring FixturePath() {
    return driver::ExeFolder() + L"fixture_app.exe";
}

// Waits on a handle opened from the id, in plain milliseconds: this wait does not go through
// ScaledWait. A failed open counts as ended, so pass only the id of a process known to have run.
bool ProcessEnds(DWORD processId, int timeoutMs) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process) {
        return true;  // already gone
    }
    bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// googletest builds a new fixture object for each test, so each one starts its own copy of the
// program, and no label text or open box carries over. The copy ends when app_ is destroyed.
class AppDriverTest : public testing::Test {
  protected:
    void SetUp() override { app_.Start(); }
    AppDriver app_{FixturePath(), kFixtureClass};
};

// Both copies are running before either window is checked, so a search by class alone could return
// the other copy's window. The owner's process id settles which one was found.
TEST(AppDriverStartTest, EachDriverFindsTheWindowOfItsOwnProcess) {
    AppDriver first(FixturePath(), kFixtureClass);
    AppDriver second(FixturePath(), kFixtureClass);
    first.Start();
    second.Start();
    ASSERT_NE(first.ProcessId(), second.ProcessId());
    EXPECT_NE(first.MainWindow(), second.MainWindow());
    for (AppDriver* app : {&first, &second}) {
        DWORD owner = 0;
        GetWindowThreadProcessId(app->MainWindow(), &owner);
        EXPECT_EQ(owner, app->ProcessId());
    }
}

TEST(AppDriverWaitTest, EveryWaitLastsItsTimeTimesAWholeScaleFromOneToTwenty) {
    // Kept because the variable belongs to the whole test process: a scale left behind would
    // stretch the waits of later tests.
    wchar_t kept[8] = {};
    DWORD keptLength = GetEnvironmentVariableW(L"TOLVANE_WAIT_SCALE", kept, 8);
    struct Case {
        const wchar_t* scale;  // nullptr: not set
        int expected;
    };
    // In range the time is multiplied: 250 * 4 = 1000 and 250 * 20 = 5000. Outside 1 to 20, or
    // with a sign, a space, a trailing letter or no text at all, the scale falls back to 1 and 250
    // stays 250.
    const Case cases[] = {{nullptr, 250}, {L"4", 1000}, {L"20", 5000}, {L"1", 250},  {L"0", 250},
                          {L"21", 250},   {L"-3", 250}, {L"2x", 250},  {L" 2", 250}, {L"", 250}};
    for (const Case& c : cases) {
        // A null value removes the variable. The rows need ScaledWait to read it on each call; a
        // scale cached from the first row would fail the second.
        SetEnvironmentVariableW(L"TOLVANE_WAIT_SCALE", c.scale);
        EXPECT_EQ(driver::ScaledWait(250), c.expected) << (c.scale ? ToUtf8(c.scale) : "not set");
    }
    // A wait that never holds gives up no sooner than the scaled time.
    SetEnvironmentVariableW(L"TOLVANE_WAIT_SCALE", L"3");
    // 100 ms at scale 3 must last at least 300 ms. There is no upper bound, as a loaded machine
    // may take longer. The steady clock is not moved by changes of the system time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver::WaitFor([] { return false; }, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // When the value fits, the call returned its length without the terminator, so 1 to 7 means
    // kept holds all of it. With any other length the variable is removed.
    SetEnvironmentVariableW(L"TOLVANE_WAIT_SCALE", keptLength > 0 && keptLength < 8 ? kept : nullptr);
}

TEST(AppDriverStartTest, AStartThatFailsOrShowsNoWindowThrows) {
    AppDriver missing(driver::ExeFolder() + L"no_such_program.exe", kFixtureClass);
    EXPECT_THROW(missing.Start(), driver::DriverError);
    // The fixture's window is of another class than the one asked for.
    AppDriver wrongClass(FixturePath(), L"NoSuchClass");
    // The program does start here; only the search for its window runs out of time, so a short
    // timeout keeps the test quick.
    EXPECT_THROW(wrongClass.Start(L"", 1500), driver::DriverError);
}

TEST(AppDriverStartTest, TheAppEndsWithTheDriverObjectAndCloseGivesItsExitCode) {
    DWORD processId = 0;
    {
        // The inner scope destroys the driver while its program still runs; only the id outlives
        // it, for the check below.
        AppDriver app(FixturePath(), kFixtureClass);
        app.Start();
        processId = app.ProcessId();
        ASSERT_TRUE(app.Running());
    }
    EXPECT_TRUE(ProcessEnds(processId, 5000));

    AppDriver app(FixturePath(), kFixtureClass);
    app.Start();
    // The fixture ends with 7, so the result can't be mistaken for a default 0 or for the empty
    // optional of a program that still runs.
    EXPECT_EQ(app.Close(), std::optional<DWORD>(7));
}

// One row of the table below. The rect holds edges, not sizes: {10, 40, 130, 66} is 120 wide and
// 26 high.
struct ExpectedControl {
    const wchar_t* name;
    const wchar_t* className;
    int id;
    RECT rect;
    bool visible, enabled;
    const wchar_t* text;
};

TEST_F(AppDriverTest, ListsEveryControlWithNameIdPlaceStateAndText) {
    const ExpectedControl expected[] = {
        {L"statusLabel", L"Static", 101, {10, 10, 210, 30}, true, true, L"Ready"},
        {L"clickButton", L"Button", 102, {10, 40, 130, 66}, true, true, L"Click Me"},
        {L"boxButton", L"Button", 103, {10, 80, 130, 106}, true, true, L"Open Box"},
        {L"hiddenLabel", L"Static", 104, {140, 10, 200, 30}, false, true, L"Hidden"},
        {L"disabledButton", L"Button", 105, {10, 120, 130, 146}, true, false, L"Disabled"},
        {L"panel", L"Static", 107, {200, 100, 350, 200}, true, true, L""},
        // A grandchild: placed relative to the main window's client area, not to its parent.
        {L"innerButton", L"Button", 108, {210, 110, 290, 134}, true, true, L"Inner"},
        {L"unicodeLabel", L"Static", 109, {10, 200, 190, 220}, true, true, L"Gr\u00f6\u00dfe \u263a \u65e5\u672c"},
        {L"busyButton", L"Button", 110, {200, 40, 320, 66}, true, true, L"Busy"},
    };
    std::vector<ControlInfo> controls = app_.Controls();
    for (const ExpectedControl& e : expected) {
        SCOPED_TRACE(ToUtf8(e.name));
        // Matched by name alone, so neither the order of the list nor controls missing from the
        // table matter.
        auto found =
            std::find_if(controls.begin(), controls.end(), [&](const ControlInfo& c) { return c.name == e.name; });
        // Must be an ASSERT: the lines below dereference the iterator.
        ASSERT_NE(found, controls.end());
        EXPECT_EQ(found->className, e.className);
        EXPECT_EQ(found->id, e.id);
        EXPECT_EQ(found->Left(), e.rect.left);
        EXPECT_EQ(found->Top(), e.rect.top);
        EXPECT_EQ(found->rect.right, e.rect.right);
        EXPECT_EQ(found->rect.bottom, e.rect.bottom);
        EXPECT_EQ(found->visible, e.visible);
        EXPECT_EQ(found->enabled, e.enabled);
        EXPECT_EQ(ToUtf8(found->text), ToUtf8(e.text));
    }

    // Checked apart from the table, which has no column for list items.
    ControlInfo combo = app_.Control(L"ComboBox1");
    EXPECT_EQ(combo.Left(), 10);
    EXPECT_EQ(combo.Top(), 160);
    EXPECT_EQ(combo.Width(), 100);
    EXPECT_EQ(combo.text, L"C:\\");
    EXPECT_EQ(combo.items, (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
}

TEST_F(AppDriverTest, FindsByNameFirstThenByTextAndReportsWhatIsMissing) {
    // No control is named "Open Box", so this goes through the fallback to the text.
    EXPECT_EQ(app_.Control(L"Open Box").name, L"boxButton");
    EXPECT_EQ(app_.Control(L"boxButton").text, L"Open Box");
    EXPECT_FALSE(app_.Find(L"noSuchControl").has_value());
    EXPECT_THROW(app_.Control(L"noSuchControl"), driver::DriverError);
}

TEST_F(AppDriverTest, AMouseClickPressesTheButtonUnderIt) {
    app_.Click(L"clickButton");
    // The program handles the mouse input in its own time, so the label is polled. Control is
    // called anew in each round because a ControlInfo is a snapshot.
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Clicked 1"; }, 5000))
        << ToUtf8(app_.Control(L"statusLabel").text);
    app_.Click(L"Click Me");
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Clicked 2"; }, 5000))
        << ToUtf8(app_.Control(L"statusLabel").text);
}

TEST_F(AppDriverTest, ReadsAndAnswersTheMessageBoxAPostedClickOpens) {
    // With only the main window open there must be no dialog; otherwise the wait below could
    // succeed without any box.
    EXPECT_FALSE(app_.FindDialog().has_value());
    // Posted, not sent: a sent click would not return until the modal box is answered, and the
    // answer comes from this same thread.
    app_.PostClick(L"boxButton");
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(5000);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->className, L"#32770");
    EXPECT_EQ(box->caption, L"Fixture Box");
    EXPECT_EQ(box->text, L"Hello from the fixture");
    app_.PressDialogButton(*box, IDCANCEL);
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Box: Cancel"; }, 5000));
    // The first box must be gone before the next click, or WaitForDialog could return it again.
    EXPECT_TRUE(driver::WaitFor([&] { return !app_.FindDialog(); }, 5000));

    app_.PostClick(L"Open Box");
    box = app_.WaitForDialog(5000);
    ASSERT_TRUE(box.has_value());
    // The failed press leaves the box open, so the same DialogInfo still serves for the OK button.
    EXPECT_THROW(app_.PressDialogButton(*box, L"Retry"), driver::DriverError);
    app_.PressDialogButton(*box, L"OK");
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Box: OK"; }, 5000));
}

TEST_F(AppDriverTest, ReadsTextsWhileTheAppsThreadIsBusy) {
    app_.PostClick(L"busyButton");
    // A sent message gets no answer while the handler runs, so seeing this text depends on the
    // fallback to the text the system keeps.
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Busy"; }, 5000));
    EXPECT_TRUE(driver::WaitFor([&] { return app_.Control(L"statusLabel").text == L"Idle"; }, 10000));
}

TEST_F(AppDriverTest, AWindowShotIsABmpOfTheWindowShowingItsPixels) {
    // In the prefix's own temp folder: process ids repeat across the prefixes of parallel tests.
    std::wstring path = (std::filesystem::temp_directory_path() / L"driver_test_shot.bmp").wstring();
    RECT window;
    GetWindowRect(app_.MainWindow(), &window);
    RECT client = app_.ClientRectOnScreen();
    std::vector<unsigned char> bytes;
    BITMAPINFOHEADER header{};
    size_t offset = 0;
    // Takes one shot and checks one pixel. bytes, header and offset live outside the lambda so
    // that the checks after the wait see the last attempt.
    auto shoot = [&] {
        // The shot is taken from the screen, so a window lying on top would appear in it.
        SetForegroundWindow(app_.MainWindow());
        app_.SaveWindowShot(path);
        std::ifstream file(std::filesystem::path(path), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // A file too short for both headers counts as a failed attempt, before anything is copied
        // out of it.
        if (bytes.size() < sizeof(BITMAPFILEHEADER) + sizeof header) {
            return false;
        }
        memcpy(&header, bytes.data() + sizeof(BITMAPFILEHEADER), sizeof header);
        // A pixel of the fixture's background (0, 128, 255), away from every child.
        int x = client.left + 380 - window.left;
        // The bitmap starts at the window's corner, not the client area's: with the client top at
        // 130 and the window top at 100, client row 280 is bitmap row 310.
        int y = client.top + 280 - window.top;
        // BMP rows are padded to a multiple of 4 bytes: a width of 401 needs 1203 bytes and takes
        // 1204.
        size_t stride = static_cast<size_t>((header.biWidth * 3 + 3) & ~3);
        // Rows are stored bottom first, so row y from the top is row biHeight - 1 - y in the file.
        // Each pixel is blue, green, red, which is why 255 is expected at offset and 0 at offset +
        // 2.
        offset = sizeof(BITMAPFILEHEADER) + sizeof header + static_cast<size_t>(header.biHeight - 1 - y) * stride +
                 static_cast<size_t>(x) * 3;
        return offset + 2 < bytes.size() && bytes[offset + 2] == 0 && bytes[offset + 1] == 128 && bytes[offset] == 255;
    };
    // The first paint may still be on its way.
    bool painted = driver::WaitFor(shoot, 10000);
    // Deleted before the first ASSERT, which would leave the function and the file behind.
    DeleteFileW(path.c_str());
    ASSERT_GT(bytes.size(), sizeof(BITMAPFILEHEADER) + sizeof header);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(header.biWidth, window.right - window.left);
    EXPECT_EQ(header.biHeight, window.bottom - window.top);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(bytes.size(), sizeof(BITMAPFILEHEADER) + sizeof header +
                                static_cast<size_t>((header.biWidth * 3 + 3) & ~3) * header.biHeight);
    EXPECT_TRUE(painted) << "background pixel read as " << int(bytes[offset + 2]) << "," << int(bytes[offset + 1])
                         << "," << int(bytes[offset]);
}

// Runs driver.exe with its output in a pipe; the first line it prints is returned.
struct DriverRun {
    // Zeroed, so that a failed start leaves hProcess null, which the destructor tests.
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;

    explicit DriverRun(const std::wstring& arguments) {
        // Makes both pipe ends inheritable; the driver needs the write end, and the read end is
        // taken out again below.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        CreatePipe(&output, &write, &inherit, 0);
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = write;
        // Both paths are quoted because they may contain spaces. The string is not const, as
        // CreateProcessW may write into its command line.
        std::wstring command = L"\"" + driver::ExeFolder() + L"driver.exe\" --app \"" + FixturePath() + L"\" --class " +
                               kFixtureClass + L" " + arguments;
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process);
        // A read reports the end of the pipe only when every write handle is closed. With this
        // copy left open, ReadAll would never return.
        CloseHandle(write);
    }
    ~DriverRun() {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        CloseHandle(output);
    }
    // Reads byte by byte so that nothing after the line is taken from the pipe. Returns without
    // the '\n', or with what came before the pipe ended.
    std::string ReadLine() {
        std::string line;
        char c;
        DWORD read = 0;
        while (ReadFile(output, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // Blocks until the last write handle is closed, so it suits only runs that end by themselves.
    std::string ReadAll() {
        std::string all;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(output, buffer, sizeof buffer, &read, nullptr) && read > 0) {
            all.append(buffer, read);
        }
        return all;
    }
};

TEST(DriverExeTest, RunsItsCommandsInOrder) {
    DriverRun run(
        L"start controls post-click boxButton dialog press Cancel wait-text statusLabel \"Box: Cancel\" "
        L"click clickButton wait-text statusLabel \"Clicked 1\" close");
    // Read before waiting for the process: a driver whose output filled the pipe would block in
    // its write and never end.
    std::string output = run.ReadAll();
    ASSERT_EQ(WaitForSingleObject(run.process.hProcess, 10000), WAIT_OBJECT_0) << output;
    // Starts as 1 so that a failed query does not look like success.
    DWORD code = 1;
    GetExitCodeProcess(run.process.hProcess, &code);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("pid "), std::string::npos) << output;
    EXPECT_NE(output.find("boxButton"), std::string::npos) << output;
    EXPECT_NE(output.find("\"Open Box\""), std::string::npos) << output;
    EXPECT_NE(output.find("[C:\\] [E:\\]"), std::string::npos) << output;
    EXPECT_NE(output.find("caption \"Fixture Box\""), std::string::npos) << output;
    EXPECT_NE(output.find("text \"Hello from the fixture\""), std::string::npos) << output;
    // This is the fixture's exit code as printed by the driver; the driver's own is the 0 checked
    // above.
    EXPECT_NE(output.find("exit code 7"), std::string::npos) << output;
}

TEST(DriverExeTest, AKilledDriverLeavesNoAppBehind) {
    // wait-exit keeps the driver running for as long as its program does, so it is still there to
    // be killed.
    DriverRun run(L"start wait-exit");
    std::string first = run.ReadLine();
    DWORD processId = 0;
    ASSERT_EQ(sscanf(first.c_str(), "pid %lu", &processId), 1) << first;
    // Opened while the program runs; the handle keeps referring to this process even after it
    // ends.
    HANDLE app = OpenProcess(SYNCHRONIZE, FALSE, processId);
    ASSERT_NE(app, nullptr);
    // Still running after 300 ms, so its end below follows from the kill and not from an exit of
    // its own.
    EXPECT_EQ(WaitForSingleObject(app, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    // A terminated process runs no destructors. The program must end through its job, whose last
    // handle the system closes together with the driver.
    TerminateProcess(run.process.hProcess, 1);
    EXPECT_EQ(WaitForSingleObject(app, 5000), WAIT_OBJECT_0);
    CloseHandle(app);
}

}  // namespace
