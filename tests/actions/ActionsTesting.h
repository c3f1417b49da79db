#pragma once

// What the tests of the main window's four actions share: waiting for the start-up, reading a
// control while the program's thread is blocked in a handler, proving a click on a hidden
// button's place did nothing, screenshots of each state, and the title bar's window menu.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "tests/driver/AppDriver.h"

namespace actions_test {

constexpr int kReadyMs = 30000;
constexpr int kActionMs = 30000;
inline const wchar_t kDone[] = L"Done Successfully";

// Waits for the warning that UAC is on, which a start under UAC shows first, and presses its OK.
// The skinned warning's OK is a button of the program's own class.
inline void ConfirmUacWarning(const driver::AppDriver& app) {
    std::optional<driver::DialogInfo> warning;
    ASSERT_TRUE(driver::WaitFor(
        [&] {
            warning = app.FindDialog();
            return warning && warning->caption == L"Warning : Windows Vista/7 UAC is ON" &&
                   std::any_of(warning->controls.begin(), warning->controls.end(),
                               [](const driver::ControlInfo& control) { return control.id == IDOK; });
        },
        kReadyMs))
        << "no UAC warning";
    for (const driver::ControlInfo& control : warning->controls) {
        if (control.id == IDOK) {
            PostMessageW(control.window, BM_CLICK, 0, 0);
        }
    }
    ASSERT_TRUE(driver::WaitFor([&] { return !app.FindDialog().has_value(); }, 10000));
}

inline bool IsShown(HWND window) {
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The standard error box with its text, captioned with the application title.
inline void ExpectErrorBox(const driver::DialogInfo& box, const std::wstring& text) {
    EXPECT_EQ(box.className, L"#32770");
    EXPECT_EQ(box.caption, L"Tolvane");
    EXPECT_EQ(box.text, text);
}

// A screenshot of the main window beside the test exe, for a person to look at.
inline void Shot(const driver::AppDriver& app, const std::wstring& name) {
    app.SaveWindowShot(driver::ExeFolder() + L"actions-" + name + L".bmp");
}

// A left click posted to the control at a point of its client area, as the system delivers one.
// Posted, so it reaches this program's window even where another test's window covers it on
// the shared screen.
inline void PostMouseClick(HWND control, POINT point) {
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
}

inline POINT CentreOf(HWND control) {
    RECT client;
    GetClientRect(control, &client);
    return POINT{client.right / 2, client.bottom / 2};
}

// Clicks the tool button that refreshes the drive list (it takes no BM_CLICK).
inline void ClickRefresh(const driver::AppDriver& app) {
    HWND refresh = app.Control(L"SpeedButton1").window;
    PostMouseClick(refresh, CentreOf(refresh));
}

// Waits until the program has handled every click posted so far: a refresh of the drive list
// posted after them replaces a text typed into the list once it is handled.
inline void SyncClicks(const driver::AppDriver& app) {
    HWND combo = app.Control(L"ComboBox1").window;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"sync"), SMTO_NORMAL, 10000, &ignored);
    ASSERT_EQ(driver::WindowText(combo), L"sync");
    ClickRefresh(app);
    ASSERT_TRUE(driver::WaitFor([&] { return driver::WindowText(combo) != L"sync"; }, kActionMs))
        << "the refresh after the click never came";
}

// Clicks the centre of a hidden button's place: the click goes to whatever visible control the
// system finds there (the status label beneath), then waits until it has been handled.
inline void ClickPlaceAndSync(const driver::AppDriver& app, const std::wstring& name) {
    HWND button = app.Control(name).window;
    ASSERT_FALSE(IsShown(button)) << "the button is back";
    HWND parent = GetParent(button);
    RECT place;
    GetWindowRect(button, &place);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
    POINT centre{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    HWND target = ChildWindowFromPointEx(parent, centre, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(target, button);
    MapWindowPoints(parent, target, &centre, 1);
    PostMouseClick(target, centre);
    SyncClicks(app);
}

// The popup of the window menu, opened by a click on the title bar's icon. Wine keeps a menu's
// items inside the process that made it, so they are chosen with the keyboard, as a user can:
// the arrow keys move onto grayed items too, and Enter on one chooses nothing.
class WindowMenu {
  public:
    explicit WindowMenu(const driver::AppDriver& app) {
        HWND bar = nullptr;
        for (const driver::ControlInfo& control : app.Controls()) {
            if (control.className == L"TolvaneTitleBar") {
                bar = control.window;
            }
        }
        if (!bar) {
            ADD_FAILURE() << "no title bar";
            return;
        }
        // The press alone opens the menu; a release posted after it would reach the menu itself.
        PostMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 16));
        driver::WaitFor([&] { return (popup_ = app.TopLevelOfClass(L"#32768", true)) != nullptr; }, kActionMs);
        EXPECT_NE(popup_, nullptr) << "the window menu did not open";
    }

    bool IsOpen() const { return popup_ && IsWindow(popup_) && IsWindowVisible(popup_); }

    // Moves onto the item so many places above the bottom (1: the last) and presses Enter.
    void ChooseFromBottom(int place) {
        for (int i = 0; i < place; ++i) {
            PostMessageW(popup_, WM_KEYDOWN, VK_UP, 0);
        }
        PostMessageW(popup_, WM_KEYDOWN, VK_RETURN, 0);
    }

    void Close() {
        if (IsOpen()) {
            PostMessageW(popup_, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        EXPECT_TRUE(driver::WaitFor([&] { return !IsOpen(); }, kActionMs)) << "the menu stayed open";
    }

  private:
    HWND popup_ = nullptr;
};

constexpr int kCheckPlace = 3;  // "Check This PC…", above the two backup items

// Chooses "Check This PC…" and waits for its box.
inline std::optional<driver::DialogInfo> OpenCheckOfThisPc(const driver::AppDriver& app) {
    WindowMenu menu(app);
    menu.ChooseFromBottom(kCheckPlace);
    std::optional<driver::DialogInfo> box = app.WaitForDialog(kActionMs);
    menu.Close();
    return box;
}

// The box that shows after the one given has gone; nothing when none shows in time.
inline std::optional<driver::DialogInfo> NextBox(const driver::AppDriver& app, HWND previous,
                                                 int timeoutMs = kActionMs) {
    std::optional<driver::DialogInfo> next;
    driver::WaitFor(
        [&] {
            next = app.FindDialog();
            return next && next->window != previous && IsWindowVisible(next->window);
        },
        timeoutMs);
    return next && next->window != previous ? next : std::nullopt;
}

inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace actions_test
