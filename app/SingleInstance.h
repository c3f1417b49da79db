#pragma once

// One copy of the program at a time: the window brings the running copy forward, the command line
// refuses to run beside it.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/UniqueHandle.h"

// The name of the single-copy mutex: the executable's file name without folder, with only the
// letters a to z turned to upper case ("C:\x\tool.exe" gives "TOOL.EXE").
std::wstring MutexName(std::wstring_view exePath);

// A DOS path for a device path as GetProcessImageFileName gives it ("\Device\HarddiskVolume1\x"
// with "C:" mapped to "\Device\HarddiskVolume1" gives "C:\x"); nothing when no drive maps it.
std::optional<std::wstring> DosPathOfDevicePath(std::wstring_view devicePath,
                                                const std::vector<std::pair<std::wstring, std::wstring>>& drives);

// Whether a live process other than this one is a running copy of this program: its image is
// the same file as this executable, and it runs at no higher integrity level than this one.
// A process whose image or level cannot be read is no copy.
bool IsRunningCopy(DWORD processId);

// Whether the window is the main window (TForm1) of a running copy of this program.
bool IsRunningCopyWindow(HWND window);

// Whether a running copy of this program exists: one without a window too, such as a copy
// started with switches.
bool OtherCopyProcessRunning();

// The single-copy guard. Any program can create the mutex's name first, so the name only says
// that a copy may run; a copy counts once its process is checked.
class SingleInstance {
  public:
    explicit SingleInstance(const std::wstring& name);
    // True when the mutex existed before this copy asked for it. A mutex this copy may not open
    // (a copy under another account or elevation level) counts as none.
    bool AnotherCopyRunning() const { return anotherCopy_; }
    // Brings the running copy's main window to the front: restored when minimised, otherwise
    // made the foreground window. Waits a little for the window of a copy that is still
    // starting; false at once when no running copy exists, and false when its window did not
    // show: this copy then runs as if alone.
    bool ActivateRunningCopy() const;

  private:
    UniqueKernelHandle mutex_;
    bool anotherCopy_ = false;
};
