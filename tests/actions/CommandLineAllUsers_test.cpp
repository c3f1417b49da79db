// Tolvane.exe /all-users, as an administrator's script runs it for every user of a PC: two more
// profiles made in the prefix, each with the infected per-user fixture in its own NTUSER.DAT, one
// loaded under HKEY_USERS as if its user were signed in, one only on disk. The machine-wide half
// runs once, each profile's half in its own hive, and the report lists the profiles by user.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/Profiles.h"
#include "registry/testing/BackupFiles.h"
#include "registry/testing/RegistryLink.h"
#include "registry/testing/TrustedBackup.h"
#include "tests/actions/BackupTesting.h"
#include "tests/actions/CommandLineTesting.h"
#include "tests/actions/RepairRunTesting.h"

namespace {

using namespace actions_test;
using tolvane_test::JsonValue;

const wchar_t kProfileList[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";
const wchar_t kOnDisk[] = L"S-1-5-21-1111-2222-3333-1001";
const wchar_t kSignedIn[] = L"S-1-5-21-1111-2222-3333-1002";

bool EnablePrivilegeForTest(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid);
    const bool enabled =
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}

bool HkuKeyExists(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The fixture's statements on HKEY_CURRENT_USER, moved to another user's hive; or those on
// HKEY_LOCAL_MACHINE alone.
RegBlock UserPart(const RegBlock& block, HKEY root) {
    RegBlock part{block.title, {}};
    for (RegKeyStatement statement : block.keys) {
        if (statement.hive == HKEY_CURRENT_USER) {
            statement.hive = root;
            part.keys.push_back(std::move(statement));
        }
    }
    return part;
}

// The values a block sets, without its removals: the infected fixture removes keys before it
// makes them anew, so only what it sets can be checked afterwards.
RegBlock Settings(RegBlock block) {
    std::erase_if(block.keys, [](const RegKeyStatement& statement) { return statement.absent; });
    return block;
}

RegBlock MachinePart(const RegBlock& block) {
    RegBlock part{block.title, {}};
    for (const RegKeyStatement& statement : block.keys) {
        if (statement.hive == HKEY_LOCAL_MACHINE) {
            part.keys.push_back(statement);
        }
    }
    return part;
}

// A hive loaded by the test, as Windows loads a signed-in user's, or to read a file afterwards.
class LoadedHive {
  public:
    LoadedHive(const std::wstring& name, const std::wstring& file) : name_(name) {
        EXPECT_EQ(RegLoadKeyW(HKEY_USERS, name.c_str(), file.c_str()), ERROR_SUCCESS) << ToUtf8(file);
        EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_ALL_ACCESS, &root_), ERROR_SUCCESS);
    }
    ~LoadedHive() {
        RegCloseKey(root_);
        RegUnLoadKeyW(HKEY_USERS, name_.c_str());
    }
    HKEY Root() const { return root_; }

  private:
    std::wstring name_;
    HKEY root_ = nullptr;
};

