#pragma once

// The repair run in the running program against the catalogue's machines: the infected machine
// of registry/testdata/infected.reg imported before the start, the expected end in
// registry/testdata/fixed.reg.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/Text.h"
#include "registry/testing/RegFile.h"
#include "tests/actions/ActionsTesting.h"

namespace actions_test {

inline const wchar_t kRepairProcessing[] = L"Processing ....";
inline const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

// The fixes skipped while UAC is on; of FixExecutionOptions only the antivirus hijacks go then.
inline const std::set<std::wstring> kGated = {L"FixSystemServices", L"FixDrivers32",       L"FixLegalNotice",
                                              L"FixControlPanel",   L"FixShowHiddenFiles", L"FixIERestriction"};
inline const wchar_t* const kAntivirusHijacks[] = {L"ekrn.exe", L"egui.exe", L"nok32kui.exe", L"nod32krn.exe"};

inline bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// How far the bar is filled on the screen, in pixels from its inner left edge: the rightmost
// pixel of the fill colour in its middle row. Read from the screen, so also while the program is busy.
inline int ScreenFill(HWND bar) {
    RECT area;
    GetWindowRect(bar, &area);
    const int width = area.right - area.left;
    const int row = (area.top + area.bottom) / 2;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, 1);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, 1, screen, area.left, row, SRCCOPY);
    const COLORREF fill = GetSysColor(COLOR_HIGHLIGHT);
    int extent = 0;
    for (int x = 0; x < width; ++x) {
        if (GetPixel(memory, x, 0) == fill) {
            extent = x + 1;
        }
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return extent;
}

inline int BarPosition(HWND bar) {
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &position)) {
        return -1;
    }
    return static_cast<int>(position);
}

class FixEntireRestrictionsTest : public testing::Test {
  protected:
    void SetUp() override {
        infected_ = LoadTestData(L"infected.reg");
        fixed_ = LoadTestData(L"fixed.reg");
        keys_ = KeysOf({&infected_, &fixed_});
        ImportBlock(infected_.All());
        ASSERT_NE(JoinLines(Violations(fixed_.All())), L"") << "the infected machine already looks fixed";
    }

    void StartReady() {
        app_.Start();
        ASSERT_TRUE(app_.WaitUntilReady());
        bar_ = app_.Control(L"ProgressBar3").window;
        label22_ = app_.Control(L"Label22").window;
    }

    // The blocks of the named routines, as one.
    RegBlock BlocksOf(const std::vector<std::wstring>& routines) const {
        RegBlock joined;
        for (const std::wstring& routine : routines) {
            const RegBlock* block = fixed_.Find(routine);
            EXPECT_NE(block, nullptr) << ToUtf8(routine);
            if (block) {
                joined.keys.insert(joined.keys.end(), block->keys.begin(), block->keys.end());
            }
        }
        return joined;
    }

    // The row as the run left it: the status and the bar showing, the row's subtitle and button gone.
    void ExpectRunWindow(const std::wstring& status, int barPosition) {
        EXPECT_EQ(driver::WindowText(label22_), status);
        EXPECT_TRUE(app_.Control(L"Label22").visible);
        EXPECT_TRUE(app_.Control(L"ProgressBar3").visible);
        EXPECT_EQ(BarPosition(bar_), barPosition);
        EXPECT_FALSE(app_.Control(L"Label6").visible);
        EXPECT_FALSE(app_.Control(L"suiButton4").visible);
    }

    // The run's end as a user sees it: the bar full, the status done.
    void ExpectDoneWindow() { ExpectRunWindow(kDone, 100); }

    driver::AppDriver app_;
    HWND bar_ = nullptr;
    HWND label22_ = nullptr;
    RegFile infected_;
    RegFile fixed_;
    std::vector<KeyRef> keys_;
};

}  // namespace actions_test
