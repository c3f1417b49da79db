#pragma once

// Drives a real window program from outside, as a user would: starts it, finds its main window,
// reads its controls, clicks them, answers its message boxes and takes screenshots.
//
// Control names: the program under test gives each child control its layout name
// ("suiButton4") as a window property named "TolvaneName" holding a global atom of the name:
//     SetPropW(child, L"TolvaneName", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(GlobalAddAtomW(name))));
// and removes it (RemovePropW, GlobalDeleteAtom) when the child is destroyed.
//
// Texts of another process are read with sent W messages (GetWindowText does not cross
// processes); while the program's thread is busy, the text the system keeps for the window is used.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"

namespace driver {

// A failed driver operation (no window, no such control, a start that failed).
class DriverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ControlInfo {
    HWND window = nullptr;
    int id = 0;
    std::wstring className;
    std::wstring name;  // the "TolvaneName" property, empty when the control has none
    std::wstring text;
    std::vector<std::wstring> items;  // a combo box's list
    RECT rect{};                      // relative to the main window's client area
    bool visible = false;             // the control and all its parents are visible
    bool enabled = false;

    int Left() const { return rect.left; }
    int Top() const { return rect.top; }
    int Width() const { return rect.right - rect.left; }
    int Height() const { return rect.bottom - rect.top; }
};

struct DialogInfo {
    HWND window = nullptr;
    std::wstring className;
    std::wstring caption;
    std::wstring text;  // a standard box's message (static id 65535), else every static's text, one a line
    std::vector<ControlInfo> controls;  // every child, positions relative to the dialog's client area
};

// Polls the condition every few milliseconds until it holds or the time is up; true when it held.
// Every wait of the driver lasts ScaledWait of the time it is given.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// The time times TOLVANE_WAIT_SCALE (a whole number from 1 to 20; 1 when unset or anything else):
// in an emulated machine the program needs several times as long as here to show its windows.
int ScaledWait(int timeoutMs);

// The text of a window of any process (sent WM_GETTEXT, W form).
std::wstring WindowText(HWND window);
// The text the system keeps for a window: read without a message, so also while the program's
// thread is busy in a handler.
std::wstring KeptText(HWND window);
// The name a control carries in its "TolvaneName" property; empty when none.
std::wstring ControlName(HWND window);
// The items of a combo box of any process (CB_GETLBTEXT, W form).
std::vector<std::wstring> ComboItems(HWND combo);

// The folder of the running exe, with its trailing backslash.
std::wstring ExeFolder();
// Tolvane.exe of the build this exe belongs to: the first folder upwards from this exe's that holds it.
std::wstring DefaultAppPath();

// Saves a screen area as a 24-bit BMP file. Throws DriverError on failure.
void SaveScreenshot(const std::wstring& path, const RECT& screenArea);
// The whole primary screen.
RECT ScreenRect();
// The screen's pixels in an area, 0x00RRGGBB, top row first; empty when the screen cannot be read.
std::vector<uint32_t> ScreenPixels(const RECT& area);
// Whether the window or any window below it has a part left to paint (of any process).
bool TreeHasUpdate(HWND window);
// Moves the pointer with absolute input and waits until it is there.
void MovePointerTo(POINT screenPoint);

// One started (or found) copy of a program and its main window.
class AppDriver {
  public:
    // appPath: the exe to start; mainClass: its main window's class.
    explicit AppDriver(std::wstring appPath = DefaultAppPath(), std::wstring mainClass = L"TForm1");
    ~AppDriver();
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    // Starts the program in a job that kills it when the job's last handle closes (also when this
    // process dies), then waits for its visible main window. keepAfterExit starts it outside such a job.
    // Throws DriverError when the start fails or no window shows in time.
    void Start(const std::wstring& arguments = L"", int timeoutMs = 20000, bool keepAfterExit = false);
    // Starts the program and returns without waiting for a window (for copies that may end at once).
    void Launch(const std::wstring& arguments = L"", bool keepAfterExit = false);
    // Takes the first visible main window of the class on the desktop and its process.
    void Attach(int timeoutMs = 0);
    // Waits for the visible main window of this process; false when none showed in time.
    bool WaitForMainWindow(int timeoutMs);

    DWORD ProcessId() const { return processId_; }
    HANDLE Process() const { return process_.get(); }
    HWND MainWindow() const { return main_; }
    bool Running() const;
    // Waits for the process to end; its exit code, or nothing when it still runs.
    std::optional<DWORD> WaitForExit(int timeoutMs) const;
    // Asks the main window to close (posted WM_CLOSE) and waits for the process to end.
    std::optional<DWORD> Close(int timeoutMs = 10000);
    // Ends the process at once.
    void Kill();

    // Whether Tolvane's start-up is over: its action buttons enabled ("suiButton4").
    bool Ready() const;
    // Waits until Ready; false when the start-up did not end in time.
    bool WaitUntilReady(int timeoutMs = 30000) const;

    // Every top-level window of the process (visible or not).
    std::vector<HWND> TopLevelWindows() const;
    // The first top-level window of the process of that class, a visible one when visibleOnly;
    // nullptr when none.
    HWND TopLevelOfClass(const std::wstring& className, bool visibleOnly) const;

    // Every descendant of the main window, in the system's order.
    std::vector<ControlInfo> Controls() const;
    // The control with this layout name, else the first with this exact text.
    std::optional<ControlInfo> Find(const std::wstring& nameOrText) const;
    // Like Find; throws DriverError when there is no such control.
    ControlInfo Control(const std::wstring& nameOrText) const;
    // The main window's client area on the screen.
    RECT ClientRectOnScreen() const;

    // A user's left click at the control's centre: brings the window to the front, moves the
    // mouse there with absolute input, presses and releases.
    void Click(const std::wstring& nameOrText);
    void ClickAt(POINT screenPoint);
    // A user's drag with the left button: pressed at from, moved in steps to to, released there.
    void DragFromTo(POINT from, POINT to);
    // Posts BM_CLICK: returns at once, also when the click opens a modal box.
    void PostClick(const std::wstring& nameOrText);

    // A visible dialog of the process: a standard box (#32770) or any other visible top-level
    // window that is neither the main window nor its owner. Nothing when none shows in time.
    std::optional<DialogInfo> WaitForDialog(int timeoutMs) const;
    std::optional<DialogInfo> FindDialog() const { return WaitForDialog(0); }
    // Presses a dialog's button by its id (IDOK) with a posted BM_CLICK. Throws when it has none.
    void PressDialogButton(const DialogInfo& dialog, int id);
    // Presses the button whose text, without '&', equals buttonText.
    void PressDialogButton(const DialogInfo& dialog, const std::wstring& buttonText);

    // A screenshot of the main window (its full window rectangle) or of the whole screen.
    void SaveWindowShot(const std::wstring& path) const;
    void SaveScreenShot(const std::wstring& path) const;

  private:
    void StartProcess(const std::wstring& arguments, bool keepAfterExit);
    HWND FindMainWindow() const;

    std::wstring appPath_;
    std::wstring mainClass_;
    UniqueKernelHandle job_;
    UniqueKernelHandle process_;
    DWORD processId_ = 0;
    HWND main_ = nullptr;
};

// Reads one child control; positions relative to the client area of origin.
ControlInfo ReadControl(HWND control, HWND origin);

}  // namespace driver
