#pragma once

#include "ui/Control.h"

namespace ui {

// A text label painted transparently over what lies below it; its text is its window text.
class Label : public Control {
  public:
    void Create(const std::wstring& text, Placement place, HWND parent, bool visible = true);
    void SetColor(COLORREF color);
    // DT_LEFT or DT_CENTER.
    void SetAlignment(UINT alignment);
    void SetWordWrap(bool wrap);

  protected:
    void PaintContent(HDC dc, const RECT& client) override;
    virtual COLORREF TextColor() const { return color_; }
    void DrawLabelText(HDC dc, const RECT& area, COLORREF color) const;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    COLORREF color_ = GetSysColor(COLOR_WINDOWTEXT);
    UINT alignment_ = DT_LEFT;
    bool wordWrap_ = false;
};

}  // namespace ui
