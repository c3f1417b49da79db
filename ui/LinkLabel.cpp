/*
 * Chooses the link's colour from where the pointer is and has been, and hands the stored address
 * to the shell on a click.
 */
#include "ui/LinkLabel.h"

#include <shellapi.h>

namespace ui {

void LinkLabel::Create(const std::wstring& text, Placement place, HWND parent, bool visible) {
    CreateControl(L"TolvaneLinkLabel", text, place, parent, visible, true);
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
}

COLORREF LinkLabel::TextColor() const {
    if (Hovered()) {
        return hover_;
    }
    // Until SetVisitedColor is called, a link passed over returns to its normal colour.
    return hasVisitedColor_ && passedOver_ ? visited_ : normal_;
}

void LinkLabel::OnHoverChanged() {
    if (!Hovered()) {
        passedOver_ = true;
    }
    Invalidate();
}

void LinkLabel::Click() {
    // An address that is empty or all spaces returns early, before both the shell and
    // Label::Click.
    size_t first = url_.find_first_not_of(L' ');
    if (first == std::wstring::npos) {
        return;
    }
    size_t last = url_.find_last_not_of(L' ');
    std::wstring trimmed = url_.substr(first, last - first + 1);
    // The shell's answer is not reported: a link that cannot open simply does nothing.
    ShellExecuteW(nullptr, L"open", trimmed.c_str(), nullptr, nullptr, SW_SHOW);
    Label::Click();
}

}  // namespace ui