class AllUsersTest : public FixEntireRestrictionsTest {
  protected:
    void SetUp() override {
        FixEntireRestrictionsTest::SetUp();
        ASSERT_TRUE(EnablePrivilegeForTest(SE_BACKUP_NAME));
        ASSERT_TRUE(EnablePrivilegeForTest(SE_RESTORE_NAME));
        for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
            MakeProfile(sid);
        }
        signedIn_ = std::make_unique<LoadedHive>(kSignedIn, HiveFile(kSignedIn));
        ASSERT_EQ(JoinLines(Violations(Settings(UserPart(infected_.All(), signedIn_->Root())))), L"");
    }

    void TearDown() override {
        signedIn_.reset();
        for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
            RegUnLoadKeyW(HKEY_USERS, TemporaryHiveName(sid).c_str());
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + sid).c_str());
        }
    }

    static std::wstring Folder(const std::wstring& sid) { return L"C:\\users\\tolvane-" + sid.substr(sid.size() - 4); }
    static std::wstring HiveFile(const std::wstring& sid) { return Folder(sid) + L"\\NTUSER.DAT"; }

    // The profile's entry in ProfileList and its NTUSER.DAT holding the infected per-user fixture,
    // and the per-user statements of the block given.
    void MakeProfile(const std::wstring& sid, const RegBlock* more = nullptr) {
        CreateDirectoryW(L"C:\\users", nullptr);
        CreateDirectoryW(Folder(sid).c_str(), nullptr);
        DeleteFileW(HiveFile(sid).c_str());
        const wchar_t source[] = L"Software\\TolvaneProfileSource";
        RegDeleteTreeW(HKEY_CURRENT_USER, source);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, source, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ImportBlock(UserPart(infected_.All(), key));
        if (more) {
            ImportBlock(UserPart(*more, key));
        }
        ASSERT_EQ(RegSaveKeyW(key, HiveFile(sid).c_str(), nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
        RegDeleteTreeW(HKEY_CURRENT_USER, source);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + sid).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring path = Folder(sid);
        RegSetValueExW(key, L"ProfileImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    // The routines whose per-user statements of fixed.reg do not hold in the hive.
    std::set<std::wstring> UserRoutinesThatWouldChange(HKEY root) const {
        std::set<std::wstring> names;
        for (const RegBlock& block : fixed_.blocks) {
            if (!block.title.empty() && !Violations(UserPart(block, root)).empty()) {
                names.insert(block.title);
            }
        }
        return names;
    }

    static const JsonValue* Profile(const JsonValue& profiles, const std::wstring& sid) {
        for (const JsonValue& profile : profiles.items) {
            if (profile[L"sid"].text == sid) {
                return &profile;
            }
        }
        ADD_FAILURE() << "no profile " << ToUtf8(sid) << " in the report";
        return nullptr;
    }

    std::unique_ptr<LoadedHive> signedIn_;
};

TEST_F(AllUsersTest, CheckAndRepairEveryProfileAndTheMachineOnce) {
    const std::set<std::wstring> perUser = UserRoutinesThatWouldChange(signedIn_->Root());
    ASSERT_GE(perUser.size(), 8u) << "the fixture infects too few per-user settings";
    const std::wstring temporary = TemporaryHiveName(kOnDisk);

    // The check: each profile by user, from its own hive, nothing changed.
    const std::wstring checkReport = ReportPath(L"all-users-check.json");
    CommandLineRun check = RunTolvane(L"/check /all-users /report \"" + checkReport + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_EQ(JoinLines(Violations(Settings(UserPart(infected_.All(), signedIn_->Root())))), L"")
        << "the check changed a hive";
    EXPECT_FALSE(HkuKeyExists(temporary)) << "the check left the profile's hive loaded";
    JsonValue report = ReadReport(checkReport);
    const JsonValue& checked = report[L"check"];
    for (const JsonValue& routine : checked[L"routines"].items) {
        for (const JsonValue& change : routine[L"changes"].items) {
            EXPECT_EQ(change[L"item"].text.rfind(L"HKEY_LOCAL_MACHINE\\", 0), 0u)
                << "the machine-wide list holds a per-user item: " << ToUtf8(change[L"item"].text);
        }
    }
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        SCOPED_TRACE(ToUtf8(sid));
        const JsonValue* profile = Profile(checked[L"profiles"], sid);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ((*profile)[L"hive"].text, sid == kOnDisk ? L"file" : L"loaded");
        EXPECT_EQ((*profile)[L"status"].text, L"would change");
        EXPECT_EQ(LowerCase((*profile)[L"profilePath"].text), LowerCase(Folder(sid)));
        EXPECT_EQ(RoutinesWithStatus((*profile)[L"routines"], L"would change"), perUser);
        for (const JsonValue& routine : (*profile)[L"routines"].items) {
            for (const JsonValue& change : routine[L"changes"].items) {
                EXPECT_EQ(change[L"item"].text.rfind(L"HKEY_USERS\\" + std::wstring(sid) + L"\\", 0), 0u)
                    << ToUtf8(change[L"item"].text);
            }
        }
        EXPECT_TRUE(Contains(check.output, L"  User " + std::wstring(sid) + L" (no account of that SID)"))
            << ToUtf8(check.output);
    }
    // The lines are grouped by user: every per-user finding sits under its own user's heading.
    std::wstring heading;
    size_t findings = 0;
    for (size_t start = 0, end; (end = check.output.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        const std::wstring line = check.output.substr(start, end - start);
        if (line.rfind(L"  User ", 0) == 0) {
            heading = line;
        }
        for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
            if (Contains(line, L"HKEY_USERS\\" + std::wstring(sid) + L"\\")) {
                ++findings;
                EXPECT_TRUE(Contains(heading, sid)) << ToUtf8(line) << " under " << ToUtf8(heading);
            }
        }
    }
    EXPECT_GE(findings, 2 * perUser.size());

    // The repair: the machine once, both profiles in their hives, the on-disk one unloaded after.
    const std::wstring repairReport = ReportPath(L"all-users-repair.json");
    CommandLineRun repair = RunTolvane(L"/repair /all-users /report \"" + repairReport + L"\"");
    EXPECT_EQ(repair.exitCode, 0u) << ToUtf8(repair.output);
    EXPECT_EQ(JoinLines(Violations(MachinePart(fixed_.All()))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(fixed_.All(), signedIn_->Root()))), L"");
    EXPECT_FALSE(HkuKeyExists(temporary)) << "the profile's hive stayed loaded";
    report = ReadReport(repairReport);
    EXPECT_TRUE(report[L"repair"][L"succeeded"].boolean);
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        SCOPED_TRACE(ToUtf8(sid));
        const JsonValue* profile = Profile(report[L"repair"][L"profiles"], sid);
        ASSERT_NE(profile, nullptr);
        EXPECT_TRUE((*profile)[L"succeeded"].boolean);
        EXPECT_EQ(RoutinesWithStatus((*profile)[L"routines"], L"changed"), perUser);
    }
    {
        // Windows writes a hive loaded from its file back when it is unloaded; Wine 8 drops the
        // changes, so there the file still holds the infected settings.
        LoadedHive file(L"Tolvane test reads", HiveFile(kOnDisk));
        const RegBlock expected = Settings(UserPart((UnderWine() ? infected_ : fixed_).All(), file.Root()));
        EXPECT_EQ(JoinLines(Violations(expected)), L"") << (UnderWine() ? "Wine" : "Windows");
    }
}

