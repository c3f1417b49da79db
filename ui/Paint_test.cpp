// Transparent controls keep their last picture between paints: a full repaint of an unchanged
// window draws nothing twice, and any change below a control shows at its next paint.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/UniqueHandle.h"
#include "ui/Application.h"
#include "ui/Label.h"
#include "ui/SkinForm.h"

namespace {

constexpr COLORREF kBody = RGB(231, 231, 231);
constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

// A control filled with one colour; counts how often its content is drawn.
class Swatch : public ui::Control {
  public:
    void Create(COLORREF color, Placement place, HWND parent) {
        color_ = color;
        CreateControl(L"TolvaneTestSwatch", L"", place, parent, true, false);
    }
    void SetColor(COLORREF color) {
        color_ = color;
        Invalidate();
    }
    int draws = 0;

  protected:
    void PaintContent(HDC dc, const RECT& client) override {
        ++draws;
        UniqueBrush brush(CreateSolidBrush(color_));
        FillRect(dc, &client, brush.get());
    }

  private:
    COLORREF color_ = 0;
};

class TopWindow : public ui::Window {
  public:
    void Create() {
        CreateBound({.className = L"TolvaneTestPaintTop",
                     .exStyle = WS_EX_TOOLWINDOW,
                     .style = WS_POPUP | WS_CLIPCHILDREN,
                     .width = 200,
                     .height = 100});
    }

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_ERASEBKGND) {
            return 1;
        }
        return Window::OnMessage(message, wParam, lParam);
    }
};

// A frame with a swatch at (20, 20) and an empty transparent label above it, over its left half.
class TransparentPaint : public testing::Test {
  protected:
    void SetUp() override {
        top.Create();
        frame.Create(L"", 200, 100, top.Handle(), {});
        swatch.Create(kRed, {20, 20, 60, 40}, frame.Handle());
        glass.Create(L"", {10, 25, 40, 30}, frame.Handle());
        ShowWindow(top.Handle(), SW_SHOWNA);
        RepaintAll();
    }

    void RepaintAll() {
        RedrawWindow(top.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ui::ProcessMessages();
    }

    // What the label shows at a point of its own, as painted into its window.
    COLORREF GlassPixel(int x, int y) {
        WindowDc dc(glass.Handle());
        return GetPixel(dc.get(), x, y);
    }

    TopWindow top;
    ui::SkinForm frame;
    Swatch swatch;
    ui::Label glass;
};

TEST_F(TransparentPaint, ShowsWhatLiesBelowAndAnUnchangedRepaintDrawsNothingBelowAgain) {
    // Left of the swatch the label shows the frame's body, over it the swatch.
    EXPECT_EQ(GlassPixel(5, 10), kBody);
    EXPECT_EQ(GlassPixel(20, 10), kRed);
    int draws = swatch.draws;
    RepaintAll();
    EXPECT_EQ(GlassPixel(20, 10), kRed);
    // The swatch drew itself once; the label copied its kept picture.
    EXPECT_EQ(swatch.draws, draws + 1);
}

TEST_F(TransparentPaint, AChangeBelowShowsAtTheNextPaint) {
    int draws = swatch.draws;
    swatch.SetColor(kBlue);
    RepaintAll();
    EXPECT_EQ(GlassPixel(20, 10), kBlue);
    // Drawn for itself and once more for the label's new picture.
    EXPECT_EQ(swatch.draws, draws + 2);

    // Moved away, hidden and shown again: the label follows each change of place.
    SetWindowPos(swatch.Handle(), nullptr, 120, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RepaintAll();
    EXPECT_EQ(GlassPixel(20, 10), kBody);
    SetWindowPos(swatch.Handle(), nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    swatch.Hide();
    RepaintAll();
    EXPECT_EQ(GlassPixel(20, 10), kBody);
    swatch.Show();
    RepaintAll();
    EXPECT_EQ(GlassPixel(20, 10), kBlue);

    // Raised above the label, the swatch is no longer below it: its changes leave the label's
    // picture as it is.
    SetWindowPos(swatch.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RepaintAll();
    draws = swatch.draws;
    swatch.SetColor(kRed);
    RepaintAll();
    EXPECT_EQ(swatch.draws, draws + 1);
    EXPECT_EQ(GlassPixel(5, 10), kBody);
}

// Pictures drawn at their own size onto a surface of grey: an opaque one replaces what lies
// below, a partly transparent one blends with it, whichever way each is drawn.
TEST(BitmapDraw, OpaquePicturesCoverAndTransparentOnesBlend) {
    constexpr uint32_t kGrey = 0xFF808080;
    struct Case {
        const char* what;
        uint32_t pixel;     // premultiplied BGRA
        uint32_t expected;  // what the surface shows afterwards, alpha left out
    };
    const Case cases[] = {
        {"opaque", 0xFF2040C0, 0x2040C0},
        {"half transparent", 0x80102060, 0x5060A0},
        {"transparent", 0x00000000, 0x808080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Bitmap picture(3, 2);
        ASSERT_TRUE(picture);
        std::fill_n(picture.Pixels(), 6, c.pixel);
        picture.NoteOpacity();
        ui::Bitmap surface(5, 4);
        std::fill_n(surface.Pixels(), 20, kGrey);
        UniqueMemoryDc dc(CreateCompatibleDC(WindowDc(nullptr).get()));
        {
            ScopedSelect select(dc.get(), surface.Handle());
            picture.Draw(dc.get(), 1, 1, 3, 2);
            GdiFlush();
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
                uint32_t shown = surface.Pixels()[y * 5 + x] & 0xFFFFFF;
                // The blend may round a channel either way.
                for (int shift = 0; shift < 24; shift += 8) {
                    int want = static_cast<int>(((inside ? c.expected : kGrey) >> shift) & 0xFF);
                    EXPECT_NEAR(static_cast<int>((shown >> shift) & 0xFF), want, 1) << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
