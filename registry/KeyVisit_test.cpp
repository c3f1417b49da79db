// The pure parts of the visits as tables: the one display path of a key and the one UAC decision.
#include "registry/KeyVisit.h"

#include <gtest/gtest.h>

#include "base/Text.h"

namespace {

// A profile's hive under an invented SID. The root is just HKEY_USERS, which is enough because the
// display path is built from the name and no key is opened.
const UserHive kProfile{HKEY_USERS, L"HKEY_USERS\\S-1-5-21-1-2-3-1001"};

TEST(KeyDisplayPath, NamesTheHiveAndDropsTheTrailingBackslash) {
    struct Row {
        const char* name;
        std::wstring shown;
        std::wstring expected;
    };
    const KeyVisit machine{Hive::HKLM, LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\)", {}};
    const KeyVisit user{Hive::HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {}};
    // The second row shows that a profile leaves machine keys alone, while the fourth shows it
    // replacing the hive name of user keys. The last two fix the trimming: two trailing
    // backslashes both go, but a trailing blank stays, since it belongs to the key's name.
    const Row rows[] = {
        {"machine visit", KeyDisplayPath(machine),
         LR"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)"},
        {"machine visit, a profile given", KeyDisplayPath(machine, kProfile),
         LR"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)"},
        {"user visit", KeyDisplayPath(user),
         LR"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)"},
        {"user visit on a profile's hive", KeyDisplayPath(user, kProfile),
         LR"(HKEY_USERS\S-1-5-21-1-2-3-1001\Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)"},
        {"hive and path", KeyDisplayPath(Hive::HKLM, LR"(SOFTWARE\Classes\.exe)"),
         LR"(HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.exe)"},
        {"hive name and path", KeyDisplayPath(L"HKEY_CURRENT_USER", L"Software\\X\\\\"),
         L"HKEY_CURRENT_USER\\Software\\X"},
        {"a key's last part with a blank", KeyDisplayPath(L"HKEY_CURRENT_USER", L"Software\\X "),
         L"HKEY_CURRENT_USER\\Software\\X "},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.shown, row.expected) << row.name << ": " << ToUtf8(row.shown);
    }
    // Same trimming, but without the hive name in front.
    EXPECT_EQ(KeyPathOf(user), LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)");
}

TEST(PassesUacGate, OnlyWhatIsMarkedStopsAndOnlyWhileUacIsOn) {
    struct Row {
        bool uacOn;
        bool skippedWhileUacOn;
        bool runs;
    };
    // All four combinations of the two flags; only the last, UAC on and the item marked, is held
    // back.
    for (const Row& row :
         {Row{false, false, true}, Row{false, true, true}, Row{true, false, true}, Row{true, true, false}}) {
        // The options are set anew for each row because the gate reads the shared options, not an
        // argument.
        SetRepairOptions({.uacOn = row.uacOn});
        EXPECT_EQ(PassesUacGate(row.skippedWhileUacOn), row.runs)
            << "uacOn " << row.uacOn << ", skippedWhileUacOn " << row.skippedWhileUacOn;
    }
    // Puts the defaults back, since the options outlive this test and would otherwise stay at
    // uacOn true from the last row.
    SetRepairOptions({});
}

}  // namespace
