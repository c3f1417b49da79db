#pragma once

#include <windows.h>

// The private messages of the window layer, in one place so that no two share a number.
namespace ui {

// A threaded timer's worker hands a tick to the user-interface thread (see ThreadedTimer).
constexpr UINT kTickMessage = WM_APP + 1;

// The message our painted controls answer by drawing their own content (no background) into
// the DC in wParam at their client origin.
constexpr UINT kPaintContentMessage = WM_APP + 0x200;

// Asks a window of ours for the version of what it draws (see Window::ContentVersion); 0 from
// windows that are not ours.
constexpr UINT kContentVersionMessage = WM_APP + 0x201;

// Brings the main window to the front from the application window (see ApplicationWindow).
constexpr UINT kActivateMainMessage = WM_APP + 0x210;

}  // namespace ui
