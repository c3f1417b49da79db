#include "ui/WaitPanel.h"

#include "base/UniqueHandle.h"

namespace ui {

void WaitPanel::Create(const std::wstring& caption, Placement place, HWND parent, Look look, bool visible) {
    look_ = look;
    CreateControl(L"TolvaneWaitPanel", caption, place, parent, visible, false);
}

void WaitPanel::PaintContent(HDC dc, const RECT& client) {
    UniqueGdiObject face(CreateSolidBrush(look_.face));
    FillRect(dc, &client, static_cast<HBRUSH>(face.get()));
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));

    // Outer bevel: a shadow band along the right and bottom, lighter towards the inside.
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    for (int step = 0; step < look_.outerBevelWidth; ++step) {
        int weight = 255 * (step + 1) / (look_.outerBevelWidth + 1);
        COLORREF shade = RGB((GetRValue(look_.shadow) * (255 - weight) + GetRValue(look_.face) * weight) / 255,
                             (GetGValue(look_.shadow) * (255 - weight) + GetGValue(look_.face) * weight) / 255,
                             (GetBValue(look_.shadow) * (255 - weight) + GetBValue(look_.face) * weight) / 255);
        UniqueGdiObject band(CreateSolidBrush(shade));
        RECT right{inner.right - 1, inner.top, inner.right, inner.bottom};
        RECT bottom{inner.left, inner.bottom - 1, inner.right, inner.bottom};
        FillRect(dc, &right, static_cast<HBRUSH>(band.get()));
        FillRect(dc, &bottom, static_cast<HBRUSH>(band.get()));
        RECT light{inner.left, inner.top, inner.right - 1, inner.top + 1};
        RECT lightLeft{inner.left, inner.top, inner.left + 1, inner.bottom - 1};
        FillRect(dc, &light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        FillRect(dc, &lightLeft, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        InflateRect(&inner, -1, -1);
    }
    // Inner bevel: one shadow line inside the face.
    UniqueGdiObject innerShadow(CreateSolidBrush(look_.shadow));
    RECT innerRight{inner.right - 1, inner.top, inner.right, inner.bottom};
    RECT innerBottom{inner.left, inner.bottom - 1, inner.right, inner.bottom};
    FillRect(dc, &innerRight, static_cast<HBRUSH>(innerShadow.get()));
    FillRect(dc, &innerBottom, static_cast<HBRUSH>(innerShadow.get()));

    DrawCaption(dc, Text(), client, GetSysColor(COLOR_WINDOWTEXT), DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace ui
