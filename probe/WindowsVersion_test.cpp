/*
 * Checks the version probe in two ways. The naming table runs on made-up records and touches
 * nothing in the system, while the UAC tests write the real policy key under HKEY_LOCAL_MACHINE
 * and compare what ReadUacPolicy or DetectWindowsVersion makes of it. Their fixture starts each
 * test with the key present and EnableLUA absent, so a test sets just the value it is about. The
 * last test describes the Windows it runs on, and its expected text holds only for the version
 * named there.
 */
#include "probe/WindowsVersion.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/Text.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

// One row: the record's values in the order of VersionRecord's fields, then the exact description
// and UAC step expected. A trailing space in a description is intended, as the separator before
// the service pack is written even when that is empty.
struct NamingCase {
    int platformId, major, minor, build;
    const wchar_t* csd;
    const wchar_t* description;
    bool uacStep;
};

// The naming table, the service-pack rule and the untrimmed composition.
const NamingCase kNamingCases[] = {
    {2, 5, 1, 2600, L"Service Pack 3", L"Microsoft Windows XP Version 5.1 Build 2600 Service Pack 3", false},
    {2, 5, 0, 2195, L"", L"Microsoft Windows 2000 Version 5.0 Build 2195 ", false},
    {2, 6, 1, 7601, L"Service Pack 1",
     L"Microsoft Windows Future Windows version (unknown) Version 6.1 Build 7601 Service Pack 1", true},
    {2, 5, 3, 1000, L"", L"Microsoft Windows  Version 5.3 Build 1000 ", false},
    {2, 5, 2, 3790, L"Service Pack 2", L"Microsoft Windows Server 2003 Version 5.2 Build 3790 Service Pack 2", false},
    {2, 3, 51, 1057, L"", L"Microsoft Windows NT Version 3.51 Build 1057 ", false},
    {2, 4, 0, 1381, L"Service Pack 6", L"Microsoft Windows NT Version 4.0 Build 1381 Service Pack 6", false},
    {2, 6, 0, 6002, L"Service Pack 2", L"Microsoft Windows Vista Version 6.0 Build 6002 Service Pack 2", true},
    {2, 6, 2, 9200, L"", L"Microsoft Windows Future Windows version (unknown) Version 6.2 Build 9200 ", true},
    {2, 10, 0, 19045, L"", L"Microsoft Windows Future Windows version (unknown) Version 10.0 Build 19045 ", true},
    {1, 4, 10, 2222, L"A", L"Microsoft Windows 98 SE Version 4.10 Build 2222 ", false},
    {1, 4, 10, 1998, L"a", L"Microsoft Windows 98 Version 4.10 Build 1998 ", false},
    {1, 4, 10, 1998, L" A", L"Microsoft Windows 98 Version 4.10 Build 1998 ", false},
    {1, 4, 10, 1998, L"", L"Microsoft Windows 98 Version 4.10 Build 1998 ", false},
    {1, 4, 0, 950, L"B", L"Microsoft Windows 95 OSR2 Version 4.0 Build 950 ", false},
    {1, 4, 0, 950, L"C", L"Microsoft Windows 95 OSR2 Version 4.0 Build 950 ", false},
    {1, 4, 0, 950, L"b", L"Microsoft Windows 95 Version 4.0 Build 950 ", false},
    {1, 4, 0, 950, L"A", L"Microsoft Windows 95 Version 4.0 Build 950 ", false},
    {1, 4, 0, 950, L"", L"Microsoft Windows 95 Version 4.0 Build 950 ", false},
    {1, 4, 90, 3000, L" ", L"Microsoft Windows ME Version 4.90 Build 3000 ", false},
    {1, 4, 3, 1, L"", L"Microsoft Windows  Version 4.3 Build 1 ", false},
    {1, 5, 0, 1, L"X", L"Microsoft Windows 9x version (unknown) Version 5.0 Build 1 ", false},
    {0, 6, 1, 7601, L"Service Pack 1", L"Microsoft Windows  Version 6.1 Build 7601 ", false},
    {3, 10, 0, 1, L"", L"Microsoft Windows  Version 10.0 Build 1 ", false},
    {2, -1, -2, -3, L"", L"Microsoft Windows NT Version -1.-2 Build -3 ", false},
    // A failed GetVersionEx leaves every value at its start.
    {0, 0, 0, 0, L"", L"Microsoft Windows  Version 0.0 Build 0 ", false},
};

