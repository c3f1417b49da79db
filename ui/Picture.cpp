/*
 * Shows a bitmap, shrunk or enlarged beforehand when it has to fit its box. The scaling happens
 * once, in SetPicture, and PaintContent then draws the kept copy at that copy's own size; a later
 * change of the box does not scale it again until SetPicture is called.
 */
#include "ui/Picture.h"

#include <algorithm>

namespace ui {

std::shared_ptr<Bitmap> ScaledCopy(const Bitmap& source, int width, int height) {
    auto result = std::make_shared<Bitmap>(width, height);
    if (!*result || !source) {
        return result;
    }
    double scaleX = static_cast<double>(source.Width()) / width;
    double scaleY = static_cast<double>(source.Height()) / height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The source area this target pixel covers. From 3 pixels to 2 the scale is 1.5, so x
            // = 0 covers 0 to 1.5: source pixel 0 with weight 1 and pixel 1 with weight 0.5.
            double left = x * scaleX, right = (x + 1) * scaleX, top = y * scaleY, bottom = (y + 1) * scaleY;
            double sums[4] = {}, total = 0;
            for (int sy = static_cast<int>(top); sy < std::min<double>(bottom, source.Height()); ++sy) {
                double coverY = std::min<double>(bottom, sy + 1) - std::max<double>(top, sy);
                for (int sx = static_cast<int>(left); sx < std::min<double>(right, source.Width()); ++sx) {
                    double weight = coverY * (std::min<double>(right, sx + 1) - std::max<double>(left, sx));
                    uint32_t pixel = source.Pixels()[sy * source.Width() + sx];
                    for (int channel = 0; channel < 4; ++channel) {
                        sums[channel] += weight * ((pixel >> (channel * 8)) & 0xFF);
                    }
                    total += weight;
                }
            }
            uint32_t value = 0;
            for (int channel = 0; channel < 4; ++channel) {
                value |= static_cast<uint32_t>(std::clamp(sums[channel] / total + 0.5, 0.0, 255.0)) << (channel * 8);
            }
            result->Pixels()[y * width + x] = value;
        }
    }
    result->NoteOpacity();
    return result;
}

void Picture::Create(std::shared_ptr<Bitmap> picture, Fit fit, Placement place, HWND parent, bool opaque) {
    fit_ = fit;
    CreateControl(L"TolvanePicture", L"", place, parent, true, !opaque);
    // Comes after fit_ is set and the control exists, since SetPicture reads both the fit and the
    // client area.
    SetPicture(std::move(picture));
}

void Picture::SetPicture(std::shared_ptr<Bitmap> picture) {
    picture_ = std::move(picture);
    RECT box{};
    GetClientRect(Handle(), &box);
    if (fit_ == Fit::Proportional && picture_ && *picture_ && box.right > 0 && box.bottom > 0) {
        double scale = std::min(static_cast<double>(box.right) / picture_->Width(),
                                static_cast<double>(box.bottom) / picture_->Height());
        // A box of 100 by 50 and a picture of 400 by 100 give min(0.25, 0.5), so 100 by 25. A very
        // flat picture could round down to no rows at all, hence the minimum of 1.
        picture_ = ScaledCopy(*picture_, std::max(1, static_cast<int>(picture_->Width() * scale)),
                              std::max(1, static_cast<int>(picture_->Height() * scale)));
    }
    Invalidate();
}

void Picture::PaintContent(HDC dc, const RECT&) {
    if (picture_) {
        picture_->Draw(dc, 0, 0, picture_->Width(), picture_->Height());
    }
}

}  // namespace ui
