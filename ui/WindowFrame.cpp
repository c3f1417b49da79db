#include "ui/WindowFrame.h"

#include <windowsx.h>

#include "base/UniqueHandle.h"

namespace ui {

namespace {

void PaintBorder(HWND window) {
    WindowDc dc(window, true);
    UniqueRegion shape(CreateRectRgn(0, 0, 0, 0));
    RECT bounds;
    GetWindowRect(window, &bounds);
    if (GetWindowRgn(window, shape.get()) == ERROR) {
        SetRectRgn(shape.get(), 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top);
    }
    FrameRgn(dc.get(), shape.get(), static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1);
}

}  // namespace

void SetRoundedTopRegion(HWND window, int width, int height, int cornerSize) {
    UniqueRegion shape(CreateRoundRectRgn(0, 0, width + 1, height + 1, cornerSize, cornerSize));
    UniqueRegion squareBottom(CreateRectRgn(0, cornerSize, width, height));
    CombineRgn(shape.get(), shape.get(), squareBottom.get(), RGN_OR);
    // The window owns the region from here on.
    SetWindowRgn(window, shape.release(), FALSE);
}

std::optional<LRESULT> HandleFrameMessage(HWND window, HWND titleBar, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCALCSIZE:
            if (wParam) {
                auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
                InflateRect(&sizes->rgrc[0], -1, -1);
                return 0;
            }
            return std::nullopt;
        case WM_NCPAINT:
            PaintBorder(window);
            return 0;
        case WM_NCACTIVATE:
            PaintBorder(window);
            return TRUE;
        case WM_NCHITTEST: {
            LRESULT hit = DefWindowProcW(window, message, wParam, lParam);
            // The frame is not a sizing border. The title bar's caption lets the pointer through
            // to here: the system moves the window by it, with its snapping and keyboard move.
            if (hit == HTNOWHERE) {
                return HTNOWHERE;
            }
            RECT bar;
            GetWindowRect(titleBar, &bar);
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            return PtInRect(&bar, point) ? HTCAPTION : HTCLIENT;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace ui
