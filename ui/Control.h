#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/UniqueHandle.h"
#include "ui/Graphics.h"
#include "ui/Window.h"

namespace ui {

// Base of the painted child controls: back-buffered painting, optional transparency over what
// lies below, pointer hover through TrackMouseEvent, a font, a click callback and a tooltip.
class Control : public Window {
  public:
    struct Placement {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    void SetFont(const wchar_t* face, int characterHeight, bool bold = false, bool underline = false,
                 BYTE charset = DEFAULT_CHARSET);
    HFONT Font() const { return font_; }
    void SetTooltip(const std::wstring& text);
    void SetCursor(HCURSOR cursor) { cursor_ = cursor; }
    std::function<void()> OnClick;

  protected:
    void CreateControl(const wchar_t* className, const std::wstring& text, Placement place, HWND parent, bool visible,
                       bool transparent, int id = 0);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Draws the control's own content over whatever is already in dc (the underlay when transparent).
    virtual void PaintContent(HDC dc, const RECT& client) = 0;
    // The pointer came or went, the button went down or up over the control. Only controls that
    // draw these states repaint; for the others a pass of the pointer changes nothing.
    virtual void OnHoverChanged() {}
    virtual void OnPressedChanged() {}
    // A completed click (button pressed and released over the control, or a key of a button).
    virtual void Click() {
        if (OnClick) {
            OnClick();
        }
    }
    void Paint(HDC dc);
    // The font the control draws its text in: its own, else the system's GUI font.
    HGDIOBJ TextFont() const { return font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT); }
    // Draws text in the control's font (see DrawTextIn).
    void DrawCaption(HDC dc, const std::wstring& text, const RECT& box, COLORREF color, UINT format) const {
        DrawTextIn(dc, TextFont(), text, box, color, format);
    }
    bool Hovered() const { return hovered_; }
    bool Pressed() const { return pressed_; }

  private:
    void PaintThroughCache();
    // Makes the tooltip window if need be and gives it the control and its text.
    void AddTool();
    // The siblings below, looked for again only when the places changed since the last look.
    const std::vector<HWND>& Below();

    HFONT font_ = nullptr;  // shared, see SharedFont
    // A transparent control's last picture and what it was drawn from; the siblings below it
    // as found when the places had the given version.
    std::unique_ptr<BackBuffer> cache_;
    std::vector<intptr_t> cacheKey_;
    std::vector<HWND> below_;
    unsigned belowVersion_ = 0;
    HCURSOR cursor_ = nullptr;
    // The tooltip window is made when the pointer first comes over the control: most starts
    // never show a tip, and the window costs milliseconds at start-up.
    std::wstring tooltipText_;
    HWND tooltip_ = nullptr;
    bool transparent_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace ui
