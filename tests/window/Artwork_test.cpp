// The artwork as the screen shows it: the pictures stored in the exe reach the window intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

// The background (app/res/background.png, made by scripts/make-artwork.sh) has a gold band in
// its rows 122 to 125 and a dark line in rows 126 and 127, across its whole width. The picture
// lies at (-3, 28) of the client area.
constexpr uint32_t kGold = 0xF2B632;
constexpr uint32_t kDarkLine = 0x0F2D58;

TEST(Artwork, TheBackgroundShowsItsBandsInTheirColours) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    RECT client = app.ClientRectOnScreen();
    // A column across both, where no control lies: the band's four rows, then the line's two.
    const RECT column{client.left + 400, client.top + 28 + 122, client.left + 401, client.top + 28 + 128};
    const std::vector<uint32_t> expected = {kGold, kGold, kGold, kGold, kDarkLine, kDarkLine};
    EXPECT_TRUE(driver::WaitFor([&] { return driver::ScreenPixels(column) == expected; }, 5000))
        << "the column shows " << std::hex << driver::ScreenPixels(column).at(0) << " at the band's top";
}

}  // namespace
