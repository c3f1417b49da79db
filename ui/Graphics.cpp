/*
 * Keeps pictures in 32-bit DIB sections and fonts in one shared list, and composes window content
 * off screen before copying it to the target. PaintUnderlay gives a transparent child its
 * background by having the parent, then the siblings found by SiblingsBelow, draw into the child's
 * DC through kPaintContentMessage. RenderTree walks a window and its children with the same
 * message, but falls back to WM_PRINT where it goes unanswered.
 */
#include "ui/Graphics.h"

#include <algorithm>

#include "ui/Png.h"

namespace ui {

Bitmap::Bitmap(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run top-down, so Pixels() starts at the top left corner.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    pixels_ = static_cast<uint32_t*>(bits);
}

void Bitmap::NoteOpacity() {
    // Alpha is the top byte of each pixel. The result is not updated by later writes through
    // Pixels(), so this must run after the last of them.
    opaque_ = pixels_ && std::all_of(pixels_, pixels_ + static_cast<size_t>(width_) * height_,
                                     [](uint32_t pixel) { return (pixel >> 24) == 0xFF; });
}

void Bitmap::Draw(HDC dc, int x, int y, int width, int height) const {
    DrawPart(dc, x, y, width, height, 0, 0, width_, height_);
}

void Bitmap::DrawPart(HDC dc, int x, int y, int width, int height, int sourceX, int sourceY, int sourceWidth,
                      int sourceHeight) const {
    if (!bitmap_ || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) {
        return;
    }
    UniqueMemoryDc source(CreateCompatibleDC(dc));
    // Declared after the DC so that it ends first: the bitmap is deselected before the DC is
    // deleted.
    ScopedSelect select(source.get(), bitmap_.get());
    if (opaque_ && width == sourceWidth && height == sourceHeight) {
        BitBlt(dc, x, y, width, height, source.get(), sourceX, sourceY, SRCCOPY);
        return;
    }
    // The constant alpha of 255 leaves the blending to each pixel's own alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, x, y, width, height, source.get(), sourceX, sourceY, sourceWidth, sourceHeight, blend);
}

// The result is never a null pointer: a failure gives an empty Bitmap, which tests false and draws
// nothing.
std::shared_ptr<Bitmap> LoadPictureResource(int id) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const auto* bytes = resource ? static_cast<const uint8_t*>(LockResource(LoadResource(module, resource))) : nullptr;
    if (!bytes) {
        return std::make_shared<Bitmap>();
    }
    std::shared_ptr<Bitmap> bitmap;
    // The decoder reports the size first and writes straight into the DIB section made for it; a
    // null buffer tells it that the bitmap could not be made. A picture that fails part-way is
    // dropped below.
    bool decoded = DecodePng({bytes, SizeofResource(module, resource)}, [&](int width, int height) {
        bitmap = std::make_shared<Bitmap>(width, height);
        return *bitmap ? bitmap->Pixels() : nullptr;
    });
    if (!decoded) {
        return std::make_shared<Bitmap>();
    }
    bitmap->NoteOpacity();
    return bitmap;
}

bool FontInstalled(const wchar_t* face);

UniqueFont MakeFont(const wchar_t* face, int characterHeight, bool bold, bool underline, BYTE charset) {
    // Where Verdana is missing its sister face Tahoma keeps the texts inside their boxes.
    static const bool verdanaMissing = !FontInstalled(L"Verdana");
    if (verdanaMissing && lstrcmpiW(face, L"Verdana") == 0) {
        face = L"Tahoma";
    }
    LOGFONTW font{};
    // Negative asks for the character height; a positive value would be matched against the cell
    // height, and the text would come out smaller.
    font.lfHeight = -characterHeight;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfUnderline = underline;
    font.lfCharSet = charset;
    font.lfQuality = DEFAULT_QUALITY;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return UniqueFont(CreateFontIndirectW(&font));
}

HFONT SharedFont(const wchar_t* face, int characterHeight, bool bold, bool underline, BYTE charset) {
    struct Entry {
        std::wstring face;
        int characterHeight;
        bool bold;
        bool underline;
        BYTE charset;
        UniqueFont font;
    };
    // Growing the vector moves the entries but not the GDI fonts, so handles already given out
    // stay valid. The list owns them, and callers must not delete them. Faces are compared with
    // case, so two spellings of one name make two entries.
    static std::vector<Entry> fonts;
    for (const Entry& entry : fonts) {
        if (entry.face == face && entry.characterHeight == characterHeight && entry.bold == bold &&
            entry.underline == underline && entry.charset == charset) {
            return entry.font.get();
        }
    }
    fonts.push_back(
        {face, characterHeight, bold, underline, charset, MakeFont(face, characterHeight, bold, underline, charset)});
    return fonts.back().font.get();
}

namespace {
int CALLBACK FoundFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Zero ends the enumeration, as one match is enough.
    return 0;
}
}  // namespace

