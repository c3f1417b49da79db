// The start-up sequence against the statistics stand-ins: a newer release (22) shows the link in
// the wait panel until the timer takes the panel away; release 21 hides the panel at once; a
// server that never answers keeps the buttons disabled without freezing the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "stats/Statistics.h"
#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

int ServerPort(const std::string& name) {
    const wchar_t* dir = _wgetenv(L"TOLVANE_TDS_DIR");
    std::ifstream file((std::wstring(dir ? dir : L"") + L"\\servers.txt").c_str());
    std::string caseName;
    int port = 0;
    while (file >> caseName >> port) {
        if (caseName == name) {
            return port;
        }
    }
    ADD_FAILURE() << "no test server " << name;
    return 0;
}

void UseServer(const std::string& name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    auto set = [&](const wchar_t* value, const std::wstring& text) {
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"Server", L"127.0.0.1," + std::to_wstring(ServerPort(name)));
    set(L"Password", L"pbLrt42");
    RegCloseKey(key);
}

TEST(Startup, NewerReleaseShowsTheLinkUntilTheTimerHidesThePanel) {
    UseServer("release22");
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(60000));
    auto shownAt = std::chrono::steady_clock::now();
    // The panel stays, without its caption, with only the link in it.
    driver::ControlInfo panel = app.Control(L"LMDPanel1");
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.text, L"");
    EXPECT_TRUE(app.Control(L"suiURLLabel3").visible);
    EXPECT_TRUE(app.Control(L"suiButton5").enabled);

    ASSERT_TRUE(driver::WaitFor([&] { return !app.Control(L"LMDPanel1").visible; }, 20000));
    EXPECT_FALSE(app.Control(L"suiURLLabel3").visible);
    // It cannot have gone before the 4.7 s interval counted from the moment it was shown.
    EXPECT_GE(std::chrono::steady_clock::now() - shownAt, std::chrono::milliseconds(4000));
}

TEST(Startup, NoNewerReleaseHidesThePanelAtOnce) {
    UseServer("release21");
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(60000));
    EXPECT_FALSE(app.Control(L"LMDPanel1").visible);
    EXPECT_FALSE(app.Control(L"suiURLLabel3").visible);
}

TEST(Startup, WithoutStatisticsSettingsTheButtonsAreEnabledAndThePanelHidden) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady(60000));
    for (const wchar_t* name : {L"suiButton5", L"suiButton6", L"suiButton3"}) {
        EXPECT_TRUE(app.Control(name).enabled);
    }
    EXPECT_FALSE(app.Control(L"LMDPanel1").visible);
}

// The innermost visible window of the main window's tree under a point of its client area,
// found through the tree rather than the screen, where other tests' windows may lie.
HWND DeepestChildAt(HWND main, POINT clientPoint, POINT& pointInChild) {
    HWND window = main;
    POINT point = clientPoint;
    for (;;) {
        HWND child = ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        if (!child || child == window) {
            pointInChild = point;
            return window;
        }
        MapWindowPoints(window, child, &point, 1);
        window = child;
    }
}

TEST(Startup, ASilentServerNeverFreezesTheWindowAndAClickWaitsForTheWork) {
    UseServer("silent");
    AppDriver app;
    app.Start();
    HWND main = app.MainWindow();
    ASSERT_TRUE(driver::WaitFor([&] { return app.Control(L"LMDPanel1").visible; }, 30000));
    auto waitStarted = std::chrono::steady_clock::now();

    // Past the 5 s after which the system takes a window that does not look at its queue for hung.
    // A window blocked by the work would answer only once the work had ended and enabled the buttons.
    std::chrono::steady_clock::duration longest{};
    while (std::chrono::steady_clock::now() - waitStarted < std::chrono::milliseconds(6000)) {
        auto sent = std::chrono::steady_clock::now();
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_BLOCK, 60000, &result));
        longest = std::max(longest, std::chrono::steady_clock::now() - sent);
        ASSERT_FALSE(app.Ready()) << "the window did not answer during the statistics work";
        Sleep(50);
    }
    EXPECT_FALSE(IsHungAppWindow(main));

    // Covered and uncovered: everything repaints while the work goes on.
    RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    EXPECT_TRUE(driver::WaitFor([&] { return !driver::TreeHasUpdate(main); }, 60000)) << "the window was not repainted";
    ASSERT_FALSE(app.Ready()) << "the window was repainted only after the statistics work";

    // A click on the title bar's close button, queued as the system queues it: it waits for the
    // work, which gives up only after two login time-outs.
    POINT inBar{};
    HWND bar = DeepestChildAt(main, {798, 15}, inBar);
    ASSERT_NE(bar, main);
    PostMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(inBar.x, inBar.y));
    PostMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(inBar.x, inBar.y));
    Sleep(1000);
    EXPECT_TRUE(app.Running()) << "the click was handled during the statistics work";
    std::optional<DWORD> exitCode = app.WaitForExit(60000);
    ASSERT_TRUE(exitCode.has_value()) << "the queued click did not end the program after the work";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - waitStarted, std::chrono::milliseconds(15000));
    std::printf("longest answer during the work: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
}

}  // namespace
