#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "ui/Messages.h"

namespace ui {

// A 32-bit premultiplied-alpha picture in a DIB section, drawn with AlphaBlend.
class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    HBITMAP Handle() const { return bitmap_.get(); }
    explicit operator bool() const { return static_cast<bool>(bitmap_); }
    uint32_t* Pixels() const { return pixels_; }
    // Notes whether every pixel is opaque, once the pixels are in: such a picture is drawn at its
    // own size by a plain copy, which is much cheaper than blending.
    void NoteOpacity();

    // Draws the whole picture into the destination rectangle, stretched when the sizes differ.
    void Draw(HDC dc, int x, int y, int width, int height) const;
    // Draws a part of the picture into a destination rectangle.
    void DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight) const;

  private:
    UniqueBitmap bitmap_;
    uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool opaque_ = false;
};

// Decodes a PNG stored as an RCDATA resource; an empty bitmap when it cannot.
std::shared_ptr<Bitmap> LoadPictureResource(int id);

// A font by face, character height in pixels (the em height, not the cell), weight and charset.
UniqueFont MakeFont(const wchar_t* face, int characterHeight, bool bold = false, bool underline = false,
                    BYTE charset = DEFAULT_CHARSET);
// The same font, made on the first call with these properties and kept for the program's
// lifetime, so that controls with one text style share it. For the user-interface thread.
HFONT SharedFont(const wchar_t* face, int characterHeight, bool bold = false, bool underline = false,
                 BYTE charset = DEFAULT_CHARSET);
// Whether a font family of that name is installed.
bool FontInstalled(const wchar_t* face);

// Draws text in a font and colour on a transparent background with DrawText's format; the DC's
// font selection is restored afterwards.
void DrawTextIn(HDC dc, HGDIOBJ font, const std::wstring& text, RECT box, COLORREF color, UINT format);

// Off-screen drawing surface compatible with a target: draw into Dc(), then Present() copies
// an area of it to the target in one blit.
class BackBuffer {
  public:
    BackBuffer(HDC target, int width, int height);
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;
    HDC Dc() const { return dc_.get(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void Present(HDC target, const RECT& area) const;

  private:
    int width_;
    int height_;
    UniqueMemoryDc dc_;
    UniqueBitmap bitmap_;
    // Ends first: the bitmap leaves the DC before either is deleted.
    ScopedSelect select_;
};

// Answers WM_PAINT through a back buffer of the client area's size: draw paints into it.
void PaintBuffered(HWND window, const std::function<void(HDC)>& draw);

// The visible siblings below a child in the stacking order that overlap it, bottom first.
std::vector<HWND> SiblingsBelow(HWND child);

// Draws what lies under a child window: the parent's own content and the content of the given
// siblings below it (see SiblingsBelow), into dc at the child's client origin.
void PaintUnderlay(HWND child, HDC dc, const std::vector<HWND>& below);

// Draws a window and all its visible descendants into dc at the window's origin (used to take a
// picture of a window that is not on the screen yet).
void RenderTree(HWND window, HDC dc);

}  // namespace ui
