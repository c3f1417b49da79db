/*
 * Drives another program from outside: it starts the program or takes hold of a running one, finds
 * its windows and controls, presses buttons, moves the real pointer, reads dialogs and saves
 * pictures of the screen. Start and Attach set both the process and the main window that the other
 * methods work on; Launch sets just the process, and WaitForMainWindow can then find the window.
 * Conditions are polled by WaitFor up to a scaled deadline, and texts are requested with a time
 * limit, so a busy program cannot hang the caller. Waits report failure through their result,
 * while a missing control or a failed start throws DriverError.
 */
#include "tests/driver/AppDriver.h"

#include <cstdio>
#include <thread>

#include "base/Text.h"
#include "ui/Graphics.h"

namespace driver {

namespace {

constexpr wchar_t kNameProperty[] = L"TolvaneName";
constexpr int kPollMs = 15;
// A sent message to a busy thread gives up after this long and falls back to the kept text.
constexpr UINT kSendTimeoutMs = 1000;

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

DWORD ProcessOf(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

// Carries the filter into the EnumWindows callback and the matches out of it. A process id of 0
// matches the windows of any process, which Attach relies on.
struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK AddWindowOfProcess(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    if (search->processId == 0 || ProcessOf(window) == search->processId) {
        search->found.push_back(window);
    }
    return TRUE;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
    WindowSearch search{processId, {}};
    EnumWindows(AddWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// EnumChildWindows also visits the children of children, so controls nested in panels are
// included.
std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, AddWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Drops the ampersand that marks an access key and keeps the character after it: "&Yes" gives
// "Yes" and "A && B" gives "A & B". An ampersand at the very end has nothing to mark and stays.
std::wstring WithoutAccelerators(const std::wstring& text) {
    std::wstring plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size()) {
            ++i;
        }
        plain += text[i];
    }
    return plain;
}

// Top-level windows of a process that are never its dialogs.
bool IsHelperWindow(const std::wstring& className) {
    // The last class is that of popup menus. An open menu or tooltip is a visible top-level window
    // too and would otherwise be taken for a dialog.
    for (const wchar_t* helper : {L"tooltips_class32", L"ComboLBox", L"IME", L"#32768"}) {
        if (_wcsicmp(className.c_str(), helper) == 0) {
            return true;
        }
    }
    return false;
}

// Does not return. Callers count on that, for example Control, which uses its result right after
// the check.
void Fail(const std::wstring& what) {
    throw DriverError(ToUtf8(what));
}

}  // namespace

// Lets a slow machine stretch the waits: a value of 3 turns 10000 ms into 30000. Whole numbers
// from 1 to 20 count; anything else, such as 0, 21, 03 or 3x, gives the factor 1.
int ScaledWait(int timeoutMs) {
    wchar_t value[8] = {};
    DWORD length = GetEnvironmentVariableW(L"TOLVANE_WAIT_SCALE", value, 8);
    int scale = length > 0 && length < 8 ? _wtoi(value) : 1;
    // Turning the number back into text and comparing catches what _wtoi lets through, such as
    // trailing letters or leading zeros.
    if (scale < 1 || scale > 20 || std::to_wstring(scale) != value) {
        scale = 1;
    }
    return timeoutMs * scale;
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// An exception thrown by the condition passes through to the caller.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledWait(timeoutMs));
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// InternalGetWindowText reads the text that the system keeps for the window and sends no message,
// so it works while the owner's thread is blocked. Longer texts are cut at 1023 characters.
std::wstring KeptText(HWND window) {
    wchar_t kept[1024] = {};
    InternalGetWindowText(window, kept, 1024);
    return kept;
}

std::wstring WindowText(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) {
        // The owner is busy (a handler blocks its thread).
        return KeptText(window);
    }
    // One character more than the length, since WM_GETTEXT counts the closing null in the buffer
    // size.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &copied)) {
        return {};
    }
    // The text can change between the two messages; the smaller of the two lengths drops the
    // closing null and any unfilled rest.
    text.resize(std::min<size_t>(copied, length));
    return text;
}

// The window property holds a global atom, which other processes can turn back into its string. A
// window without the property gives an empty name.
std::wstring ControlName(HWND window) {
    auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(window, kNameProperty)));
    if (atom == 0) {
        return {};
    }
    wchar_t name[256] = {};
    UINT length = GlobalGetAtomNameW(atom, name, 256);
    return std::wstring(name, length);
}

