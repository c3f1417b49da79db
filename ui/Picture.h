#pragma once

#include <memory>

#include "ui/Control.h"
#include "ui/Graphics.h"

namespace ui {

// A picture: drawn at its own size from the top-left corner (clipped by the box), or scaled
// to fit the box with its proportions kept.
class Picture : public Control {
  public:
    enum class Fit { OwnSize, Proportional };
    // An opaque picture (a photo) hides what lies below it and needs no underlay.
    void Create(std::shared_ptr<Bitmap> picture, Fit fit, Placement place, HWND parent, bool opaque = false);
    // Shows another picture (or none) with the same fit, in the box the control has now.
    void SetPicture(std::shared_ptr<Bitmap> picture);

  protected:
    void PaintContent(HDC dc, const RECT& client) override;

  private:
    std::shared_ptr<Bitmap> picture_;
    Fit fit_ = Fit::OwnSize;
};

// A smooth (area-averaged) copy of a picture at another size.
std::shared_ptr<Bitmap> ScaledCopy(const Bitmap& source, int width, int height);

}  // namespace ui
