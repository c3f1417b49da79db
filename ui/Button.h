#pragma once

#include <memory>

#include "ui/Control.h"
#include "ui/Graphics.h"

namespace ui {

// The pictures of a skinned button: each is cut in nine (corners kept, edges and middle stretched).
struct ButtonSkin {
    std::shared_ptr<Bitmap> normal, hover, pressed, disabled, focused;
    int corner = 4;
};

// A skinned push button with a centred caption; Space and Enter press it when it has the focus.
class Button : public Control {
  public:
    void Create(const std::wstring& text, Placement place, HWND parent, std::shared_ptr<const ButtonSkin> skin,
                int id = 0);
    void SetDefault(bool isDefault) {
        default_ = isDefault;
        Invalidate();
    }

  protected:
    void PaintContent(HDC dc, const RECT& client) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnHoverChanged() override { Invalidate(); }
    void OnPressedChanged() override { Invalidate(); }

  private:
    std::shared_ptr<const ButtonSkin> skin_;
    bool default_ = false;
};

// Draws a picture cut in nine into a rectangle.
void DrawNineSlice(HDC dc, const Bitmap& picture, const RECT& area, int corner);

}  // namespace ui