std::vector<std::wstring> ComboItems(HWND combo) {
    std::vector<std::wstring> items;
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &count) ||
        static_cast<LRESULT>(count) == CB_ERR) {
        return items;
    }
    for (WPARAM i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length);
        // An item that cannot be read becomes an empty string instead of being left out, so that
        // positions in the result still match those in the list.
        if (static_cast<LRESULT>(length) == CB_ERR) {
            length = 0;
        }
        std::wstring item(length + 1, L'\0');
        DWORD_PTR copied = 0;
        SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()), SMTO_ABORTIFHUNG,
                            kSendTimeoutMs, &copied);
        item.resize(static_cast<LRESULT>(copied) == CB_ERR ? 0 : std::min<size_t>(copied, length));
        items.push_back(item);
    }
    return items;
}

ControlInfo ReadControl(HWND control, HWND origin) {
    ControlInfo info;
    info.window = control;
    info.id = GetDlgCtrlID(control);
    info.className = ClassOf(control);
    info.name = ControlName(control);
    info.text = WindowText(control);
    if (_wcsicmp(info.className.c_str(), L"ComboBox") == 0) {
        info.items = ComboItems(control);
    }
    GetWindowRect(control, &info.rect);
    // Turns screen coordinates into client coordinates of origin. The count of 2 treats the
    // rectangle as its two corner points.
    MapWindowPoints(nullptr, origin, reinterpret_cast<POINT*>(&info.rect), 2);
    info.visible = IsWindowVisible(control) != FALSE;
    info.enabled = IsWindowEnabled(control) != FALSE;
    return info;
}

// The folder of the running test program, with its closing backslash, so that a file name can be
// appended directly.
std::wstring ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

std::wstring DefaultAppPath() {
    std::wstring folder = ExeFolder();
    while (folder.size() > 3) {
        std::wstring candidate = folder + L"Tolvane.exe";
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return candidate;
        }
        folder.pop_back();
        folder.erase(folder.find_last_of(L'\\') + 1);
    }
    return L"C:\\build\\Tolvane.exe";
}

