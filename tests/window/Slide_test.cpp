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

    // Some frame while the slide runs shows the window's picture at the top and the old screen
    // below. Looked for by polling, not at a fixed moment: a busy machine delays the frames.
    const int band = height / 10;
    double topChanged = 0, bottomChanged = 1;
    int looks = 0;
    while (IsWindow(slide) && IsWindowVisible(slide)) {
        std::vector<uint32_t> now = driver::ScreenPixels(place);
        if (!IsWindow(slide) || !IsWindowVisible(slide)) {
            break;  // the picture may already be the end's
        }
        ++looks;
        topChanged = ChangedShare(before, now, width, 0, band);
        bottomChanged = ChangedShare(before, now, width, height - band, height);
        if (topChanged > 0.5 && bottomChanged < 0.05) {
            break;
        }
        Sleep(20);
    }
    ASSERT_GT(looks, 0) << "the slide was over before the look";
    EXPECT_GT(topChanged, 0.5) << "the window's picture is not at the top";
    EXPECT_LT(bottomChanged, 0.05) << "the old screen is not below";

    ASSERT_TRUE(driver::WaitFor([&] { return !IsWindow(slide); }, 30000));
    app.Close();
}

}  // namespace