// One backup holds the machine and each profile under HKEY_USERS\<SID>; the undo loads the
// on-disk profile's hive again, puts every profile back and unloads it.
TEST_F(AllUsersTest, UndoPutsEveryProfileBackFromTheOneBackup) {
    RemoveBackups();
    CommandLineRun repair = RunTolvane(L"/repair /all-users");
    ASSERT_EQ(repair.exitCode, 0u) << ToUtf8(repair.output);
    EXPECT_FALSE(Contains(repair.output, L"Not backed up")) << ToUtf8(repair.output);
    const std::vector<std::wstring> names = BackupNames();
    ASSERT_EQ(names.size(), 1u) << "an all-users backup is machine-wide";
    const std::wstring text = DecodeRegistryFile(ReadBytes(BackupsFolder() + L"\\" + names[0]));
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        EXPECT_NE(text.find(L"\r\n[HKEY_USERS\\" + std::wstring(sid) + L"\\Software\\"), std::wstring::npos)
            << ToUtf8(sid) << " is not in the backup";
    }
    EXPECT_NE(text.find(L"\r\n[HKEY_LOCAL_MACHINE\\"), std::wstring::npos);
    EXPECT_EQ(text.find(L"HKEY_CURRENT_USER\\"), std::wstring::npos) << "the running account was not repaired";
    EXPECT_EQ(text.find(TemporaryHiveName(kOnDisk)), std::wstring::npos);

    const std::wstring path = ReportPath(L"all-users-undo.json");
    CommandLineRun undo = RunTolvane(L"/undo /all-users /report \"" + path + L"\"");
    EXPECT_FALSE(HkuKeyExists(TemporaryHiveName(kOnDisk))) << "the undo left the profile's hive loaded";
    JsonValue report = ReadReport(path);
    if (UnderWine()) {
        // Wine shows no file as the administrators' (BackupTesting.h): another user's settings,
        // like the machine's, are refused and named, no hive is loaded for them, and the backup
        // is kept. Registry/Backup_test puts a profile back from a trusted file.
        EXPECT_EQ(undo.exitCode, 4u) << ToUtf8(undo.output);
        for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
            SCOPED_TRACE(ToUtf8(sid));
            const JsonValue* profile = Profile(report[L"undo"][L"profiles"], sid);
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ((*profile)[L"hive"].text, L"not opened");
            EXPECT_EQ((*profile)[L"error"].text, L"in a file any user can write");
            EXPECT_TRUE(Contains(undo.output, L"HKEY_USERS\\" + std::wstring(sid) + L"\\Software\\"))
                << ToUtf8(undo.output);
        }
        EXPECT_FALSE(Contains(undo.output, L"is not open")) << ToUtf8(undo.output);
        EXPECT_TRUE(Contains(undo.output, L": not put back, in a file any user can write\r\n"));
        EXPECT_EQ(JoinLines(Violations(UserPart(fixed_.All(), signedIn_->Root()))), L"");
        EXPECT_EQ(BackupNames(), names) << "the backup is kept";
        return;
    }
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        SCOPED_TRACE(ToUtf8(sid));
        const JsonValue* profile = Profile(report[L"undo"][L"profiles"], sid);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ((*profile)[L"hive"].text, sid == kOnDisk ? L"file" : L"loaded");
        EXPECT_FALSE(profile->Has(L"error"));
    }
    EXPECT_TRUE(Contains(undo.output, L"    User " + std::wstring(kOnDisk) +
                                          L" (no account of that SID): its hive "
                                          L"loaded from "))
        << ToUtf8(undo.output);
    EXPECT_EQ(undo.exitCode, 0u) << ToUtf8(undo.output);
    EXPECT_EQ(JoinLines(Violations(Settings(MachinePart(infected_.All())))), L"");
    EXPECT_EQ(JoinLines(Violations(Settings(UserPart(infected_.All(), signedIn_->Root())))), L"");
    LoadedHive file(L"Tolvane test reads", HiveFile(kOnDisk));
    EXPECT_EQ(JoinLines(Violations(Settings(UserPart(infected_.All(), file.Root())))), L"");
}