// Returns an empty vector if the bitmap cannot be made or the copy fails, so callers should check
// the size before they index it.
std::vector<uint32_t> ScreenPixels(const RECT& area) {
    int width = area.right - area.left, height = area.bottom - area.top;
    ui::Bitmap bitmap(width, height);
    HDC screen = GetDC(nullptr);
    UniqueMemoryDc memory(CreateCompatibleDC(screen));
    std::vector<uint32_t> pixels;
    if (bitmap && memory) {
        ScopedSelect select(memory.get(), bitmap.Handle());
        if (BitBlt(memory.get(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
            // GDI may hold drawing calls back in a batch; the flush makes sure that the copy is
            // done before the pixels are read directly.
            GdiFlush();
            pixels.assign(bitmap.Pixels(), bitmap.Pixels() + static_cast<size_t>(width) * height);
            for (uint32_t& pixel : pixels) {
                // Clears the top byte, which carries no color after a screen copy, so that equal
                // colors compare as equal numbers.
                pixel &= 0xFFFFFF;
            }
        }
    }
    ReleaseDC(nullptr, screen);
    return pixels;
}

RECT ScreenRect() {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void SaveScreenshot(const std::wstring& path, const RECT& area) {
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        Fail(L"empty screenshot area");
    }
    HDC screen = GetDC(nullptr);
    UniqueMemoryDc memory(CreateCompatibleDC(screen));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    bool copied = false;
    if (bitmap && memory) {
        ScopedSelect select(memory.get(), bitmap.get());
        copied = BitBlt(memory.get(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
        GdiFlush();
    }
    // Released before the failure check, because Fail throws and the screen's device context has
    // no owner object to free it.
    ReleaseDC(nullptr, screen);
    if (!copied) {
        Fail(L"BitBlt from the screen failed");
    }
    // BMP rows are padded to a multiple of 4 bytes. For a width of 5, 15 + 3 = 18 is rounded down
    // to 16.
    DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    DWORD imageSize = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + imageSize;
    info.bmiHeader.biSizeImage = imageSize;

    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Fail(L"cannot create " + path);
    }
    DWORD written = 0;
    // The order of the writes is the layout of the file, and the chain stops at the first one that
    // fails.
    bool ok = WriteFile(file.get(), &header, sizeof header, &written, nullptr) &&
              WriteFile(file.get(), &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
              WriteFile(file.get(), bits, imageSize, &written, nullptr);
    if (!ok) {
        Fail(L"cannot write " + path);
    }
}

AppDriver::AppDriver(std::wstring appPath, std::wstring mainClass)
    : appPath_(std::move(appPath)), mainClass_(std::move(mainClass)) {}

// Ends the program together with whatever it started in the job. The wait lets the process be gone
// before a following test begins. Without a job, as after Attach on a new driver or a start with
// keepAfterExit, the program is left running.
AppDriver::~AppDriver() {
    if (job_) {
        TerminateJobObject(job_.get(), 1);
        if (process_) {
            WaitForSingleObject(process_.get(), 5000);
        }
    }
}

void AppDriver::StartProcess(const std::wstring& arguments, bool keepAfterExit) {
    main_ = nullptr;
    if (!keepAfterExit) {
        // Replacing the job closes the previous one, and its kill-on-close limit then ends what
        // still ran in it. The same limit cleans up if the test program itself dies.
        job_.reset(CreateJobObjectW(nullptr, nullptr));
        if (!job_) {
            Fail(L"CreateJobObject failed");
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            Fail(L"SetInformationJobObject failed");
        }
    }
    // Quoted because the path may contain spaces. CreateProcessW may write into this buffer, so it
    // has to be a string that can be changed.
    std::wstring commandLine = L"\"" + appPath_ + L"\"";
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    // The program starts with its own folder as the current one. For a path without a backslash,
    // npos + 1 is 0, so folder is empty and the test's current folder is inherited.
    std::wstring folder = appPath_.substr(0, appPath_.find_last_of(L'\\') + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    auto create = [&] {
        return CreateProcessW(appPath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup, &started);
    };
    bool created = create();
    // Wine, now and then: the new process died in Wine's own start, before any of its code ran.
    if (!created && GetLastError() == ERROR_INTERNAL_ERROR) {
        fwprintf(stderr, L"driver: Wine's start of %ls failed (error %d); starting it once more\n", appPath_.c_str(),
                 ERROR_INTERNAL_ERROR);
        created = create();
    }
    if (!created) {
        Fail(L"cannot start " + appPath_ + L" (error " + std::to_wstring(GetLastError()) + L")");
    }
    process_.reset(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    processId_ = started.dwProcessId;
    if (job_ && !AssignProcessToJobObject(job_.get(), process_.get())) {
        // The process is still suspended and belongs to no job, so nothing else would end it.
        TerminateProcess(process_.get(), 1);
        Fail(L"AssignProcessToJobObject failed");
    }
    ResumeThread(thread.get());
}

// Returns as soon as the process runs and does not wait for a window, which suits runs that show
// none.
void AppDriver::Launch(const std::wstring& arguments, bool keepAfterExit) {
    StartProcess(arguments, keepAfterExit);
}

void AppDriver::Start(const std::wstring& arguments, int timeoutMs, bool keepAfterExit) {
    StartProcess(arguments, keepAfterExit);
    if (!WaitForMainWindow(timeoutMs)) {
        // The message gives the scaled time and tells a program that ended from one that merely
        // showed no window.
        Fail(L"no visible " + mainClass_ + L" window of " + appPath_ + L" within " +
             std::to_wstring(ScaledWait(timeoutMs)) + L" ms" + (Running() ? L"" : L" (the process ended)"));
    }
}

void AppDriver::Attach(int timeoutMs) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            // Passing 0 searches the windows of all processes, because the program was started by
            // someone else and its id is not known yet.
            for (HWND window : TopLevelWindowsOf(0)) {
                if (ClassOf(window) == mainClass_ && IsWindowVisible(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    if (!found) {
        Fail(L"no visible " + mainClass_ + L" window to attach to");
    }
    processId_ = ProcessOf(found);
    // The rights are those that waiting, reading the exit code and Kill need. If the process
    // cannot be opened the handle stays empty, and Running then reports false although the window
    // was found.
    process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId_));
    main_ = found;
}

HWND AppDriver::FindMainWindow() const {
    for (HWND window : TopLevelWindowsOf(processId_)) {
        if (ClassOf(window) == mainClass_ && IsWindowVisible(window)) {
            return window;
        }
    }
    return nullptr;
}

bool AppDriver::WaitForMainWindow(int timeoutMs) {
    return WaitFor(
        [&] {
            // Written on each try, so after a timeout main_ is null and methods such as Controls
            // throw instead of using an old window.
            main_ = FindMainWindow();
            return main_ != nullptr;
        },
        timeoutMs);
}

bool AppDriver::Running() const {
    // A process handle is signaled once the process has ended, so a zero wait that times out means
    // that it still runs.
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// An empty result means that the process is still running after the wait, or that there is none;
// otherwise it is the exit code.
std::optional<DWORD> AppDriver::WaitForExit(int timeoutMs) const {
    if (!process_ || WaitForSingleObject(process_.get(), static_cast<DWORD>(ScaledWait(timeoutMs))) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

// Asks the window to close, as its close button would. The program may answer with a box instead
// and stay open, which shows as an empty result.
std::optional<DWORD> AppDriver::Close(int timeoutMs) {
    if (main_) {
        PostMessageW(main_, WM_CLOSE, 0, 0);
    }
    return WaitForExit(timeoutMs);
}

// TerminateProcess returns before the process is really gone, hence the wait. The program gets no
// chance to save or clean up.
void AppDriver::Kill() {
    if (process_) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

std::vector<HWND> AppDriver::TopLevelWindows() const {
    return TopLevelWindowsOf(processId_);
}

HWND AppDriver::TopLevelOfClass(const std::wstring& className, bool visibleOnly) const {
    for (HWND window : TopLevelWindows()) {
        if ((!visibleOnly || IsWindowVisible(window)) && ClassOf(window) == className) {
            return window;
        }
    }
    return nullptr;
}

std::vector<ControlInfo> AppDriver::Controls() const {
    if (!main_) {
        Fail(L"no main window");
    }
    std::vector<ControlInfo> controls;
    for (HWND child : Descendants(main_)) {
        controls.push_back(ReadControl(child, main_));
    }
    return controls;
}

// Names are tried on all controls before any text, so a control that happens to read like another
// one's name cannot win. The text search sends messages to the controls in turn and can be slow
// while the program is busy.
std::optional<ControlInfo> AppDriver::Find(const std::wstring& nameOrText) const {
    if (!main_) {
        Fail(L"no main window");
    }
    std::vector<HWND> children = Descendants(main_);
    for (HWND child : children) {
        if (ControlName(child) == nameOrText) {
            return ReadControl(child, main_);
        }
    }
    for (HWND child : children) {
        if (WindowText(child) == nameOrText) {
            return ReadControl(child, main_);
        }
    }
    return std::nullopt;
}

// An enabled repair button is the sign that the program can take clicks. Control throws if the
// button does not exist, so the main window must have its controls by then.
bool AppDriver::Ready() const {
    return Control(L"suiButton4").enabled;
}

bool AppDriver::WaitUntilReady(int timeoutMs) const {
    return WaitFor([this] { return Ready(); }, timeoutMs);
}

ControlInfo AppDriver::Control(const std::wstring& nameOrText) const {
    std::optional<ControlInfo> found = Find(nameOrText);
    if (!found) {
        Fail(L"no control named or reading \"" + nameOrText + L"\"");
    }
    return *found;
}

RECT AppDriver::ClientRectOnScreen() const {
    RECT client{};
    GetClientRect(main_, &client);
    MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

// Uses real mouse input at the control's center, so the window has to be in front and uncovered
// there; PostClick has no such need.
void AppDriver::Click(const std::wstring& nameOrText) {
    ControlInfo control = Control(nameOrText);
    RECT screen = control.rect;
    MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&screen), 2);
    SetForegroundWindow(main_);
    ClickAt(POINT{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2});
}

// A child has an update region of its own, so a window with nothing to paint may still have
// children waiting. Passing FALSE leaves the background alone.
bool TreeHasUpdate(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) {
        return true;
    }
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (TreeHasUpdate(child)) {
            return true;
        }
    }
    return false;
}

void MovePointerTo(POINT point) {
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move{};
    move.type = INPUT_MOUSE;
    // Absolute mouse input runs from 0 to 65535 across the screen, and adding half the width
    // guards the division against rounding down. On a screen 1024 wide, x = 1023 gives 65535 and x
    // = 512 gives 32800.
    move.mi.dx = static_cast<LONG>((point.x * 65535LL + width / 2) / (width - 1));
    move.mi.dy = static_cast<LONG>((point.y * 65535LL + height / 2) / (height - 1));
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &move, sizeof move);
    // Input is handled after SendInput returns, so a click sent at once could land at the old
    // place. If the pointer does not arrive in time, the function returns all the same.
    WaitFor(
        [&] {
            POINT at{};
            GetCursorPos(&at);
            return at.x == point.x && at.y == point.y;
        },
        1000);
}

namespace {

// Acts wherever the pointer is, so callers move it first.
void PressLeftButton(bool down) {
    INPUT press{};
    press.type = INPUT_MOUSE;
    press.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &press, sizeof press);
}

}  // namespace

void AppDriver::ClickAt(POINT point) {
    MovePointerTo(point);
    PressLeftButton(true);
    PressLeftButton(false);
}

void AppDriver::DragFromTo(POINT from, POINT to) {
    MovePointerTo(from);
    PressLeftButton(true);
    Sleep(50);
    const int steps = 5;
    for (int step = 1; step <= steps; ++step) {
        // Multiplying before dividing makes the last step land exactly on the target: from 10 to
        // 110 the stops are 30, 50, 70, 90 and 110. The pauses let the program see the moves one
        // by one, since Windows merges those still waiting.
        MovePointerTo({from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps});
        Sleep(20);
    }
    PressLeftButton(false);
}

// Posted, not sent: a handler that opens a modal box would hold a sent message until that box was
// closed, and the test could never answer it.
void AppDriver::PostClick(const std::wstring& nameOrText) {
    PostMessageW(Control(nameOrText).window, BM_CLICK, 0, 0);
}

std::optional<DialogInfo> AppDriver::WaitForDialog(int timeoutMs) const {
    HWND found = nullptr;
    // The window that owns the main window carries the taskbar button; it is no dialog.
    HWND owner = main_ ? GetWindow(main_, GW_OWNER) : nullptr;
    WaitFor(
        [&] {
            for (HWND window : TopLevelWindowsOf(processId_)) {
                std::wstring className = ClassOf(window);
                if (window != main_ && window != owner && IsWindowVisible(window) && className != mainClass_ &&
                    !IsHelperWindow(className)) {
                    // A window of another class is remembered but the pass goes on, so a standard
                    // dialog (#32770) wins if both are open.
                    found = window;
                    if (className == L"#32770") {
                        return true;
                    }
                }
            }
            return found != nullptr;
        },
        timeoutMs);
    if (!found) {
        return std::nullopt;
    }
    DialogInfo dialog;
    dialog.window = found;
    dialog.className = ClassOf(found);
    dialog.caption = WindowText(found);
    std::wstring statics;
    for (HWND child : Descendants(found)) {
        ControlInfo control = ReadControl(child, found);
        // The message text of a message box is the static control with this id; an icon is a
        // static too, so the class alone would not tell them apart.
        if (control.id == 0xFFFF && _wcsicmp(control.className.c_str(), L"Static") == 0) {
            dialog.text = control.text;
        }
        if (_wcsicmp(control.className.c_str(), L"Button") != 0 && !control.text.empty()) {
            statics += (statics.empty() ? L"" : L"\n") + control.text;
        }
        dialog.controls.push_back(std::move(control));
    }
    // Other dialogs have no such control, so the texts of everything but the buttons stand in for
    // it, one per line.
    if (dialog.text.empty()) {
        dialog.text = statics;
    }
    return dialog;
}

// Works on the controls recorded when the dialog was read. The press is posted, so callers wait
// for the box to disappear.
void AppDriver::PressDialogButton(const DialogInfo& dialog, int id) {
    for (const ControlInfo& control : dialog.controls) {
        if (control.id == id && _wcsicmp(control.className.c_str(), L"Button") == 0) {
            PostMessageW(control.window, BM_CLICK, 0, 0);
            return;
        }
    }
    Fail(L"the dialog \"" + dialog.caption + L"\" has no button with id " + std::to_wstring(id));
}

void AppDriver::PressDialogButton(const DialogInfo& dialog, const std::wstring& buttonText) {
    for (const ControlInfo& control : dialog.controls) {
        // Both sides lose their access-key marks, so "Yes" finds a button labeled "&Yes".
        if (WithoutAccelerators(control.text) == WithoutAccelerators(buttonText) &&
            _wcsicmp(control.className.c_str(), L"Button") == 0) {
            PostMessageW(control.window, BM_CLICK, 0, 0);
            return;
        }
    }
    Fail(L"the dialog \"" + dialog.caption + L"\" has no button \"" + buttonText + L"\"");
}

// Copies the screen area that the window covers, so anything lying over it is in the picture as
// well.
void AppDriver::SaveWindowShot(const std::wstring& path) const {
    RECT area{};
    GetWindowRect(main_, &area);
    SaveScreenshot(path, area);
}

void AppDriver::SaveScreenShot(const std::wstring& path) const {
    SaveScreenshot(path, ScreenRect());
}

}  // namespace driver
