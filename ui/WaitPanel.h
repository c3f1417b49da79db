#pragma once

#include "ui/Control.h"

namespace ui {

// A panel with a centred caption, a face colour and shadow bevels; other controls can live in it.
class WaitPanel : public Control {
  public:
    struct Look {
        COLORREF face = RGB(242, 242, 242);
        COLORREF shadow = RGB(137, 135, 122);
        int outerBevelWidth = 3;
    };
    void Create(const std::wstring& caption, Placement place, HWND parent, Look look, bool visible);

  protected:
    void PaintContent(HDC dc, const RECT& client) override;

  private:
    Look look_;
};

}  // namespace ui
