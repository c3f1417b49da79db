#pragma once

#include "ui/Label.h"

namespace ui {

// A label in raised 3-D text that alternates between two colours, each for its own time.
class BlinkingLabel : public Label {
  public:
    void Create(const std::wstring& text, Placement place, HWND parent, bool visible = true);
    void SetBlink(COLORREF first, UINT firstMs, COLORREF second, UINT secondMs);

  protected:
    COLORREF TextColor() const override { return secondPhase_ ? second_ : first_; }
    void PaintContent(HDC dc, const RECT& client) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    static constexpr UINT_PTR kBlinkTimer = 1;
    COLORREF first_ = RGB(255, 0, 0);
    COLORREF second_ = RGB(128, 64, 64);
    UINT firstMs_ = 700;
    UINT secondMs_ = 900;
    bool secondPhase_ = false;
};

}  // namespace ui
