// The running Tolvane.exe read from outside: every control's place, text and state once the
// start-up is over, and the single-copy rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;
using driver::ControlInfo;

constexpr int kReadyMs = 30000;

const wchar_t kCaption[] = L"Velmora - Tolvane Version 2.1 + USB Infection Prevention                                 ";

struct Expected {
    const wchar_t* name;
    int left, top, width, height;  // relative to the main window's client area
    const wchar_t* text;           // nullptr: not checked here
    bool visible;                  // once the start-up is over, UAC off, no newer release
};

// The window's layout; suiURLLabel3 lies at 55,16 inside LMDPanel1 (173,241).
const Expected kLayout[] = {
    {L"Image1", -3, 28, 842, 500, L"", true},
    {L"Image3", 603, 479, 29, 32, L"", true},
    {L"Label2", 36, 181, 216, 13, L"1) Remove Windows Restrictions ", true},
    {L"Label6", 61, 197, 243, 13, L"( Hidden Folder Option, Disabled Task Manager, ...)", true},
    {L"Label22", 338, 197, 118, 14, L"Processing ....", false},
    {L"Label19", 36, 238, 185, 13, L"2) USB Infection Prevention ", true},
    {L"Label20", 61, 255, 230, 13, L"(Need To Be Set Only Once On Every Windows)", true},
    {L"Label21", 338, 252, 118, 14, L"Processing ...", true},
    {L"Label23", 36, 295, 250, 26, L"3) Problems Opening USB/HDD Drives \r\n", true},
    {L"Label24", 61, 313, 248, 13, L"(PC Restart Is Required For Changes Take In Effect)", true},
    {L"Label27", 36, 353, 152, 13, L"4) Restore Hidden Files", true},
    {L"Label29", 338, 309, 118, 14, L"Processing ...", true},
    {L"Label30", 61, 371, 243, 13, L"(Wait Until Command Window Closes Automatically)", true},
    {L"SpeedButton1", 385, 362, 20, 20, L"P", true},
    {L"Label28", 39, 410, 103, 13, L"5) About Tolvane", true},
    {L"Label31", 63, 428, 358, 13, nullptr, true},
    {L"suiURLLabel4", 65, 443, 409, 13,
     L"Click Here To Check For New Tolvane Versions, User Guide And Detailed Information ...", true},
    {L"LMDSimpleLabel1", 480, 192, 111, 16, L"Vista / 7 UAC ON", false},
    {L"suiButton4", 334, 188, 133, 26, L"Fix Entire Restrictions", true},
    {L"ProgressBar3", 62, 201, 268, 10, nullptr, false},
    {L"suiButton5", 334, 245, 133, 26, L"Vaccinate For USB", true},
    {L"suiButton6", 334, 302, 133, 26, L"Fix Situation", true},
    {L"ComboBox1", 333, 362, 46, 21, nullptr, true},
    {L"suiButton3", 414, 360, 50, 25, L"Restore", true},
    {L"LMDPanel1", 173, 241, 377, 49, L"Checking Releases & Updating Statistical Database , Please Wait ...", false},
    {L"suiURLLabel3", 173 + 55, 241 + 16, 264, 13, L"New Version of Tolvane Found , Click Here To Download", false},
};

const wchar_t* const kActionButtons[] = {L"suiButton4", L"suiButton5", L"suiButton6", L"suiButton3"};

