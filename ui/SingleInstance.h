#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/UniqueHandle.h"

namespace ui {

// The name of the single-copy mutex: the executable's file name without folder, with only the
// letters a to z turned to upper case ("C:\x\tool.exe" gives "TOOL.EXE").
std::wstring MutexName(std::wstring_view exePath);

// Whether the window is the main window of a running copy of this program: class TForm1, in a
// live process other than this one whose executable has the file name exeFileName (compared
// without regard to the case of a to z).
bool IsRunningCopyWindow(HWND window, std::wstring_view exeFileName);

// Whether a process other than this one runs an executable with the file name exeFileName
// (compared as MutexName does): a copy without a window, such as one started with switches.
bool OtherCopyProcessRunning(std::wstring_view exeFileName);

// The single-copy guard. Any program can create the mutex's name first, so the name only says
// that a copy may run; a copy counts once its main window is found and checked.
class SingleInstance {
  public:
    explicit SingleInstance(const std::wstring& name);
    // True when the mutex existed before this copy asked for it. A mutex this copy may not open
    // (a copy under another account or elevation level) counts as none.
    bool AnotherCopyRunning() const { return anotherCopy_; }
    // Brings the running copy's main window to the front: restored when minimised, otherwise
    // made the foreground window. Waits a little for a copy that is still starting; false when
    // no such window showed, and then this copy runs as if alone.
    bool ActivateRunningCopy() const;

  private:
    UniqueKernelHandle mutex_;
    bool anotherCopy_ = false;
};

}  // namespace ui
