/*
 * Draws a push button from skin pictures and turns mouse, key and BM_CLICK messages into clicks.
 * PaintContent picks a picture from the state that Control tracks, stretches it with DrawNineSlice
 * and lays the caption and focus rectangle over it. OnMessage deals with focus and keys itself and
 * leaves the mouse press and release to Control::OnMessage, which calls Click().
 */
#include "ui/Button.h"

namespace ui {

// With corner 4, a 20x20 picture drawn into 100x30 keeps its 4x4 corners, while its 12x12 middle
// is stretched to 92x22. A slice without width or height is skipped by DrawPart.
void DrawNineSlice(HDC dc, const Bitmap& picture, const RECT& area, int corner) {
    int width = area.right - area.left, height = area.bottom - area.top;
    int pw = picture.Width(), ph = picture.Height();
    int xs[4] = {0, corner, pw - corner, pw};
    int ys[4] = {0, corner, ph - corner, ph};
    int dx[4] = {area.left, area.left + corner, area.left + width - corner, area.left + width};
    int dy[4] = {area.top, area.top + corner, area.top + height - corner, area.top + height};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            picture.DrawPart(dc, dx[column], dy[row], dx[column + 1] - dx[column], dy[row + 1] - dy[row], xs[column],
                             ys[row], xs[column + 1] - xs[column], ys[row + 1] - ys[row]);
        }
    }
}

void Button::Create(const std::wstring& text, Placement place, HWND parent, std::shared_ptr<const ButtonSkin> skin,
                    int id) {
    // Set before the window exists because PaintContent dereferences it; the skin itself must not
    // be null, though its pictures may be.
    skin_ = std::move(skin);
    CreateControl(L"TolvaneButton", text, place, parent, true, true, id);
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
}

void Button::PaintContent(HDC dc, const RECT& client) {
    bool enabled = IsWindowEnabled(Handle());
    bool focused = GetFocus() == Handle();
    const std::shared_ptr<Bitmap>* face = &skin_->normal;
    if (!enabled) {
        face = &skin_->disabled;
    } else if (Pressed() && Hovered()) {
        face = &skin_->pressed;
    } else if (Hovered()) {
        face = &skin_->hover;
    } else if ((focused || default_) && skin_->focused) {
        face = &skin_->focused;
    }
    // A missing picture for the chosen state gives the system's button frame; only a missing
    // focused picture falls back to the normal one.
    if (*face && **face) {
        DrawNineSlice(dc, **face, client, skin_->corner);
    } else {
        RECT edge = client;
        DrawFrameControl(dc, &edge, DFC_BUTTON, DFCS_BUTTONPUSH | (Pressed() && Hovered() ? DFCS_PUSHED : 0));
    }
    std::wstring text = Text();
    RECT box = client;
    if (Pressed() && Hovered()) {
        OffsetRect(&box, 1, 1);
    }
    DrawCaption(dc, text, box, enabled ? RGB(0, 0, 0) : RGB(161, 161, 146),
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (focused && enabled) {
        RECT focus = client;
        InflateRect(&focus, -4, -4);
        SetTextColor(dc, RGB(0, 0, 0));
        DrawFocusRect(dc, &focus);
    }
}

LRESULT Button::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_BUTTON | (default_ ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Takes the focus first, then Control captures the mouse and marks the button pressed.
            SetFocus(Handle());
            break;
        case BM_CLICK:
            if (IsWindowEnabled(Handle())) {
                Click();
            }
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            Invalidate();
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE || wParam == VK_RETURN) {
                // Bit 30 is set when the key was already down, so holding it clicks once; the
                // repeats are still swallowed.
                if (!(lParam & (1 << 30))) {
                    Click();
                }
                return 0;
            }
            break;
        default:
            break;
    }
    return Control::OnMessage(message, wParam, lParam);
}

}  // namespace ui
