#pragma once

// What the tests of the main window's four actions share: waiting for the start-up, reading a
// control while the program's thread is blocked in a handler, proving a click on a hidden
// button's place did nothing, and screenshots of each state.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/driver/AppDriver.h"

namespace actions_test {

constexpr int kReadyMs = 30000;
constexpr int kActionMs = 30000;

inline void WaitUntilReady(const driver::AppDriver& app) {
    ASSERT_TRUE(driver::WaitFor([&] { return app.Control(L"suiButton4").enabled; }, kReadyMs))
        << "the action buttons were not enabled after the start-up";
}

// The text the system keeps for a window: read without a message, so also while the program's
// thread is busy in a handler.
inline std::wstring KeptText(HWND window) {
    wchar_t text[256] = {};
    InternalGetWindowText(window, text, 256);
    return text;
}

inline bool IsShown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// A screenshot of the main window beside the test exe, for a person to look at.
inline void Shot(const driver::AppDriver& app, const std::wstring& name) {
    app.SaveWindowShot(driver::ExeFolder() + L"actions-" + name + L".bmp");
}

// Clicks the centre of a hidden control's place, then makes sure the program has handled that
// click: input is handled in order, so once a later refresh of the drive list shows, the click
// before it is done with.
inline void ClickPlaceAndSync(driver::AppDriver& app, const std::wstring& name) {
    driver::ControlInfo control = app.Control(name);
    ASSERT_FALSE(control.visible) << "the button is back";
    HWND combo = app.Control(L"ComboBox1").window;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"sync"), SMTO_NORMAL, 10000, &ignored);
    ASSERT_EQ(driver::WindowText(combo), L"sync");

    RECT screen = control.rect;
    MapWindowPoints(app.MainWindow(), nullptr, reinterpret_cast<POINT*>(&screen), 2);
    SetForegroundWindow(app.MainWindow());
    app.ClickAt(POINT{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2});
    app.Click(L"SpeedButton1");
    ASSERT_TRUE(driver::WaitFor([&] { return driver::WindowText(combo) != L"sync"; }, kActionMs))
        << "the refresh after the click never came";
}

inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace actions_test
