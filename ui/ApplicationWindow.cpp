#include "ui/ApplicationWindow.h"

#include "ui/Messages.h"

namespace ui {

void ApplicationWindow::Create(const std::wstring& title) {
    int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
    CreateBound({.className = L"TolvaneApplication",
                 .style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                 .text = title,
                 .x = x,
                 .y = y});
}

void ApplicationWindow::ActivateMainWindow() {
    if (!main_ || IsIconic(Handle()) || !IsWindowVisible(main_)) {
        return;
    }
    // A modal box open over the main window takes the activation in its place.
    SetActiveWindow(GetLastActivePopup(main_));
}

LRESULT ApplicationWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFOCUS:
            // Activated through its taskbar button: the main window takes over once this ends.
            PostMessageW(Handle(), kActivateMainMessage, 0, 0);
            break;
        case kActivateMainMessage:
            if (GetFocus() == Handle()) {
                ActivateMainWindow();
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_RESTORE) {
                LRESULT result = Default(message, wParam, lParam);
                ActivateMainWindow();
                return result;
            }
            break;
        case WM_SIZE:
            // Windows hides the windows of a minimised owner and shows them again on its restore
            // by itself; Wine leaves them on the screen.
            if (wParam == SIZE_MINIMIZED) {
                ShowOwnedPopups(Handle(), FALSE);
            } else if (wParam == SIZE_RESTORED) {
                ShowOwnedPopups(Handle(), TRUE);
            }
            break;
        case WM_CLOSE:
            // "Close window" on the taskbar button closes the main window as its own close box does.
            if (main_) {
                PostMessageW(main_, WM_CLOSE, 0, 0);
            }
            return 0;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace ui
