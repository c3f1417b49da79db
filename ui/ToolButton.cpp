/*
 * Draws a flat button whose edge and caption offset follow the hover, pressed and enabled states
 * read at each paint. SetSymbolFont decides whether the caption is drawn as text or replaced by an
 * arrow made of GDI shapes.
 */
#include "ui/ToolButton.h"

#include <cmath>

#include "ui/Graphics.h"

namespace ui {

namespace {

// The clockwise circular arrow that "P" is in Wingdings 3.
void DrawRefreshArrow(HDC dc, const RECT& client, bool enabled) {
    int cx = (client.left + client.right) / 2, cy = (client.top + client.bottom) / 2;
    COLORREF color = enabled ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT);
    UniquePen pen(CreatePen(PS_SOLID, 2, color));
    UniqueBrush brush(CreateSolidBrush(color));
    ScopedSelect selectPen(dc, pen.get());
    ScopedSelect selectBrush(dc, brush.get());
    const int radius = 5;
    SetArcDirection(dc, AD_CLOCKWISE);
    // The bounding box excludes its right and bottom edges, so the extra 1 keeps the circle
    // centred on cx, cy.
    Arc(dc, cx - radius, cy - radius, cx + radius + 1, cy + radius + 1, cx - radius, cy - 2, cx + 2, cy - radius);
    // Without a pen the head is only filled; the two pixel outline would make it thicker.
    SelectObject(dc, GetStockObject(NULL_PEN));
    POINT head[3] = {{cx + 1, cy - radius - 4}, {cx + 1, cy - radius + 4}, {cx + 5, cy - radius}};
    Polygon(dc, head, 3);
}

}  // namespace

void ToolButton::Create(const std::wstring& text, Placement place, HWND parent) {
    CreateControl(L"TolvaneToolButton", text, place, parent, true, true);
}

void ToolButton::SetSymbolFont(const wchar_t* face, int characterHeight) {
    // Once this is set, PaintContent draws the arrow whatever the caption says.
    symbolMissing_ = !FontInstalled(face);
    SetFont(face, characterHeight, false, false, SYMBOL_CHARSET);
}

void ToolButton::PaintContent(HDC dc, const RECT& client) {
    bool enabled = IsWindowEnabled(Handle());
    // A press dragged off the button looks released until the pointer returns.
    bool down = Pressed() && Hovered();
    if (enabled && (Hovered() || down)) {
        RECT edge = client;
        DrawEdge(dc, &edge, down ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
    }
    RECT box = client;
    if (down) {
        OffsetRect(&box, 1, 1);
    }
    if (symbolMissing_) {
        DrawRefreshArrow(dc, box, enabled);
        return;
    }
    std::wstring text = Text();
    DrawCaption(dc, text, box, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT),
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace ui
