// With User Account Control on (EnableLUA=1) the start-up keeps "Vaccinate For USB" disabled,
// shows the blinking label and opens the warning, which a click on the label opens again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;

const wchar_t kWarningCaption[] = L"Warning : Windows Vista/7 UAC is ON";

std::optional<driver::DialogInfo> Warning(const AppDriver& app) {
    std::optional<driver::DialogInfo> dialog = app.FindDialog();
    if (dialog && dialog->caption == kWarningCaption) {
        return dialog;
    }
    return std::nullopt;
}

void ExpectWarningAndClose(AppDriver& app) {
    std::optional<driver::DialogInfo> dialog;
    ASSERT_TRUE(driver::WaitFor([&] { return (dialog = Warning(app)).has_value(); }, 20000)) << "no warning opened";
    EXPECT_NE(
        dialog->text.find(L"Most Features Of Tolvane And USB Infection Prevention (UIP) Reqiure That Windows User "
                          L"Account Control (UAC) Set To Off. "),
        std::wstring::npos);
    EXPECT_NE(
        dialog->text.find(L"For More Information Visit Tolvane's Resource Link Provided In The Button Of Main Form."),
        std::wstring::npos);
    // The main window waits behind the modal warning.
    EXPECT_FALSE(IsWindowEnabled(app.MainWindow()));
    // Its OK button (id IDOK) clicked as a user would.
    auto ok = std::find_if(dialog->controls.begin(), dialog->controls.end(),
                           [](const driver::ControlInfo& control) { return control.id == IDOK; });
    ASSERT_NE(ok, dialog->controls.end()) << "the warning has no OK button";
    EXPECT_EQ(ok->text, L"OK");
    POINT centre{(ok->rect.left + ok->rect.right) / 2, (ok->rect.top + ok->rect.bottom) / 2};
    ClientToScreen(dialog->window, &centre);
    app.ClickAt(centre);
    EXPECT_TRUE(driver::WaitFor([&] { return !Warning(app).has_value(); }, 10000));
    EXPECT_TRUE(driver::WaitFor([&] { return IsWindowEnabled(app.MainWindow()) != FALSE; }, 10000));
}

// The warning's round close glyph turns a deeper red while the pointer is over it.
void ExpectCloseGlyphLightsUnderThePointer(HWND dialog) {
    constexpr uint32_t kGlyph = 0xEC6A5E, kGlyphUnderPointer = 0xE65046;
    POINT glyph{14, 11}, caption{60, 11};
    ClientToScreen(dialog, &glyph);
    ClientToScreen(dialog, &caption);
    uint32_t shown = 0;
    auto shows = [&](uint32_t color) {
        std::vector<uint32_t> pixels = driver::ScreenPixels({glyph.x, glyph.y, glyph.x + 1, glyph.y + 1});
        shown = pixels.empty() ? 0 : pixels[0];
        return shown == color;
    };
    driver::MovePointerTo(caption);
    ASSERT_TRUE(driver::WaitFor([&] { return shows(kGlyph); }, 10000)) << std::hex << shown;
    driver::MovePointerTo(glyph);
    EXPECT_TRUE(driver::WaitFor([&] { return shows(kGlyphUnderPointer); }, 10000)) << std::hex << shown;
    driver::MovePointerTo(caption);
    EXPECT_TRUE(driver::WaitFor([&] { return shows(kGlyph); }, 10000)) << std::hex << shown;
}

TEST(UacOn, VaccinateStaysDisabledAndTheWarningOpensAtStartAndOnTheLabel) {
    AppDriver app;
    app.Start();
    std::optional<driver::DialogInfo> first;
    ASSERT_TRUE(driver::WaitFor([&] { return (first = Warning(app)).has_value(); }, 20000)) << "no warning opened";
    ExpectCloseGlyphLightsUnderThePointer(first->window);
    ExpectWarningAndClose(app);

    EXPECT_FALSE(app.Control(L"suiButton5").enabled);
    for (const wchar_t* name : {L"suiButton4", L"suiButton6", L"suiButton3"}) {
        EXPECT_TRUE(app.Control(name).enabled) << testing::PrintToString(std::wstring(name));
    }
    EXPECT_TRUE(app.Control(L"LMDSimpleLabel1").visible);

    for (int again = 0; again < 2; ++again) {
        app.Click(L"LMDSimpleLabel1");
        ExpectWarningAndClose(app);
    }
    EXPECT_FALSE(app.Control(L"suiButton5").enabled);
    // The drive list was filled once, also after the warning came and went.
    EXPECT_EQ(app.Control(L"ComboBox1").items, (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
}

}  // namespace