TEST(MainWindow, EveryControlHasItsPlaceTextAndStateOnceStarted) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));

    HWND main = app.MainWindow();
    EXPECT_EQ(driver::WindowText(main), kCaption);
    RECT client;
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 816);
    EXPECT_EQ(client.bottom, 527);
    LONG style = GetWindowLongW(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);

    std::map<std::wstring, ControlInfo> byName;
    for (const ControlInfo& control : app.Controls()) {
        if (!control.name.empty()) {
            byName[control.name] = control;
        }
    }
    for (const Expected& expected : kLayout) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(expected.name)));
        auto found = byName.find(expected.name);
        ASSERT_NE(found, byName.end()) << "no such control";
        const ControlInfo& control = found->second;
        EXPECT_EQ(control.Left(), expected.left);
        EXPECT_EQ(control.Top(), expected.top);
        EXPECT_EQ(control.Width(), expected.width);
        EXPECT_EQ(control.Height(), expected.height);
        if (expected.text) {
            EXPECT_EQ(control.text, expected.text);
        }
        EXPECT_EQ(control.visible, expected.visible);
    }
    // UAC off: all four action buttons and the drive list are enabled.
    for (const wchar_t* name : kActionButtons) {
        EXPECT_TRUE(byName[name].enabled) << testing::PrintToString(std::wstring(name));
    }
    // The drive list: removable and fixed drives other than A:, filled once, the first selected.
    const ControlInfo& combo = byName[L"ComboBox1"];
    EXPECT_EQ(combo.className, L"ComboBox");
    EXPECT_EQ(combo.items, (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
    EXPECT_EQ(combo.text, L"C:\\");

    // Closing the window ends the program with exit code 0, asking nothing.
    EXPECT_EQ(app.Close(), std::optional<DWORD>(0));
}

TEST(MainWindow, RefreshRebuildsTheDriveListWithoutDuplicates) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));
    HWND combo = app.Control(L"ComboBox1").window;
    SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed"));
    for (int round = 0; round < 2; ++round) {
        app.Click(L"SpeedButton1");
        ASSERT_TRUE(driver::WaitFor([&] { return app.Control(L"ComboBox1").text == L"C:\\"; }, 10000));
        EXPECT_EQ(app.Control(L"ComboBox1").items, (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
        // Refilled, the box keeps its size.
        EXPECT_EQ(app.Control(L"ComboBox1").Width(), 46);
        EXPECT_EQ(app.Control(L"ComboBox1").Height(), 21);
    }
}

// A second start of the same program brings the first to the front and ends without a window.
void ExpectSecondCopyEndsAndActivatesFirst(const std::wstring& secondPath, AppDriver& first) {
    AppDriver second(secondPath);
    second.Launch();
    std::optional<DWORD> exitCode = second.WaitForExit(20000);
    ASSERT_TRUE(exitCode.has_value()) << "the second copy kept running";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_TRUE(driver::WaitFor([&] { return GetForegroundWindow() == first.MainWindow(); }, 10000));
    EXPECT_FALSE(IsIconic(first.MainWindow()));
    EXPECT_TRUE(first.Running());
}

// A window of the test itself takes the foreground from the program.
struct ForegroundThief {
    ForegroundThief() {
        window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"thief", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                 nullptr, nullptr, nullptr);
        SetForegroundWindow(window);
    }
    ~ForegroundThief() { DestroyWindow(window); }
    HWND window;
};

TEST(SingleCopy, SecondStartBringsTheRunningCopyToTheFront) {
    AppDriver first;
    first.Start();
    ASSERT_TRUE(first.WaitUntilReady(kReadyMs));
    ForegroundThief thief;
    ASSERT_NE(GetForegroundWindow(), first.MainWindow());
    ExpectSecondCopyEndsAndActivatesFirst(driver::DefaultAppPath(), first);
}

// Another program, here the test itself, that takes the single-copy mutex's name first.
struct SquattedMutex {
    SquattedMutex() : mutex(CreateMutexW(nullptr, TRUE, L"TOLVANE.EXE")) {}
    ~SquattedMutex() { CloseHandle(mutex); }
    HANDLE mutex;
};

TEST(SingleCopy, AMutexHeldByAnotherProgramDoesNotStopTheStart) {
    SquattedMutex squatter;
    ASSERT_NE(squatter.mutex, nullptr);
    AppDriver app;
    app.Start(L"", 30000);
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));
    EXPECT_TRUE(app.Running());
}