// Takes each row through naming and then composing, as DetectWindowsVersion does. For {1, 4, 10,
// 2222, "A"} the "A" selects "98 SE" but is left out of the text, because only platform 2 shows
// its service pack.
TEST(WindowsVersionTest, NamesAndComposesEveryRowOfTheTable) {
    for (const NamingCase& c : kNamingCases) {
        VersionRecord record{c.platformId, c.major, c.minor, c.build, c.csd};
        VersionName naming = NameWindowsVersion(record);
        EXPECT_EQ(ComposeWindowsDescription(record, naming.name), c.description) << ToUtf8(c.description);
        EXPECT_EQ(naming.uacStep, c.uacStep) << ToUtf8(c.description);
    }
}

const wchar_t kPolicyKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// Needs the right to create and write keys under HKEY_LOCAL_MACHINE; without it the assertion in
// SetUp fails and the test body does not run.
class UacPolicyTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
            ERROR_SUCCESS);
        // The result is ignored because the value may well not exist, which is the state wanted
        // here.
        RegDeleteValueW(key_, L"EnableLUA");
    }
    void TearDown() override { RegCloseKey(key_); }

    void SetLua(DWORD value) { RegSetValueExW(key_, L"EnableLUA", 0, REG_DWORD, (const BYTE*)&value, sizeof value); }

    HKEY key_ = nullptr;
};

TEST_F(UacPolicyTest, EnableLuaDecidesTheFlag) {
    struct Case {
        DWORD value;
        bool uacOn;
    };
    // Any value but 0 counts as on, not just 1; 0xFFFFFFFF is -1 as a signed 32-bit number, which
    // is still not 0.
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{0xFFFFFFFF, true}}) {
        SetLua(c.value);
        EXPECT_EQ(ReadUacPolicy(), c.uacOn) << "EnableLUA=" << c.value;
    }
}

TEST_F(UacPolicyTest, MissingOrMistypedValueLeavesUacOffWithoutError) {
    // SetUp has removed the value, so this is the missing case.
    EXPECT_FALSE(ReadUacPolicy());
    const wchar_t text[] = L"1";
    // The text "1" would mean on if it were converted to a number; the expected result is off
    // because the type is wrong.
    RegSetValueExW(key_, L"EnableLUA", 0, REG_SZ, (const BYTE*)text, sizeof text);
    EXPECT_FALSE(ReadUacPolicy());
}

TEST_F(UacPolicyTest, MissingKeyIsCreatedAndLeavesUacOff) {
    // Windows removes a deleted key only when its last handle is closed, so the fixture's own
    // handle has to go first.
    RegCloseKey(key_);
    // Keeps TearDown from closing the same handle a second time.
    key_ = nullptr;
    // RegDeleteKeyW refuses a key that has subkeys, so this test needs the policy key to have
    // none.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey), ERROR_SUCCESS);
    EXPECT_FALSE(ReadUacPolicy());
    HKEY created = nullptr;
    // Opening without creating shows that ReadUacPolicy itself made the key again.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_READ, &created), ERROR_SUCCESS);
    RegCloseKey(created);
}

// The detection sets the flag from the value both ways, not only leaves it as it was.
TEST_F(UacPolicyTest, DetectionSetsUacOnFromEnableLua) {
    struct Case {
        DWORD value;
        bool uacOn;
    };
    for (Case c : {Case{1, true}, Case{0, false}}) {
        SetLua(c.value);
        // Starting from the opposite value makes a detection that never assigns the flag fail: for
        // EnableLUA = 0 it begins as true and must end as false. This needs a Windows of version 6
        // or later, where the UAC step runs.
        UacOn = !c.uacOn;
        DetectWindowsVersion();
        EXPECT_EQ(UacOn, c.uacOn) << "EnableLUA=" << c.value;
    }
}

// A key this process may read but not fully open stands for a standard user under UAC.
TEST_F(UacPolicyTest, KeyWithoutFullAccessMeansUacOn) {
    // With 0 stored, a successful open would give false, so the true expected below can only come
    // from the refused open.
    SetLua(0);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key_));
    HKEY probe = nullptr;
    // Tries the full access itself first, since the DACL proves nothing where it is not enforced.
    LONG full = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_ALL_ACCESS, &probe);
    if (full == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "Wine granted full access despite a read-only DACL; Windows refuses it.";
    }
    EXPECT_TRUE(ReadUacPolicy());
}

TEST(DetectWindowsVersionTest, DescribesTheRunningWindowsAndSetsUacOn) {
    const VersionRecord& record = CurrentVersionRecord();
    // Platform 2 is the NT family, the only one whose description includes the service pack
    // expected below.
    ASSERT_EQ(record.platformId, 2);
    std::wstring description = DetectWindowsVersion();
    // Wine reports Windows 7 SP1 unless its version setting is changed.
    EXPECT_EQ(description, L"Microsoft Windows Future Windows version (unknown) Version 6.1 Build 7601 Service Pack 1");
    EXPECT_FALSE(UacOn) << "a fresh prefix has EnableLUA = 0";
}

}  // namespace
