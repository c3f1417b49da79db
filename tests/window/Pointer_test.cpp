// The window under a user's pointer: a button shows the pointer over it; dragging the title bar
// moves the window, its minimise button takes the program down to its taskbar button, its close
// button ends it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <vector>

#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

// Places on the title bar, from the client area's top left corner (the bar is 33 pixels high,
// its 19-pixel buttons sit 6 pixels down, the close button 8 pixels from the right edge).
constexpr POINT kCaption{300, 15};
constexpr POINT kMinimizeButton{777, 15};
constexpr POINT kCloseButton{798, 15};

POINT On(const RECT& client, POINT place) {
    return {client.left + place.x, client.top + place.y};
}

// The ring that the pointer's skin of the push buttons (app/res/button-hover.png, made by
// scripts/make-artwork.sh) draws 2 to 3 pixels inside the edge; the other skins have none there.
constexpr uint32_t kHoverRing = 0xF8B330;

TEST(Pointer, AButtonLightsUpUnderThePointerAndGoesBackWhenItLeaves) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    RECT client = app.ClientRectOnScreen();
    RECT button = app.Control(L"suiButton4").rect;
    OffsetRect(&button, client.left, client.top);
    // The pointer rests near the button's right end; its left half, which the pointer's own image
    // never covers, is what is looked at.
    RECT leftHalf = button;
    leftHalf.right = (button.left + button.right) / 2;
    const POINT over{button.right - 8, (button.top + button.bottom) / 2};
    const POINT away{client.left + 700, client.top + 450};

    driver::MovePointerTo(away);
    Sleep(300);
    std::vector<uint32_t> normal = driver::ScreenPixels(leftHalf);
    ASSERT_FALSE(normal.empty());
    // A pixel of the ring on the left edge, halfway down, where the skin's edge is only stretched.
    const RECT ring{button.left + 2, (button.top + button.bottom) / 2, button.left + 3,
                    (button.top + button.bottom) / 2 + 1};
    const std::vector<uint32_t> hoverRing = {kHoverRing};
    ASSERT_NE(driver::ScreenPixels(ring), hoverRing) << "the button shows the pointer's skin with the pointer away";
    driver::MovePointerTo(over);
    EXPECT_TRUE(driver::WaitFor([&] { return driver::ScreenPixels(leftHalf) != normal; }, 5000))
        << "the button looks the same with the pointer over it";
    EXPECT_TRUE(driver::WaitFor([&] { return driver::ScreenPixels(ring) == hoverRing; }, 5000))
        << "the button does not show the pointer's skin: its edge is " << std::hex << driver::ScreenPixels(ring).at(0);
    driver::MovePointerTo(away);
    EXPECT_TRUE(driver::WaitFor([&] { return driver::ScreenPixels(leftHalf) == normal; }, 5000))
        << "the button did not go back once the pointer left";
}

TEST(Pointer, TheRefreshButtonExplainsItselfWhenThePointerRestsOnIt) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    SetForegroundWindow(app.MainWindow());
    RECT client = app.ClientRectOnScreen();
    RECT refresh = app.Control(L"SpeedButton1").rect;
    OffsetRect(&refresh, client.left, client.top);
    driver::MovePointerTo({client.left + 700, client.top + 450});
    driver::MovePointerTo({(refresh.left + refresh.right) / 2, (refresh.top + refresh.bottom) / 2});

    std::wstring tip;
    EXPECT_TRUE(driver::WaitFor(
        [&] {
            HWND tooltip = app.TopLevelOfClass(TOOLTIPS_CLASSW, true);
            if (tooltip) {
                tip = driver::WindowText(tooltip);
            }
            return tooltip != nullptr;
        },
        5000))
        << "no tooltip showed";
    EXPECT_EQ(tip, L"Refresh Drives List");
}

TEST(TitleBar, DragMovesTheWindowMinimiseTakesItDownAndCloseEndsIt) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    HWND main = app.MainWindow();
    RECT before;
    GetWindowRect(main, &before);

    app.DragFromTo(On(app.ClientRectOnScreen(), kCaption), On(app.ClientRectOnScreen(), {360, 55}));
    RECT after{};
    EXPECT_TRUE(driver::WaitFor(
        [&] {
            GetWindowRect(main, &after);
            return after.left == before.left + 60 && after.top == before.top + 40;
        },
        5000))
        << "the window is at " << after.left << "," << after.top << ", was at " << before.left << "," << before.top;

    HWND owner = GetWindow(main, GW_OWNER);
    app.ClickAt(On(app.ClientRectOnScreen(), kMinimizeButton));
    ASSERT_TRUE(driver::WaitFor([&] { return IsIconic(owner) && !IsWindowVisible(main); }, 5000))
        << "the minimise button did not take the program down";
    PostMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(driver::WaitFor([&] { return IsWindowVisible(main) != FALSE; }, 5000));
    RECT restored;
    GetWindowRect(main, &restored);
    EXPECT_TRUE(EqualRect(&restored, &after)) << "restored somewhere else";

    app.ClickAt(On(app.ClientRectOnScreen(), kCloseButton));
    std::optional<DWORD> exitCode = app.WaitForExit(10000);
    ASSERT_TRUE(exitCode.has_value()) << "the close button did not end the program";
    EXPECT_EQ(*exitCode, 0u);
}

}  // namespace