bool FontInstalled(const wchar_t* face) {
    LOGFONTW font{};
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    WindowDc screen(nullptr);
    EnumFontFamiliesExW(screen.get(), &font, FoundFont, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

void DrawTextIn(HDC dc, HGDIOBJ font, const std::wstring& text, RECT box, COLORREF color, UINT format) {
    ScopedSelect select(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format);
}

// The bitmap is made compatible with the target because a fresh memory DC is monochrome. An empty
// client area still gets a 1x1 bitmap, while width_ and height_ keep the size asked for, which
// Control compares to decide whether its cache still fits.
BackBuffer::BackBuffer(HDC target, int width, int height)
    : width_(width),
      height_(height),
      dc_(CreateCompatibleDC(target)),
      bitmap_(CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1))),
      select_(dc_.get(), bitmap_.get()) {}

void BackBuffer::Present(HDC target, const RECT& area) const {
    BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc_.get(), area.left, area.top,
           SRCCOPY);
}

namespace {

RECT RectIn(HWND window, HWND reference) {
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Draws one window's own content with its origin at (x, y) of dc, clipped to its bounds.
bool PaintContentAt(HWND window, HDC dc, int x, int y, int width, int height, bool fallbackToPrint) {
    ScopedSavedDc saved(dc);
    POINT origin;
    GetViewportOrgEx(dc, &origin);
    // Added to the current origin so that nested calls add up; the clip that follows is then in
    // the window's own coordinates.
    SetViewportOrgEx(dc, origin.x + x, origin.y + y, nullptr);
    IntersectClipRect(dc, 0, 0, width, height);
    // Zero means the window does not know the message and drew nothing.
    bool painted = SendMessageW(window, kPaintContentMessage, reinterpret_cast<WPARAM>(dc), 0) != 0;
    if (!painted && fallbackToPrint) {
        SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
        painted = true;
    }
    return painted;
}

}  // namespace

std::vector<HWND> SiblingsBelow(HWND child) {
    HWND parent = GetParent(child);
    RECT self = RectIn(child, parent);
    std::vector<HWND> below;
    // Starts at the bottom of the stacking order and climbs until it meets the child, so siblings
    // above it are never looked at.
    for (HWND sibling = GetWindow(child, GW_HWNDLAST); sibling && sibling != child;
         sibling = GetWindow(sibling, GW_HWNDPREV)) {
        RECT other, overlap;
        if (IsWindowVisible(sibling) && (other = RectIn(sibling, parent), IntersectRect(&overlap, &other, &self))) {
            below.push_back(sibling);
        }
    }
    return below;
}

void PaintUnderlay(HWND child, HDC dc, const std::vector<HWND>& below) {
    HWND parent = GetParent(child);
    RECT self = RectIn(child, parent);
    RECT parentClient;
    GetClientRect(parent, &parentClient);
    // For a child at (40, 30) the parent is drawn from (-40, -30), which puts the part behind the
    // child at (0, 0).
    if (!PaintContentAt(parent, dc, -self.left, -self.top, parentClient.right, parentClient.bottom, false)) {
        RECT fill{0, 0, self.right - self.left, self.bottom - self.top};
        FillRect(dc, &fill, GetSysColorBrush(COLOR_BTNFACE));
    }
    // The order must stay bottom first, so that higher siblings cover lower ones.
    for (HWND sibling : below) {
        RECT other = RectIn(sibling, parent);
        PaintContentAt(sibling, dc, other.left - self.left, other.top - self.top, other.right - other.left,
                       other.bottom - other.top, false);
    }
}

namespace {

void RenderTreeAt(HWND window, HDC dc, int x, int y) {
    RECT bounds;
    GetWindowRect(window, &bounds);
    PaintContentAt(window, dc, x, y, bounds.right - bounds.left, bounds.bottom - bounds.top, true);
    for (HWND child = GetWindow(GetWindow(window, GW_CHILD), GW_HWNDLAST); child;
         child = GetWindow(child, GW_HWNDPREV)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        RECT place = RectIn(child, window);
        ScopedSavedDc saved(dc);
        // PaintContentAt has already undone its own clip, so the window's bounds are set again
        // here; through the recursion a grandchild is cut to each window above it.
        IntersectClipRect(dc, x, y, x + bounds.right - bounds.left, y + bounds.bottom - bounds.top);
        RenderTreeAt(child, dc, x + place.left, y + place.top);
    }
}

}  // namespace

void RenderTree(HWND window, HDC dc) {
    RenderTreeAt(window, dc, 0, 0);
}

void PaintBuffered(HWND window, const std::function<void(HDC)>& draw) {
    // Needed even if draw does nothing, since beginning the paint validates the update region and
    // stops further WM_PAINT messages. The whole client area is drawn, but only the invalid part
    // is copied.
    PaintDc paint(window);
    RECT client;
    GetClientRect(window, &client);
    BackBuffer buffer(paint.get(), client.right, client.bottom);
    draw(buffer.Dc());
    buffer.Present(paint.get(), paint.Area());
}

}  // namespace ui