TEST_F(AllUsersTest, AHiveInUseFailsItsProfileAndTheOthersAreRepaired) {
    HANDLE locked =
        CreateFileW(HiveFile(kOnDisk).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    const std::wstring path = ReportPath(L"all-users-locked.json");
    CommandLineRun repair = RunTolvane(L"/repair /all-users /report \"" + path + L"\"");
    CloseHandle(locked);
    EXPECT_EQ(repair.exitCode, 4u) << ToUtf8(repair.output);
    EXPECT_EQ(JoinLines(Violations(MachinePart(fixed_.All()))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(fixed_.All(), signedIn_->Root()))), L"");
    JsonValue report = ReadReport(path);
    EXPECT_FALSE(report[L"repair"][L"succeeded"].boolean);
    const JsonValue* failed = Profile(report[L"repair"][L"profiles"], kOnDisk);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE((*failed)[L"succeeded"].boolean);
    EXPECT_EQ((*failed)[L"hive"].text, L"not opened");
    EXPECT_TRUE(Contains((*failed)[L"error"].text, SysErrorMessage(ERROR_SHARING_VIOLATION)))
        << ToUtf8((*failed)[L"error"].text);
    EXPECT_TRUE(Contains(repair.output, L"Not repaired: ")) << ToUtf8(repair.output);
    const JsonValue* repaired = Profile(report[L"repair"][L"profiles"], kSignedIn);
    ASSERT_NE(repaired, nullptr);
    EXPECT_TRUE((*repaired)[L"succeeded"].boolean);
}

TEST_F(AllUsersTest, WithoutAllUsersOnlyTheRunningAccountIsRepaired) {
    const std::wstring path = ReportPath(L"running-user.json");
    CommandLineRun repair = RunTolvane(L"/check /repair /report \"" + path + L"\"");
    EXPECT_EQ(repair.exitCode, 1u) << ToUtf8(repair.output);
    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"");
    EXPECT_EQ(JoinLines(Violations(Settings(UserPart(infected_.All(), signedIn_->Root())))), L"")
        << "another user's hive was changed without /all-users";
    JsonValue report = ReadReport(path);
    EXPECT_FALSE(report[L"check"].Has(L"profiles"));
    EXPECT_FALSE(report[L"repair"].Has(L"profiles"));
    // The prefix's user is no SYSTEM: no note.
    EXPECT_FALSE(report.Has(L"note"));
    EXPECT_FALSE(Contains(repair.output, L"running as SYSTEM"));
}

