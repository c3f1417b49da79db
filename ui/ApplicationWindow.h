#pragma once

#include <string>

#include "ui/Window.h"

namespace ui {

// The program's own top-level window of no size: it owns the main window and carries the
// taskbar button, whose text is the application title rather than the main window's caption.
// Minimising the program minimises it, which hides the windows it owns; restoring it shows
// them again and hands the activation on to the main window (or its modal box).
class ApplicationWindow : public Window {
  public:
    void Create(const std::wstring& title);
    void SetMainWindow(HWND main) { main_ = main; }

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void ActivateMainWindow();

    HWND main_ = nullptr;
};

}  // namespace ui
