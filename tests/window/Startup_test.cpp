// The start-up sequence against the statistics stand-ins: a newer release (22) shows the link in
// the wait panel until the timer takes the panel away; release 21 hides the panel at once.
#include <gtest/gtest.h>

#include <chrono>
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

bool Ready(const AppDriver& app) {
    return app.Control(L"suiButton4").enabled;
}

TEST(Startup, NewerReleaseShowsTheLinkUntilTheTimerHidesThePanel) {
    UseServer("release22");
    AppDriver app;
    app.Start();
    ASSERT_TRUE(driver::WaitFor([&] { return Ready(app); }, 60000));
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
    ASSERT_TRUE(driver::WaitFor([&] { return Ready(app); }, 60000));
    EXPECT_FALSE(app.Control(L"LMDPanel1").visible);
    EXPECT_FALSE(app.Control(L"suiURLLabel3").visible);
}

TEST(Startup, WithoutStatisticsSettingsTheButtonsAreEnabledAndThePanelHidden) {
    AppDriver app;
    app.Start();
    ASSERT_TRUE(driver::WaitFor([&] { return Ready(app); }, 60000));
    for (const wchar_t* name : {L"suiButton5", L"suiButton6", L"suiButton3"}) {
        EXPECT_TRUE(app.Control(name).enabled);
    }
    EXPECT_FALSE(app.Control(L"LMDPanel1").visible);
}

}  // namespace