// What the program once trusted: shared memory of the mutex's name, planted by another program
// with its own window, a minimised one of class TForm1.
TEST(SingleCopy, APlantedWindowIsNeitherRestoredNorActivated) {
    SquattedMutex squatter;
    ASSERT_NE(squatter.mutex, nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TForm1";
    ASSERT_TRUE(RegisterClassW(&windowClass));
    HWND planted = CreateWindowExW(0, L"TForm1", L"planted", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(planted, nullptr);
    ShowWindow(planted, SW_SHOWMINNOACTIVE);
    ASSERT_TRUE(IsIconic(planted));
    HANDLE shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint64_t),
                                       L"TOLVANE.EXE.MainWindow");
    ASSERT_NE(shared, nullptr);
    auto* slot = static_cast<uint64_t*>(MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, sizeof(uint64_t)));
    ASSERT_NE(slot, nullptr);
    *slot = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(planted));
    UnmapViewOfFile(slot);

    AppDriver app;
    app.Start(L"", 30000);
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));
    EXPECT_TRUE(IsIconic(planted)) << "the planted window was restored";
    EXPECT_NE(GetForegroundWindow(), planted);
    DestroyWindow(planted);
    CloseHandle(shared);
}

TEST(SingleCopy, SecondStartRestoresAMinimisedCopy) {
    AppDriver first;
    first.Start();
    ASSERT_TRUE(first.WaitUntilReady(kReadyMs));
    // Minimised as its title bar's button does it: the taskbar window goes down, the main window
    // with it.
    HWND owner = GetWindow(first.MainWindow(), GW_OWNER);
    ASSERT_TRUE(owner);
    SendMessageW(first.MainWindow(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(driver::WaitFor([&] { return IsIconic(owner) && !IsWindowVisible(first.MainWindow()); }, 5000));
    ExpectSecondCopyEndsAndActivatesFirst(driver::DefaultAppPath(), first);
    EXPECT_FALSE(IsIconic(owner));
    EXPECT_TRUE(IsWindowVisible(first.MainWindow()));
}

// The windows of the process that get a taskbar button: visible, top-level, unowned and no tool
// window, or marked for the taskbar.
std::vector<HWND> TaskbarWindows(const AppDriver& app) {
    std::vector<HWND> buttons;
    for (HWND window : app.TopLevelWindows()) {
        LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
        bool unowned = GetWindow(window, GW_OWNER) == nullptr;
        if (IsWindowVisible(window) && ((unowned && !(exStyle & WS_EX_TOOLWINDOW)) || (exStyle & WS_EX_APPWINDOW))) {
            buttons.push_back(window);
        }
    }
    return buttons;
}

TEST(Taskbar, TheOneButtonShowsTheApplicationTitleAndItsCloseEndsTheProgram) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));
    std::vector<HWND> buttons = TaskbarWindows(app);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(driver::WindowText(buttons[0]), L"Tolvane");
    EXPECT_EQ(GetWindow(app.MainWindow(), GW_OWNER), buttons[0]);

    // Minimised and restored through the button's window, the main window goes and comes back.
    SendMessageW(app.MainWindow(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(driver::WaitFor([&] { return IsIconic(buttons[0]) && !IsWindowVisible(app.MainWindow()); }, 5000));
    EXPECT_EQ(TaskbarWindows(app), buttons);
    PostMessageW(buttons[0], WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(driver::WaitFor([&] { return !IsIconic(buttons[0]) && IsWindowVisible(app.MainWindow()); }, 5000));
    EXPECT_TRUE(driver::WaitFor([&] { return GetForegroundWindow() == app.MainWindow(); }, 5000));

    // "Close window" on the button.
    PostMessageW(buttons[0], WM_SYSCOMMAND, SC_CLOSE, 0);
    std::optional<DWORD> exitCode = app.WaitForExit(10000);
    ASSERT_TRUE(exitCode.has_value()) << "the program kept running";
    EXPECT_EQ(*exitCode, 0u);
}

// A copy of the exe (or of another program) under another name, in a folder of its own; removed
// afterwards. The folder lies in the prefix's temp folder: tests run side by side, each in its
// own prefix, and process ids repeat from one prefix to the next, so the shared build folder is
// no place for it.
struct RenamedCopy {
    explicit RenamedCopy(const std::wstring& fileName, const std::wstring& source = driver::DefaultAppPath()) {
        folder = std::filesystem::temp_directory_path() / (L"copy" + std::to_wstring(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        path = folder / fileName;
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    }
    ~RenamedCopy() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::filesystem::path path;
};

// The same file started by a path whose letters differ in case is the same program.
TEST(SingleCopy, APathDifferingOnlyInCaseIsTheSameCopy) {
    AppDriver first;
    first.Start();
    ASSERT_TRUE(first.WaitUntilReady(kReadyMs));
    ForegroundThief thief;
    std::wstring path = driver::DefaultAppPath();
    const size_t name = path.find_last_of(L'\\') + 1;
    ASSERT_EQ(path.substr(name), L"Tolvane.exe");
    path.replace(name, std::wstring::npos, L"tOLVANE.EXE");
    ExpectSecondCopyEndsAndActivatesFirst(path, first);
}

// Starts the exe at path with the arguments and waits for its exit code.
std::optional<DWORD> RunToEnd(const std::wstring& path, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return std::nullopt;
    }
    std::optional<DWORD> exitCode;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0 && GetExitCodeProcess(process.hProcess, &code)) {
        exitCode = code;
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode;
}

struct WindowSearch {
    DWORD processId;
    HWND found = nullptr;
};

BOOL CALLBACK FindTForm1(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t className[16] = {};
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && GetClassNameW(window, className, 16) && std::wstring(className) == L"TForm1") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The first TForm1 window of the process, shown or not.
HWND TForm1Of(DWORD processId) {
    WindowSearch search{processId};
    EnumWindows(FindTForm1, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Another program copied as Tolvane.exe into a folder of its own holds the mutex and shows a
// minimised TForm1 window: it is no running copy. The window starts, the decoy's window stays
// as it was, and the switches run.
TEST(SingleCopy, AProgramNamedTolvaneElsewhereIsNoRunningCopy) {
    std::wstring decoyExe = driver::DefaultAppPath();
    decoyExe.replace(decoyExe.find_last_of(L'\\') + 1, std::wstring::npos, L"tests\\fixtures\\decoy_copy.exe");
    RenamedCopy decoyFile(L"Tolvane.exe", decoyExe);
    AppDriver decoy(decoyFile.path.wstring());
    decoy.Launch();
    HWND decoyWindow = nullptr;
    // The decoy minimises its window just after creating it: wait for both.
    ASSERT_TRUE(driver::WaitFor(
        [&] { return (decoyWindow = TForm1Of(decoy.ProcessId())) != nullptr && IsIconic(decoyWindow); }, 20000))
        << "the decoy showed no minimised window";
    HANDLE taken = OpenMutexW(SYNCHRONIZE, FALSE, L"TOLVANE.EXE");
    ASSERT_NE(taken, nullptr) << "the decoy holds no mutex";
    CloseHandle(taken);

    std::optional<DWORD> check = RunToEnd(driver::DefaultAppPath(), L"/check /quiet");
    ASSERT_TRUE(check.has_value()) << "/check did not end";
    EXPECT_NE(*check, 3u) << "/check took the decoy for a running copy";

    AppDriver app;
    app.Start(L"", kReadyMs);
    ASSERT_TRUE(app.WaitUntilReady(kReadyMs));
    EXPECT_NE(app.MainWindow(), decoyWindow);
    EXPECT_TRUE(IsIconic(decoyWindow)) << "the decoy's window was restored";
    EXPECT_NE(GetForegroundWindow(), decoyWindow);
    EXPECT_TRUE(decoy.Running());
    decoy.Kill();
}

TEST(SingleCopy, ACopyUnderAnotherNameRunsBeside) {
    AppDriver first;
    first.Start();
    ASSERT_TRUE(first.WaitUntilReady(kReadyMs));
    RenamedCopy copy(L"TolvaneBeside.exe");
    AppDriver other(copy.path.wstring());
    other.Start();
    EXPECT_TRUE(other.WaitUntilReady(kReadyMs));
    EXPECT_TRUE(first.Running());
    EXPECT_NE(first.MainWindow(), other.MainWindow());
    other.Kill();
}

}  // namespace