// Programs started in place of others in every profile: one run checks, repairs and removes,
// all three in the same hives (the one on disk loaded once and unloaded after the last step);
// each profile's entries are backed up under its SID and the undo puts them back.
TEST_F(AllUsersTest, OneRunChecksRepairsAndRemovesTheHijacksOfEveryProfile) {
    RemoveBackups();
    const RegFile hijacks = LoadTestData(L"hijacks.reg");
    const RegBlock infected = ForThisWindows(*hijacks.Find(L"infected"));
    const RegBlock removed = ForThisWindows(*hijacks.Find(L"removed"));
    ImportBlock(MachinePart(infected));
    ImportBlock(UserPart(infected, signedIn_->Root()));
    MakeProfile(kOnDisk, &infected);
    const std::wstring user[] = {L"Software\\Classes\\exefile", L"Software\\Classes\\.com",
                                 L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon, value \"Shell\""};

    const std::wstring path = ReportPath(L"all-users-hijacks.json");
    CommandLineRun run = RunTolvane(L"/check /repair /remove-hijacks /all-users /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 1u) << "the check found something, nothing failed: " << ToUtf8(run.output);
    EXPECT_FALSE(HkuKeyExists(TemporaryHiveName(kOnDisk))) << "the profile's hive stayed loaded";
    JsonValue report = ReadReport(path);
    for (const JsonValue& hijack : report[L"check"][L"hijacks"].items) {
        EXPECT_EQ(hijack[L"item"].text.rfind(L"HKEY_LOCAL_MACHINE\\", 0), 0u)
            << "the machine-wide list holds a per-user entry: " << ToUtf8(hijack[L"item"].text);
    }
    EXPECT_FALSE(report[L"check"][L"hijacks"].items.empty());
    EXPECT_TRUE(report[L"removeHijacks"][L"succeeded"].boolean) << ToUtf8(run.output);
    EXPECT_EQ(report[L"removeHijacks"][L"hijacks"].items.size(), report[L"check"][L"hijacks"].items.size());
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        SCOPED_TRACE(ToUtf8(sid));
        const std::wstring hive = L"HKEY_USERS\\" + std::wstring(sid) + L"\\";
        const JsonValue* checked = Profile(report[L"check"][L"profiles"], sid);
        const JsonValue* repaired = Profile(report[L"repair"][L"profiles"], sid);
        const JsonValue* cleared = Profile(report[L"removeHijacks"][L"profiles"], sid);
        ASSERT_TRUE(checked && repaired && cleared);
        // Each step found the hive the first one opened: none of them failed to load it again.
        EXPECT_EQ((*checked)[L"status"].text, L"would change");
        EXPECT_TRUE((*repaired)[L"succeeded"].boolean);
        EXPECT_TRUE((*cleared)[L"succeeded"].boolean);
        for (const JsonValue* entry : {checked, cleared}) {
            EXPECT_EQ((*entry)[L"hive"].text, sid == kOnDisk ? L"file" : L"loaded");
            std::set<std::wstring> items;
            for (const JsonValue& hijack : (*entry)[L"hijacks"].items) {
                items.insert(LowerCase(hijack[L"item"].text));
                if (entry == cleared) {
                    EXPECT_EQ(hijack[L"status"].text, L"removed") << ToUtf8(hijack[L"item"].text);
                }
            }
            std::set<std::wstring> expected;
            for (const std::wstring& item : user) {
                expected.insert(LowerCase(hive + item));
            }
            EXPECT_EQ(items, expected);
        }
        EXPECT_TRUE(Contains(run.output, L"      " + hive + user[0] + L": starts another program instead of .exe"))
            << ToUtf8(run.output);
        EXPECT_TRUE(Contains(run.output, L"    Removed " + hive + user[2])) << ToUtf8(run.output);
    }
    EXPECT_EQ(JoinLines(Violations(MachinePart(removed))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(removed, signedIn_->Root()))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(fixed_.All(), signedIn_->Root()))), L"");
    {
        // Windows writes the hive back when it is unloaded; Wine 8 drops the changes.
        LoadedHive file(L"Tolvane test reads", HiveFile(kOnDisk));
        EXPECT_EQ(JoinLines(Violations(UserPart(UnderWine() ? infected : removed, file.Root()))), L"");
    }

    // The removal's backup, the newest: the machine's entries and each profile's under its SID.
    const std::wstring backup = report[L"removeHijacks"][L"backup"].text;
    const std::wstring text = DecodeRegistryFile(ReadBytes(backup));
    for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
        EXPECT_NE(text.find(L"\r\n[HKEY_USERS\\" + std::wstring(sid) +
                            L"\\Software\\Classes\\exefile\\shell\\open\\command]"),
                  std::wstring::npos)
            << ToUtf8(text);
    }
    EXPECT_NE(text.find(L"\r\n[HKEY_LOCAL_MACHINE\\"), std::wstring::npos);
    EXPECT_EQ(text.find(TemporaryHiveName(kOnDisk)), std::wstring::npos);

    const std::wstring undoPath = ReportPath(L"all-users-hijacks-undo.json");
    CommandLineRun undo = RunTolvane(L"/undo /all-users /report \"" + undoPath + L"\"");
    EXPECT_TRUE(Contains(undo.output, L"\"Remove Hijacks\"")) << ToUtf8(undo.output);
    EXPECT_FALSE(HkuKeyExists(TemporaryHiveName(kOnDisk))) << "the undo left the profile's hive loaded";
    report = ReadReport(undoPath);
    if (UnderWine()) {
        // No file is the administrators' under Wine (BackupTesting.h): every profile is refused.
        EXPECT_EQ(undo.exitCode, 4u) << ToUtf8(undo.output);
        for (const wchar_t* sid : {kOnDisk, kSignedIn}) {
            const JsonValue* profile = Profile(report[L"undo"][L"profiles"], sid);
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ((*profile)[L"error"].text, L"in a file any user can write");
        }
        EXPECT_EQ(JoinLines(Violations(UserPart(removed, signedIn_->Root()))), L"");
        return;
    }
    EXPECT_EQ(undo.exitCode, 0u) << ToUtf8(undo.output);
    EXPECT_EQ(JoinLines(Violations(MachinePart(infected))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(infected, signedIn_->Root()))), L"");
    EXPECT_EQ(JoinLines(Violations(UserPart(fixed_.All(), signedIn_->Root()))), L"") << "the repair was undone";
    LoadedHive file(L"Tolvane test reads", HiveFile(kOnDisk));
    EXPECT_EQ(JoinLines(Violations(UserPart(infected, file.Root()))), L"");
}

