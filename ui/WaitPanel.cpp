/*
 * Paints the panel from the outside in: face and frame, the rings of the outer bevel, one inner
 * shadow line, and last the caption, centred on the whole client area. Create stores the look
 * before making the window, because painting reads it.
 */
#include "ui/WaitPanel.h"

#include "base/UniqueHandle.h"

namespace ui {

void WaitPanel::Create(const std::wstring& caption, Placement place, HWND parent, Look look, bool visible) {
    look_ = look;
    CreateControl(L"TolvaneWaitPanel", caption, place, parent, visible, false);
}

void WaitPanel::PaintContent(HDC dc, const RECT& client) {
    UniqueBrush face(CreateSolidBrush(look_.face));
    FillRect(dc, &client, face.get());
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));

    // Outer bevel: a shadow band along the right and bottom, lighter towards the inside.
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    for (int step = 0; step < look_.outerBevelWidth; ++step) {
        // The weight is the share of the face colour. With a width of 3 it runs 63, 127, 191, so
        // the default red goes 162, 189, 215 between the shadow's 137 and the face's 242.
        int weight = 255 * (step + 1) / (look_.outerBevelWidth + 1);
        COLORREF shade = RGB((GetRValue(look_.shadow) * (255 - weight) + GetRValue(look_.face) * weight) / 255,
                             (GetGValue(look_.shadow) * (255 - weight) + GetGValue(look_.face) * weight) / 255,
                             (GetBValue(look_.shadow) * (255 - weight) + GetBValue(look_.face) * weight) / 255);
        UniqueBrush band(CreateSolidBrush(shade));
        RECT right{inner.right - 1, inner.top, inner.right, inner.bottom};
        RECT bottom{inner.left, inner.bottom - 1, inner.right, inner.bottom};
        FillRect(dc, &right, band.get());
        FillRect(dc, &bottom, band.get());
        // The highlights stop one pixel short, leaving the top right and bottom left corners to
        // the shadow band.
        RECT light{inner.left, inner.top, inner.right - 1, inner.top + 1};
        RECT lightLeft{inner.left, inner.top, inner.left + 1, inner.bottom - 1};
        FillRect(dc, &light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        FillRect(dc, &lightLeft, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        // The next ring lies one pixel further in; after three rings inner is 4 pixels inside the
        // client edge, the frame included.
        InflateRect(&inner, -1, -1);
    }
    // Inner bevel: one shadow line inside the face.
    UniqueBrush innerShadow(CreateSolidBrush(look_.shadow));
    RECT innerRight{inner.right - 1, inner.top, inner.right, inner.bottom};
    RECT innerBottom{inner.left, inner.bottom - 1, inner.right, inner.bottom};
    FillRect(dc, &innerRight, innerShadow.get());
    FillRect(dc, &innerBottom, innerShadow.get());

    DrawCaption(dc, Text(), client, GetSysColor(COLOR_WINDOWTEXT),
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace ui
