/*
 * Draws a text in a window class of its own: the setters store a value and invalidate, and
 * PaintContent asks the virtual TextColor at each paint, so a derived class can change the colour
 * by its state.
 */
#include "ui/Label.h"

#include "ui/Application.h"

namespace ui {

void Label::Create(const std::wstring& text, Placement place, HWND parent, bool visible) {
    CreateControl(L"TolvaneLabel", text, place, parent, visible, true);
}

void Label::SetColor(COLORREF color) {
    color_ = color;
    Invalidate();
}

void Label::SetAlignment(UINT alignment) {
    alignment_ = alignment;
    Invalidate();
}

void Label::SetWordWrap(bool wrap) {
    wordWrap_ = wrap;
    Invalidate();
}

void Label::DrawLabelText(HDC dc, const RECT& area, COLORREF color) const {
    std::wstring text = Text();
    // DT_NOPREFIX shows an ampersand as it stands; without it the character would vanish and
    // underline the next one.
    DrawCaption(dc, text, area, color, alignment_ | DT_NOPREFIX | DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : 0));
}

void Label::PaintContent(HDC dc, const RECT& client) {
    DrawLabelText(dc, client, TextColor());
}

LRESULT Label::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Labels take no focus and pass no key; the click is all they react to.
    if (message == WM_GETDLGCODE) {
        return DLGC_STATIC;
    }
    return Control::OnMessage(message, wParam, lParam);
}

}  // namespace ui
