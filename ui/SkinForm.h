#pragma once

#include "ui/Control.h"
#include "ui/TitleBar.h"

namespace ui {

// The skinned frame filling a window: body colour, a 1-pixel border and its title bar. The
// window's controls are its children.
class SkinForm : public Control {
  public:
    struct Look {
        COLORREF body = RGB(231, 231, 231);
        COLORREF border = RGB(0, 0, 0);
    };
    void Create(const std::wstring& caption, int width, int height, HWND parent, Look look);
    TitleBar& Bar() { return titleBar_; }
    // Creates the title bar above every child made so far.
    void CreateTitleBar(std::shared_ptr<const TitleBarSkin> skin, HICON icon, int captionRightMargin);

  protected:
    void PaintContent(HDC dc, const RECT& client) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    Look look_;
    TitleBar titleBar_;
};

}  // namespace ui
