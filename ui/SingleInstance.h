#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/UniqueHandle.h"

namespace ui {

// The name of the single-copy mutex: the executable's file name without folder, with only the
// letters a to z turned to upper case ("C:\x\tool.exe" gives "TOOL.EXE").
std::wstring MutexName(std::wstring_view exePath);

// The single-copy guard. The first copy holds the named mutex and publishes its main window in
// shared memory of the same name, so that a later copy finds exactly that window.
class SingleInstance {
  public:
    explicit SingleInstance(const std::wstring& name);
    // True when the mutex existed before this copy asked for it.
    bool AnotherCopyRunning() const { return anotherCopy_; }
    void PublishWindow(HWND window);
    // Brings the running copy's main window to the front: restored when minimised, otherwise
    // made the foreground window. Waits a little for a copy that is still starting.
    void ActivateRunningCopy() const;

  private:
    std::wstring name_;
    UniqueKernelHandle mutex_;
    UniqueKernelHandle sharedWindow_;
    bool anotherCopy_ = false;
};

}  // namespace ui
