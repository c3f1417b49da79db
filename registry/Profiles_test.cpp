// The PC's user profiles and their hives, against a throwaway Wine prefix: the profile list, a
// signed-in user's hive used in place, a hive loaded from its NTUSER.DAT and unloaded whatever
// happens, and a hive that cannot be loaded. The SID rule and the SYSTEM note are table tests.
#include "registry/Profiles.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/testing/TrustedBackup.h"

namespace {

// The key whose subkeys are named by SID, one for each profile; SetUp adds entries to it and
// TearDown removes the on-disk user's again.
const wchar_t kProfileList[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";
// Has the shape of a user account's SID, but no account owns it, so the listing is expected to
// give it a folder and an empty user name.
const wchar_t kOnDiskSid[] = L"S-1-5-21-1111-2222-3333-1001";

// Turns on one privilege in the process token, where it stays on after the call. The account must
// already hold the privilege: this can enable one, not grant it.
bool EnableForTest(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid);
    // AdjustTokenPrivileges returns TRUE even when the token lacks the privilege and tells so only
    // through GetLastError. The code has to be read right here, before CloseHandle can change it.
    const bool enabled =
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}

// Tells whether a hive is mounted under HKEY_USERS by opening it for reading. The handle is closed
// at once, because on Windows an open handle into a hive makes its unload fail.
bool HkuKeyExists(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

DWORD ReadDword(HKEY root, const std::wstring& path, const std::wstring& name) {
    // Stays as it is when the value is missing, so a failed read equals neither the 1 nor the 0
    // that the tests expect.
    DWORD data = 0xFFFFFFFF;
    DWORD size = sizeof data;
    RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &data, &size);
    return data;
}

// A profile of the prefix that is not signed in: its ProfileList entry and an NTUSER.DAT saved
// from a key holding one value.
class ProfilesTest : public testing::Test {
  protected:
    void SetUp() override {
        // RegSaveKeyW below needs this privilege. A fatal failure in SetUp makes gtest skip the
        // test body, while TearDown still runs.
        ASSERT_TRUE(EnableForTest(SE_BACKUP_NAME));
        folder_ = L"C:\\users\\tolvane-ondisk";
        CreateDirectoryW(L"C:\\users", nullptr);
        CreateDirectoryW(folder_.c_str(), nullptr);
        file_ = folder_ + L"\\NTUSER.DAT";
        // RegSaveKeyW does not overwrite: a file left by an earlier test would make the save fail.
        DeleteFileW(file_.c_str());
        HKEY source = nullptr;
        // One call creates both the parent and Marker. The parent is the key saved below, so it
        // becomes the root of the hive in the file, and Marker lies directly under that root,
        // where the tests read it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TolvaneProfileSource\\Marker", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &source, nullptr),
                  ERROR_SUCCESS);
        const DWORD one = 1;
        RegSetValueExW(source, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(source);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\TolvaneProfileSource", 0, KEY_ALL_ACCESS, &source),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSaveKeyW(source, file_.c_str(), nullptr), ERROR_SUCCESS);
        RegCloseKey(source);
        // The source goes once it is saved, so the 1 the tests read can only come from the file.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TolvaneProfileSource");

        HKEY entry = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + kOnDiskSid).c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr),
                  ERROR_SUCCESS);
        // REG_EXPAND_SZ leaves %SystemDrive% in the stored text, so the listing has to expand it
        // to give the folder the test expects. The sizeof of the literal is in bytes and includes
        // the closing NUL.
        RegSetValueExW(entry, L"ProfileImagePath", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(L"%SystemDrive%\\users\\tolvane-ondisk"),
                       sizeof(L"%SystemDrive%\\users\\tolvane-ondisk"));
        RegCloseKey(entry);
        // Service accounts are listed too on Windows; none of them is a user's profile.
        for (const wchar_t* service : {L"S-1-5-18", L"S-1-5-19", L"S-1-5-20"}) {
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + service).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &entry, nullptr);
            RegCloseKey(entry);
        }
    }

    void TearDown() override {
        // Catches a hive that a test left loaded under its temporary name. Normally nothing is
        // mounted there, and the failure of the call is of no interest.
        RegUnLoadKeyW(HKEY_USERS, TemporaryHiveName(kOnDiskSid).c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + kOnDiskSid).c_str());
    }

    // Lists the profiles afresh and picks one by its exact SID. gtest's ASSERT macros work only in
    // functions returning void, so a miss is recorded as a non-fatal failure and an empty profile
    // goes back to the caller, which runs on with it.
    UserProfile Find(const std::wstring& sid) {
        std::wstring error;
        std::optional<std::vector<UserProfile>> profiles = ListUserProfiles(error);
        EXPECT_TRUE(profiles.has_value()) << ToUtf8(error);
        if (profiles) {
            for (const UserProfile& profile : *profiles) {
                if (profile.sid == sid) {
                    return profile;
                }
            }
        }
        ADD_FAILURE() << "no profile " << ToUtf8(sid);
        return {};
    }

    std::wstring folder_;
    std::wstring file_;
};