std::optional<std::wstring> MachineLogonShell() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t text[512] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    const LONG status = RegQueryValueExW(key, L"Shell", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::optional<std::wstring>(text) : std::nullopt;
}

// A user's hive is the user's to write, without admin rights: a link planted there toward the
// machine's keys makes the machine's logon shell look like the user's own. The elevated removal
// names the link and leaves the machine's value where it is.
TEST_F(AllUsersTest, ALinkInAUsersHiveNeverLeadsTheRemovalIntoTheMachine) {
    const wchar_t kUserNt[] = LR"(Software\Microsoft\Windows NT)";
    RegDeleteTreeW(signedIn_->Root(), kUserNt);
    ASSERT_TRUE(tolvane_test::PlantRegistryLink(signedIn_->Root(), kUserNt,
                                                LR"(\Registry\Machine\SOFTWARE\Microsoft\Windows NT)"));
    const std::optional<std::wstring> shell = MachineLogonShell();
    ASSERT_TRUE(shell.has_value()) << "the machine has no logon shell to lose";

    const std::wstring path = ReportPath(L"all-users-hijack-link.json");
    CommandLineRun run = RunTolvane(L"/remove-hijacks /all-users /report \"" + path + L"\"");
    EXPECT_EQ(MachineLogonShell(), shell) << "the machine's logon shell was removed through the user's link";
    const JsonValue report = ReadReport(path);
    const JsonValue* profile = Profile(report[L"removeHijacks"][L"profiles"], kSignedIn);
    ASSERT_NE(profile, nullptr);
    bool listed = false;
    for (const JsonValue& hijack : (*profile)[L"hijacks"].items) {
        if (Contains(hijack[L"item"].text, L"Winlogon")) {
            listed = true;
            EXPECT_EQ(hijack[L"status"].text, L"failed");
            EXPECT_TRUE(Contains(LowerCase(hijack[L"reason"].text),
                                 L"reached through a registry link (to \\registry\\machine\\"))
                << ToUtf8(hijack[L"reason"].text);
        }
    }
    if (UnderWine()) {
        // Wine follows the link from the user's hive, so the finder lists the machine's value as
        // the user's and the removal must refuse it. Windows may refuse to follow a link from a
        // user's hive into the machine's at all; then there is nothing to list.
        EXPECT_TRUE(listed) << ToUtf8(run.output);
    }
    if (listed) {
        EXPECT_EQ(run.exitCode, 4u) << ToUtf8(run.output);
        EXPECT_FALSE((*profile)[L"succeeded"].boolean);
    }
}

TEST(AllUsersSwitch, GoesWithCheckRepairRemoveHijacksOrUndoOnly) {
    for (const wchar_t* arguments : {L"/vaccinate /all-users", L"/clean-autorun /all-users /quiet"}) {
        CommandLineRun run = RunTolvane(arguments);
        EXPECT_EQ(run.exitCode, 2u) << ToUtf8(arguments);
        EXPECT_EQ(Contains(run.output, L"/all-users goes with /check, /repair, /remove-hijacks or /undo"),
                  !Contains(arguments, L"/quiet"))
            << ToUtf8(run.output);
    }
}

}  // namespace
