#pragma once

#include "ui/Control.h"

namespace ui {

// A flat tool button: only its caption shows until the pointer is over it, then a raised edge,
// and a sunken one while pressed. A caption in a symbol font missing on the system is drawn as
// the glyph it stands for.
class ToolButton : public Control {
  public:
    void Create(const std::wstring& text, Placement place, HWND parent);
    void SetSymbolFont(const wchar_t* face, int characterHeight);

  protected:
    void PaintContent(HDC dc, const RECT& client) override;
    void OnHoverChanged() override { Invalidate(); }
    void OnPressedChanged() override { Invalidate(); }

  private:
    bool symbolMissing_ = false;
};

}  // namespace ui