TEST(ProfileSid, OnlyUserAccountsCount) {
    // A user's SID has four numbers after S-1-5-21: three for the domain and one for the account.
    // The false rows each break that shape in one way: too few numbers, an empty number, a
    // trailing dash, a suffix or another prefix. The leading S may be in either case.
    const struct {
        const wchar_t* sid;
        bool user;
    } cases[] = {
        {L"S-1-5-21-1111-2222-3333-1001", true},
        {L"S-1-5-21-0-0-0-1000", true},
        {L"s-1-5-21-1111-2222-3333-500", true},
        {L"S-1-5-18", false},
        {L"S-1-5-19", false},
        {L"S-1-5-20", false},
        {L"S-1-5-21", false},
        {L"S-1-5-21-", false},
        {L"S-1-5-21-1-2-3", false},  // a domain, no account
        {L"S-1-5-21-1-2-3-", false},
        {L"S-1-5-21-1-2--3-4", false},
        {L"S-1-5-21-1-2-3-1001.bak", false},  // what Windows leaves when a profile was damaged
        {L"S-1-5-80-1-2-3-4-5", false},       // a service's SID
        {L".DEFAULT", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(IsUserProfileSid(entry.sid), entry.user) << ToUtf8(entry.sid);
    }
}

TEST(SystemNote, OnlyForSystemWithoutAllUsersWhenAPerUserSwitchRuns) {
    const std::wstring note =
        L"running as SYSTEM: the per-user fixes change SYSTEM's own settings; add /all-users to repair the PC's users.";
    // The note is due for one combination only: running as SYSTEM, without all users, with a
    // per-user switch. The other rows each change one or two of these flags and expect an empty
    // text.
    const struct {
        bool system;
        bool allUsers;
        bool perUser;
        bool noted;
    } cases[] = {
        {true, false, true, true},   {true, true, true, false},
        {true, false, false, false},  // /clean-autorun or /vaccinate alone: nothing per-user
        {false, false, true, false}, {false, true, true, false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(SystemAccountNote(entry.system, entry.allUsers, entry.perUser), entry.noted ? note : L"")
            << entry.system << entry.allUsers << entry.perUser;
    }
}

TEST_F(ProfilesTest, ListsUserProfilesWithTheirFoldersAndNames) {
    std::wstring error;
    std::optional<std::vector<UserProfile>> profiles = ListUserProfiles(error);
    ASSERT_TRUE(profiles.has_value()) << ToUtf8(error);
    bool onDisk = false;
    for (const UserProfile& profile : *profiles) {
        // SetUp has put three service SIDs in the list, so this fails if the listing lets one of
        // them through.
        EXPECT_TRUE(IsUserProfileSid(profile.sid)) << ToUtf8(profile.sid);
        if (profile.sid == kOnDiskSid) {
            onDisk = true;
            // Compared in lower case because the drive letter comes from expanding %SystemDrive%
            // and Windows paths ignore case.
            EXPECT_EQ(LowerCase(profile.profilePath), L"c:\\users\\tolvane-ondisk");
            EXPECT_EQ(profile.user, L"") << "no account has that SID";
        }
    }
    EXPECT_TRUE(onDisk);
    // The prefix's own user, signed in, with the name the system gives it.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    wchar_t name[256];
    DWORD length = 256;
    GetUserNameW(name, &length);
    CloseHandle(token);
    bool self = false;
    for (const UserProfile& profile : *profiles) {
        // The listed name may have a prefix such as a domain, so only its end is compared: for a
        // user HOST\anna and the name anna, 9 - 4 = 5 and substr(5) is anna. The size check comes
        // first and keeps that subtraction from wrapping below zero. A name without any prefix
        // does not count.
        self |= profile.user.size() > wcslen(name) && profile.user.substr(profile.user.size() - wcslen(name)) == name;
    }
    EXPECT_TRUE(self) << "the running user's profile is not listed by name";
}

TEST_F(ProfilesTest, AHiveNotLoadedIsLoadedForTheRunAndUnloadedWhateverHappens) {
    const UserProfile profile = Find(kOnDiskSid);
    const std::wstring temporary = TemporaryHiveName(kOnDiskSid);
    // The test only means something while the SID is not mounted; otherwise the hive would be used
    // in place and FromFile would be false.
    ASSERT_FALSE(HkuKeyExists(kOnDiskSid));
    try {
        ProfileHive hive(profile);
        ASSERT_TRUE(hive.Opened()) << ToUtf8(hive.Failure());
        EXPECT_TRUE(hive.FromFile());
        EXPECT_EQ(hive.KeyName(), temporary);
        // The display name carries the user's own SID although the key is really mounted under the
        // temporary name, so messages speak of the user and not of the mount.
        EXPECT_EQ(hive.Hive().name, L"HKEY_USERS\\" + std::wstring(kOnDiskSid));
        EXPECT_TRUE(HkuKeyExists(temporary));
        EXPECT_FALSE(HkuKeyExists(kOnDiskSid)) << "loaded under the user's own name, as if signed in";
        EXPECT_EQ(ReadDword(hive.Hive().root, L"Marker", L"Value"), 1u);
        // Leaves the block with the hive still open. Unwinding destroys it before the handler is
        // entered, so the check after the catch sees what the destructor did.
        throw std::runtime_error("a repair that fails half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(HkuKeyExists(temporary)) << "the hive stayed loaded after an error";
}

TEST_F(ProfilesTest, ASignedInUsersHiveIsUsedInPlaceAndStaysLoaded) {
    // RegLoadKeyW needs the restore privilege, while SetUp enables only the backup one.
    ASSERT_TRUE(EnableForTest(SE_RESTORE_NAME));
    // Mounting the file under the SID itself gives HKEY_USERS the look it has while that user is
    // signed in.
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, kOnDiskSid, file_.c_str()), ERROR_SUCCESS);
    {
        ProfileHive hive(Find(kOnDiskSid));
        ASSERT_TRUE(hive.Opened()) << ToUtf8(hive.Failure());
        EXPECT_FALSE(hive.FromFile());
        EXPECT_EQ(ReadDword(hive.Hive().root, L"Marker", L"Value"), 1u);
        EXPECT_FALSE(HkuKeyExists(TemporaryHiveName(kOnDiskSid)));
    }
    EXPECT_TRUE(HkuKeyExists(kOnDiskSid)) << "a signed-in user's hive was unloaded";
    // TearDown unloads only the temporary name, so this mount has to be undone here. On Windows
    // the unload fails while a handle into the hive is open, so its success also shows that
    // ProfileHive closed its own.
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, kOnDiskSid), ERROR_SUCCESS);
}

