#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/UniqueHandle.h"

namespace ui {

// A 32-bit premultiplied-alpha picture in a DIB section, drawn with AlphaBlend.
class Bitmap {
  public:
    Bitmap() = default;
    Bitmap(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    HBITMAP Handle() const { return static_cast<HBITMAP>(bitmap_.get()); }
    explicit operator bool() const { return static_cast<bool>(bitmap_); }
    uint32_t* Pixels() const { return pixels_; }

    // Draws the whole picture into the destination rectangle, stretched when the sizes differ.
    void Draw(HDC dc, int x, int y, int width, int height) const;
    // Draws a part of the picture into a destination rectangle.
    void DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight) const;

  private:
    UniqueGdiObject bitmap_;
    uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Starts GDI+ for the process's lifetime of the returned object.
class GdiplusSession {
  public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

  private:
    ULONG_PTR token_ = 0;
};

// Decodes a JPEG or PNG stored as an RCDATA resource; an empty bitmap when it cannot.
std::shared_ptr<Bitmap> LoadPictureResource(int id);

// A font by face, character height in pixels (the em height, not the cell), weight and charset.
UniqueGdiObject MakeFont(const wchar_t* face, int characterHeight, bool bold = false, bool underline = false,
                         BYTE charset = DEFAULT_CHARSET);
// Whether a font family of that name is installed.
bool FontInstalled(const wchar_t* face);

// Off-screen drawing surface for one paint: draw into Dc(), then Present() copies it in one blit.
class BackBuffer {
  public:
    BackBuffer(HDC target, int width, int height);
    ~BackBuffer();
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;
    HDC Dc() const { return dc_.get(); }
    void Present(const RECT& area);

  private:
    HDC target_;
    UniqueMemoryDc dc_;
    UniqueGdiObject bitmap_;
    HGDIOBJ previous_ = nullptr;
};

// Answers WM_PAINT through a back buffer of the client area's size: draw paints into it.
void PaintBuffered(HWND window, const std::function<void(HDC)>& draw);

// The message our painted controls answer by drawing their own content (no background) into
// the DC in wParam at their client origin.
constexpr UINT kPaintContentMessage = WM_APP + 0x200;

// Draws what lies under a child window: the parent's own content and every visible sibling
// below it in the stacking order, into dc at the child's client origin.
void PaintUnderlay(HWND child, HDC dc);

// Draws a window and all its visible descendants into dc at the window's origin (used to take a
// picture of a window that is not on the screen yet).
void RenderTree(HWND window, HDC dc);

}  // namespace ui
