// The window without a mouse: Tab and Shift+Tab walk the action buttons and the drive list in a
// ring, Space presses the focused button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

void PressKey(WORD key, bool shift = false) {
    std::vector<INPUT> keys;
    auto add = [&](WORD code, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        keys.push_back(input);
    };
    if (shift) {
        add(VK_SHIFT, false);
    }
    add(key, false);
    add(key, true);
    if (shift) {
        add(VK_SHIFT, true);
    }
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
}

// The control of the window that has the keyboard focus (a combo box for its edit field).
std::wstring FocusedName(const AppDriver& app) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(app.MainWindow(), nullptr), &info) || !info.hwndFocus) {
        return L"";
    }
    for (HWND window = info.hwndFocus; window && window != app.MainWindow(); window = GetParent(window)) {
        std::wstring name = driver::ControlName(window);
        if (!name.empty()) {
            return name;
        }
    }
    return L"";
}

// Presses the key and waits until the focus is on the expected control.
bool FocusMovesTo(const AppDriver& app, WORD key, bool shift, const std::wstring& expected) {
    PressKey(key, shift);
    return driver::WaitFor([&] { return FocusedName(app) == expected; }, 3000);
}

TEST(Keyboard, TabWalksTheButtonsAndTheDriveListAndSpacePresses) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    SetForegroundWindow(app.MainWindow());
    ASSERT_TRUE(driver::WaitFor([&] { return GetForegroundWindow() == app.MainWindow(); }, 5000));

    // From wherever the focus starts, Tab reaches the first button within one round.
    for (int press = 0; press < 5 && FocusedName(app) != L"suiButton4"; ++press) {
        std::wstring before = FocusedName(app);
        PressKey(VK_TAB);
        driver::WaitFor([&] { return FocusedName(app) != before; }, 1000);
    }
    ASSERT_EQ(FocusedName(app), L"suiButton4");

    const std::vector<std::wstring> ring = {L"suiButton5", L"suiButton6", L"ComboBox1", L"suiButton3", L"suiButton4"};
    for (const std::wstring& next : ring) {
        EXPECT_TRUE(FocusMovesTo(app, VK_TAB, false, next))
            << "Tab did not reach " << ToUtf8(next) << ", the focus is on " << ToUtf8(FocusedName(app));
    }
    EXPECT_TRUE(FocusMovesTo(app, VK_TAB, true, L"suiButton3"));
    EXPECT_TRUE(FocusMovesTo(app, VK_TAB, true, L"ComboBox1"));

    // Back to "Vaccinate For USB", and Space presses it: the button goes as on a click.
    ASSERT_TRUE(FocusMovesTo(app, VK_TAB, true, L"suiButton6"));
    ASSERT_TRUE(FocusMovesTo(app, VK_TAB, true, L"suiButton5"));
    PressKey(VK_SPACE);
    EXPECT_TRUE(driver::WaitFor([&] { return !app.Control(L"suiButton5").visible; }, 5000));
    EXPECT_TRUE(driver::WaitFor([&] { return app.Control(L"Label21").text == L"Done Successfully"; }, 10000));
}

}  // namespace
