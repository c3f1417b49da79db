#pragma once

#include <windows.h>

#include <optional>

namespace ui {

// The skinned main window's own frame: one black pixel around the client area along the
// window's region, no sizing border, and a title bar that moves the window.

// Shapes the window width x height with the top corners rounded by an ellipse of cornerSize
// pixels and the bottom ones square; the window owns the region.
void SetRoundedTopRegion(HWND window, int width, int height, int cornerSize);

// The frame's answer to WM_NCCALCSIZE, WM_NCPAINT, WM_NCACTIVATE and WM_NCHITTEST (the pointer
// over titleBar is over the caption); nothing for other messages, which the window handles.
std::optional<LRESULT> HandleFrameMessage(HWND window, HWND titleBar, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ui
