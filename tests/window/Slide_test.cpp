// The opening slide as the screen shows it: midway, the window's picture has come in at the top
// of its place while the old screen is still squeezed into the rest below.
#include <gtest/gtest.h>

#include <vector>

#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

// The share of pixels in rows [from, to) that differ between two pictures of the same width.
double ChangedShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, int from, int to) {
    int changed = 0;
    for (int row = from; row < to; ++row) {
        for (int x = 0; x < width; ++x) {
            changed += a[row * width + x] != b[row * width + x];
        }
    }
    return static_cast<double>(changed) / ((to - from) * width);
}

TEST(Slide, MidwayTheWindowComesInAtTheTopOverTheOldScreen) {
    // The window is centred on the screen; its place before the start is the old screen.
    const int width = 818, height = 529;
    RECT place;
    place.left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    place.top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    place.right = place.left + width;
    place.bottom = place.top + height;
    std::vector<uint32_t> before = driver::ScreenPixels(place);
    ASSERT_FALSE(before.empty());

    AppDriver app;
    app.Launch();
    HWND slide = nullptr;
    // The slide's own window covers the place from before the main window shows until the end.
    ASSERT_TRUE(driver::WaitFor(
        [&] {
            slide = app.TopLevelOfClass(L"TolvaneTransition", true);
            return slide && app.TopLevelOfClass(L"TForm1", true);
        },
        30000));
    RECT covered;
    GetWindowRect(slide, &covered);
    ASSERT_TRUE(EqualRect(&covered, &place));

    // Midway through the 1100 ms slide.
    Sleep(500);
    std::vector<uint32_t> midway = driver::ScreenPixels(place);
    ASSERT_TRUE(IsWindow(slide) && IsWindowVisible(slide)) << "the slide was over before the look";
    const int band = height / 10;
    EXPECT_GT(ChangedShare(before, midway, width, 0, band), 0.5) << "the window's picture is not at the top";
    EXPECT_LT(ChangedShare(before, midway, width, height - band, height), 0.05) << "the old screen is not below";

    ASSERT_TRUE(driver::WaitFor([&] { return !IsWindow(slide); }, 30000));
    app.Close();
}

}  // namespace
