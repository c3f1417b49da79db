// The opening slide owns two screen-sized surfaces from Cover on; a slide that never plays (the
// window closed first) must give them back like one that does.
#include <gtest/gtest.h>

#include "base/UniqueHandle.h"
#include "ui/SlideTransition.h"

namespace {

struct WindowTraits {
    using Handle = HWND;
    static HWND Empty() { return nullptr; }
    static void Close(HWND window) { DestroyWindow(window); }
};

DWORD GdiObjectCount() {
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
}

TEST(SlideTransition, LeavesNoGdiObjectWhenNeverPlayed) {
    UniqueHandle<WindowTraits> window(CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 40, 300, 200,
                                                      nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    SetLastError(0);
    DWORD before = GdiObjectCount();
    // Wine's user32 does not count GDI objects; Windows does (its documented behaviour is the test).
    if (before == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        GTEST_SKIP() << "GetGuiResources does not count GDI objects here";
    }
    {
        ui::SlideTransition slide(1100);
        slide.Cover(window.get());
        EXPECT_GT(GdiObjectCount(), before) << "the slide holds its surfaces while it covers the window";
    }
    EXPECT_EQ(GdiObjectCount(), before);
}

}  // namespace
