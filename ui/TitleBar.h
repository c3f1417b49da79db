#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Graphics.h"

namespace ui {

struct TitleBarSkin {
    std::shared_ptr<Bitmap> left, middle, right;    // left and right at their own widths, middle stretched
    std::shared_ptr<Bitmap> close[3], minimize[3];  // normal, pointer over, pressed
};

// The skinned title bar: pictures, the window-menu icon, a right-aligned caption ending a given
// distance from the right edge, minimise and close buttons. Over the caption it lets the pointer
// through (HTTRANSPARENT), so that the top window answers HTCAPTION there and the system moves it.
class TitleBar : public Control {
  public:
    static constexpr int kHeight = 33;
    static constexpr int kButtonSize = 19;
    static constexpr int kButtonTop = 6;

    // An item of the window menu below the standard ones; run when chosen.
    struct MenuItem {
        std::wstring text;
        bool enabled = true;
        std::function<void()> run;
    };
    // Asked each time the window menu opens, so that the items show the state of that moment.
    std::function<std::vector<MenuItem>()> MoreMenuItems;

    void Create(const std::wstring& caption, int width, HWND parent, std::shared_ptr<const TitleBarSkin> skin,
                HICON icon, int captionRightMargin);
    void SetActive(bool active);
    // Where the caption's text ends (its trailing blanks included), in title-bar pixels.
    int CaptionRight() const;
    RECT CloseButtonRect() const;
    RECT MinimizeButtonRect() const;
    RECT IconRect() const;

  protected:
    void PaintContent(HDC dc, const RECT& client) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    // Where on the bar a point lies.
    enum class HitArea { None, Icon, Minimize, Close, Caption };
    HitArea HitTest(POINT point) const;
    void ShowWindowMenu();
    HWND TopWindow() const { return GetAncestor(Handle(), GA_ROOT); }

    std::shared_ptr<const TitleBarSkin> skin_;
    HICON icon_ = nullptr;
    int captionRightMargin_ = 0;
    bool active_ = true;
    HitArea hot_ = HitArea::None;
    HitArea pressedPart_ = HitArea::None;
};

}  // namespace ui
