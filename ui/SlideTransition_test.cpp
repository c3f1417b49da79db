// The opening slide owns a picture window and two screen-sized surfaces from Cover on; a slide that
// never plays (the window closed first) must give them back like one that does.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "base/UniqueHandle.h"
#include "ui/SlideTransition.h"

namespace {

struct WindowTraits {
    using Handle = HWND;
    static HWND Empty() { return nullptr; }
    static void Close(HWND window) { DestroyWindow(window); }
};

// GetGuiResources' count, or nothing where it is not counted (Wine's user32 does not count GDI
// objects; Windows does, as documented).
std::optional<DWORD> GdiObjectCount() {
    SetLastError(0);
    DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (count == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        return std::nullopt;
    }
    return count;
}

RECT PlaceOf(HWND window) {
    RECT place{};
    GetWindowRect(window, &place);
    return place;
}

TEST(SlideTransition, CoversThePlaceAndLeavesNothingWhenNeverPlayed) {
    // SS_NOTIFY: a plain static lets the pointer through, and WindowFromPoint would pass it by.
    UniqueHandle<WindowTraits> window(CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | SS_NOTIFY, 40, 40, 300,
                                                      200, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    const RECT place = PlaceOf(window.get());
    const POINT middle{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    ASSERT_EQ(WindowFromPoint(middle), window.get());
    const std::optional<DWORD> before = GdiObjectCount();
    {
        ui::SlideTransition slide(1100);
        slide.Cover(window.get());
        // The picture window lies over exactly the window's place, above it, without taking activation.
        ASSERT_TRUE(slide.Handle());
        EXPECT_TRUE(IsWindowVisible(slide.Handle()));
        const RECT covered = PlaceOf(slide.Handle());
        EXPECT_TRUE(EqualRect(&place, &covered));
        EXPECT_EQ(WindowFromPoint(middle), slide.Handle());
        EXPECT_NE(GetActiveWindow(), slide.Handle());
        if (before) {
            EXPECT_GT(GdiObjectCount().value_or(0), *before) << "the slide holds its surfaces while it covers";
        }
    }
    EXPECT_EQ(FindWindowW(L"TolvaneTransition", nullptr), nullptr) << "the picture window is gone";
    EXPECT_EQ(WindowFromPoint(middle), window.get());
    if (before) {
        EXPECT_EQ(GdiObjectCount(), before);
    } else {
        std::cout << "[ INFO ] GetGuiResources does not count GDI objects here: the surfaces are not counted\n";
    }
}

}  // namespace
