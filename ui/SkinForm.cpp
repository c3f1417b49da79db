/*
 * Fills the form with its body colour and, once a title bar exists, makes pointer hits over that
 * bar fall through to the window beneath.
 */
#include "ui/SkinForm.h"

#include <windowsx.h>

namespace ui {

void SkinForm::Create(const std::wstring& caption, int width, int height, HWND parent, Look look) {
    look_ = look;
    CreateControl(L"TolvaneSkinForm", caption, {0, 0, width, height}, parent, true, false);
}

void SkinForm::CreateTitleBar(std::shared_ptr<const TitleBarSkin> skin, HICON icon, int captionRightMargin) {
    // The bar takes the client width of this moment, so Create must have made the window first.
    RECT client;
    GetClientRect(Handle(), &client);
    titleBar_.Create(Text(), client.right, Handle(), std::move(skin), icon, captionRightMargin);
    SetWindowPos(titleBar_.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT SkinForm::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The title bar's caption lets the pointer through to the top window, which moves by it.
    if (message == WM_NCHITTEST && titleBar_.Handle()) {
        RECT bar;
        GetWindowRect(titleBar_.Handle(), &bar);
        // Hit-test points are signed screen coordinates: left of the primary monitor x may be
        // -100, which LOWORD would read as 65436.
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (PtInRect(&bar, point)) {
            return HTTRANSPARENT;
        }
    }
    return Control::OnMessage(message, wParam, lParam);
}

void SkinForm::PaintContent(HDC dc, const RECT& client) {
    UniqueBrush body(CreateSolidBrush(look_.body));
    FillRect(dc, &client, body.get());
}

}  // namespace ui
