#pragma once

#include "ui/Label.h"

namespace ui {

// A web link: its own colour, another while the pointer is over it, optionally a third once
// the pointer has passed over it; a click opens the address in the default browser.
class LinkLabel : public Label {
  public:
    void Create(const std::wstring& text, Placement place, HWND parent, bool visible = true);
    void SetUrl(std::wstring url) { url_ = std::move(url); }
    void SetColors(COLORREF normal, COLORREF hover) {
        normal_ = normal;
        hover_ = hover;
        Invalidate();
    }
    // The colour used after the pointer has been over the link and left it.
    void SetVisitedColor(COLORREF visited) {
        visited_ = visited;
        hasVisitedColor_ = true;
    }

  protected:
    COLORREF TextColor() const override;
    void OnHoverChanged() override;
    void Click() override;

  private:
    std::wstring url_;
    COLORREF normal_ = RGB(0, 0, 255);
    COLORREF hover_ = RGB(128, 64, 0);
    COLORREF visited_ = RGB(0, 0, 255);
    bool hasVisitedColor_ = false;
    bool passedOver_ = false;
};

}  // namespace ui
