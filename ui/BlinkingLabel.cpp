/*
 * Blinks by a window timer: each tick flips secondPhase_, sets the wait for the new phase and asks
 * for a repaint, in which TextColor() picks the colour from that same flag.
 */
#include "ui/BlinkingLabel.h"

namespace ui {

void BlinkingLabel::Create(const std::wstring& text, Placement place, HWND parent, bool visible) {
    CreateControl(L"TolvaneBlinkingLabel", text, place, parent, visible, true);
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    SetTimer(Handle(), kBlinkTimer, firstMs_, nullptr);
}

void BlinkingLabel::SetBlink(COLORREF first, UINT firstMs, COLORREF second, UINT secondMs) {
    first_ = first;
    second_ = second;
    firstMs_ = firstMs;
    secondMs_ = secondMs;
    secondPhase_ = false;
    // Reusing the timer id replaces the running timer, so the first phase starts over with its
    // full time.
    SetTimer(Handle(), kBlinkTimer, firstMs_, nullptr);
    Invalidate();
}

void BlinkingLabel::PaintContent(HDC dc, const RECT& client) {
    // Raised text: a light edge above-left and a dark one below-right of the face.
    RECT light = client;
    OffsetRect(&light, -1, -1);
    DrawLabelText(dc, light, RGB(255, 255, 255));
    RECT dark = client;
    OffsetRect(&dark, 1, 1);
    DrawLabelText(dc, dark, RGB(96, 96, 96));
    // The face comes last so that it covers the middle of both shifted copies and leaves just
    // their edges showing.
    DrawLabelText(dc, client, TextColor());
}

LRESULT BlinkingLabel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kBlinkTimer) {
        secondPhase_ = !secondPhase_;
        // With the default times this alternates 700 ms and 900 ms, a cycle of 1600 ms.
        SetTimer(Handle(), kBlinkTimer, secondPhase_ ? secondMs_ : firstMs_, nullptr);
        if (Visible()) {
            Invalidate();
        }
        return 0;
    }
    return Label::OnMessage(message, wParam, lParam);
}

}  // namespace ui