TEST_F(ProfilesTest, AHiveThatCannotBeLoadedIsAFailureWithItsReason) {
    // Found once and kept as a changeable copy, since the last block empties its path.
    UserProfile profile = Find(kOnDiskSid);
    {
        // In use: Windows holds a signed-in user's file the same way.
        HANDLE locked = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        ProfileHive hive(profile);
        // The lock can go before the checks because the constructor has already tried the load and
        // kept the outcome.
        CloseHandle(locked);
        EXPECT_FALSE(hive.Opened());
        EXPECT_NE(hive.Failure().find(file_), std::wstring::npos) << ToUtf8(hive.Failure());
        EXPECT_NE(hive.Failure().find(SysErrorMessage(ERROR_SHARING_VIOLATION)), std::wstring::npos)
            << ToUtf8(hive.Failure());
    }
    EXPECT_FALSE(HkuKeyExists(TemporaryHiveName(kOnDiskSid)));
    {
        // From here the file is missing, which must still end in a stated failure rather than in
        // an empty hive.
        DeleteFileW(file_.c_str());
        ProfileHive hive(profile);
        EXPECT_FALSE(hive.Opened());
        EXPECT_NE(hive.Failure().find(L"could not be loaded"), std::wstring::npos) << ToUtf8(hive.Failure());
    }
    {
        // Without a folder there is no file to look for, so the reason must point at the registry
        // value the folder comes from.
        profile.profilePath.clear();
        ProfileHive hive(profile);
        EXPECT_FALSE(hive.Opened());
        EXPECT_NE(hive.Failure().find(L"ProfileImagePath"), std::wstring::npos) << ToUtf8(hive.Failure());
    }
}

// Windows writes a loaded hive's changes back to its file; Wine 8 drops them on unload.
TEST_F(ProfilesTest, ChangesToAHiveLoadedFromItsFileReachTheFileOnWindowsOnly) {
    {
        ProfileHive hive(Find(kOnDiskSid));
        ASSERT_TRUE(hive.Opened()) << ToUtf8(hive.Failure());
        const DWORD zero = 0;
        ASSERT_EQ(RegSetKeyValueW(hive.Hive().root, L"Marker", L"Value", REG_DWORD, &zero, sizeof zero), ERROR_SUCCESS);
        // Unloading by hand returns the error text, empty on success, which the destructor could
        // not hand to the test. It must be done before the second load, which mounts the same file
        // under the same name.
        EXPECT_EQ(hive.Unload(), L"");
    }
    ProfileHive again(Find(kOnDiskSid));
    ASSERT_TRUE(again.Opened()) << ToUtf8(again.Failure());
    // The file was saved with 1 and the loaded hive was set to 0, so reading 0 means the change
    // reached the file and 1 means it was dropped.
    EXPECT_EQ(ReadDword(again.Hive().root, L"Marker", L"Value"), UnderWine() ? 1u : 0u);
}

}  // namespace
