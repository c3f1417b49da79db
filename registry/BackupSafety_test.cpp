// Backups that malware running with the user's rights could plant, damage or block, against the
// real registry of a throwaway prefix: what Undo trusts, where a backup goes when its folder is
// in the way, what a damaged file does, and what the recorder does with names, unreadable keys
// and links that the registry file format cannot hold.
#include "registry/Backup.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/FixCatalogue.h"
#include "registry/testing/BackupFiles.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/TrustedBackup.h"

namespace {

// Plants, damages and blocks backup files and their folders with plain Win32 calls, then lets the
// backup, restore and folder code meet them on the real registry and file system. The usual path
// is to set up a small scratch tree, write a backup from a list of visits, run the visits to
// change the tree, restore, and compare snapshots or single values. The fixture clears the backups
// and both scratch trees around every test. Values outside the scratch key are not cleared, so a
// test that depends on one first gives it a known state or notes what it finds.
const wchar_t kScratch[] = LR"(Software\TolvaneTest\Safety)";
const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
const wchar_t kDrivers32[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32)";
const wchar_t kSystemPolicies[] = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";
const wchar_t kExplorerPolicies[] = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)";

// Gathers addresses, not copies, so the visits that the routines point to must outlive the list.
// Handed to Restore, it allows whatever the whole catalogue changes; a refusal then comes from the
// trust in the file and not from a value outside the list.
VisitList AllVisits() {
    VisitList visits;
    for (const FixRoutine& routine : FixRoutines()) {
        for (const KeyVisit& visit : *routine.visits) {
            visits.push_back(&visit);
        }
    }
    return visits;
}

// A missing key, a missing value and text too long for the 512 characters all give nullopt. Two
// nullopts compare equal, so a before-and-after comparison also holds for a value that was absent
// both times.
std::optional<std::wstring> StringValue(HKEY hive, const std::wstring& path, const std::wstring& name) {
    wchar_t buffer[512] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(hive, path.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // RegGetValueW ends the text with a NUL even where the stored data has none, so the buffer can
    // be read as a C string.
    return std::wstring(buffer);
}

// The optional keeps a missing value apart from a stored 0, which is why the tests compare with
// std::optional<DWORD>(0) and not with a bare number.
std::optional<DWORD> NumberValue(HKEY hive, const std::wstring& path, const std::wstring& name) {
    DWORD number = 0;
    DWORD size = sizeof number;
    if (RegGetValueW(hive, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return number;
}

// RegSetKeyValueW creates the missing keys on the path, so callers need not make them first. A
// failed ASSERT_EQ leaves only this helper; the calling test is marked as failed but runs on.
void SetNumber(HKEY hive, const std::wstring& path, const std::wstring& name, DWORD number) {
    ASSERT_EQ(RegSetKeyValueW(hive, path.c_str(), name.c_str(), REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
}

class BackupSafetyTest : public testing::Test {
  protected:
    // Clears before the test as well as after it, because a run that was broken off leaves its
    // backups and keys behind. The results are ignored: the trees are often not there.
    void SetUp() override {
        RemoveBackups();
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
    }
    void TearDown() override {
        RemoveBackups();
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
    }
};

// The planted backup of the review: three machine-wide items and one per-user item.
std::wstring PlantedText() {
    // Backslashes in a value are doubled for the registry file and once more for C++, so the four
    // here stand for the one in C:\evil.exe. The refusals come back in the order of these blocks,
    // which the expected texts rely on.
    return std::wstring(L"Windows Registry Editor Version 5.00\r\n\r\n") + L"[HKEY_LOCAL_MACHINE\\" + kIfeo +
           L"\\Regedit.exe]\r\n\"Debugger\"=\"C:\\\\evil.exe\"\r\n\r\n" + L"[HKEY_LOCAL_MACHINE\\" + kDrivers32 +
           L"]\r\n\"AUX\"=\"C:\\\\evil.drv\"\r\n\r\n" + L"[HKEY_LOCAL_MACHINE\\" + kSystemPolicies +
           L"]\r\n\"DisableTaskMgr\"=dword:00000001\r\n\r\n" + L"[HKEY_CURRENT_USER\\" + kExplorerPolicies +
           L"]\r\n\"NoFolderOptions\"=dword:00000001\r\n\r\n";
}

// Brings every planted item into a state that differs from what the file asks for: two are deleted
// and NoFolderOptions is 0 against the file's 1. A write is therefore visible, both the three that
// must not happen and the one that must.
TEST_F(BackupSafetyTest, APlantedPerUserFileWritesNoMachineWideItem) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\Regedit.exe").c_str());
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSystemPolicies, L"DisableTaskMgr");
    SetNumber(HKEY_CURRENT_USER, kExplorerPolicies, L"NoFolderOptions", 0);
    // The system may have an AUX driver of its own, so the value is noted and compared later
    // instead of being deleted.
    const std::optional<std::wstring> aux = StringValue(HKEY_LOCAL_MACHINE, kDrivers32, L"AUX");

    const BackupPlace perUser = BackupPlaces(BackupScope::PerUser).front();
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, perUser.Folder().c_str(), nullptr), ERROR_SUCCESS);
    // The name follows the pattern of a real backup, time and then action, and the year 2099 sorts
    // it after any backup written by today's clock.
    const std::wstring path = perUser.Folder() + L"\\2099-01-01 00-00-00 Fix Entire Restrictions.reg";
    WriteBytes(path, EncodeBackupFile(PlantedText()));
    // Shows that Undo would really pick this file by itself; without that, the refusals below
    // would say little about what a user meets.
    ASSERT_EQ(NewestBackupToUndo()->path, path) << "the planted file sorts as the newest";

    OpenedBackup opened(path);
    EXPECT_FALSE(opened.Facts().inSecuredMachineFolder);
    // A refused item does not end the restore: it yields one line of text, and the items after it
    // are still handled. That is how the last block, the per-user one, gets written.
    const std::vector<std::wstring> refused = opened.Restore(AllVisits());
    const std::wstring reason = L": not put back, in a file any user can write";
    EXPECT_EQ(JoinLines(refused), L"HKEY_LOCAL_MACHINE\\" + std::wstring(kIfeo) + L"\\Regedit.exe \"Debugger\"" +
                                      reason + L"\nHKEY_LOCAL_MACHINE\\" + kDrivers32 + L" \"AUX\"" + reason +
                                      L"\nHKEY_LOCAL_MACHINE\\" + kSystemPolicies + L" \"DisableTaskMgr\"" + reason +
                                      L"\n");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\Regedit.exe"));
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, kDrivers32, L"AUX"), aux);
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kSystemPolicies, L"DisableTaskMgr"));
    EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, kExplorerPolicies, L"NoFolderOptions"), std::optional<DWORD>(1))
        << "the per-user item is put back";
}

// A backup named after the vaccine puts back only what the vaccine changes.
TEST_F(BackupSafetyTest, OnlyTheNamedActionsPlacesArePutBack) {
    // The file asks for 1, so a 0 that is still there at the end proves that the item was left
    // alone.
    SetNumber(HKEY_CURRENT_USER, kExplorerPolicies, L"NoFolderOptions", 0);
    const std::wstring text = std::wstring(L"Windows Registry Editor Version 5.00\r\n\r\n") + L"[HKEY_CURRENT_USER\\" +
                              kExplorerPolicies + L"]\r\n\"NoFolderOptions\"=dword:00000001\r\n\r\n";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns the path with its closing backslash, so the file name follows directly.
    const std::wstring path = std::wstring(temp) + L"vaccine-edited.reg";
    WriteBytes(path, EncodeBackupFile(text));
    // The only visit allowed in this restore writes the unnamed value of one HKLM key. The file's
    // item lies in HKEY_CURRENT_USER, where an untrusted file is no obstacle, so its refusal can
    // come only from this list.
    const KeyVisit vaccine = {Hive::HKLM,
                              LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\IniFileMapping\Autorun.inf\)",
                              {KeyOperation::WriteString(L"", L"@SYS:DoesNotExist")}};
    // The third argument is the name that the refusal gives to the action, quotes included.
    EXPECT_EQ(JoinLines(RestoreBackup(path, {&vaccine}, L"\"Vaccinate For USB\"")),
              L"HKEY_CURRENT_USER\\" + std::wstring(kExplorerPolicies) +
                  L" \"NoFolderOptions\": not set back, \"Vaccinate For USB\" does not change this value\n");
    EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, kExplorerPolicies, L"NoFolderOptions"), std::optional<DWORD>(0));
    DeleteFileW(path.c_str());
}

// The parts of a folder's security that the tests compare. Only allow entries are kept, in the
// order of the DACL, so a check by index also checks that order.
struct SecurityReadBack {
    bool ownerIsAdministrators = false;
    bool protectedDacl = false;
    std::vector<std::pair<std::wstring, ACCESS_MASK>> allowed;  // SID text, rights
};

// A path whose security cannot be read is recorded as a failure and gives the default result,
// which reads as not owned by the administrators and with no entries.
SecurityReadBack ReadBack(const std::wstring& path) {
    SecurityReadBack result;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no security of " << ToUtf8(path);
        return result;
    }
    // The SID is built in a local buffer of the largest size a SID can have, so nothing needs to
    // be freed for it.
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    result.ownerIsAdministrators = owner && EqualSid(owner, admins);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    // A descriptor may carry no DACL at all; the test of the pointer then gives an empty list
    // instead of reading through null.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // Only entries of this type are known to have the layout of ACCESS_ALLOWED_ACE. SidStart
        // is the first part of the SID itself, so its address serves as the SID pointer.
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) {
            wchar_t* text = nullptr;
            ConvertSidToStringSidW(&ace->SidStart, &text);
            result.allowed.emplace_back(text ? text : L"?", ace->Mask);
            LocalFree(text);
        }
    }
    // Owner and DACL point into this one block, so it may be freed only after both have been read.
    LocalFree(descriptor);
    return result;
}

// Gives the folder an owner of another and a DACL that lets everyone do everything, inherited.
void OpenUp(const std::wstring& path) {
    // No old ACL is passed to SetEntriesInAclW, so the result holds this single entry. The inherit
    // flag matters as much as the rights: a file created in the folder afterwards gets the same
    // open DACL.
    EXPLICIT_ACCESS_W everyone{};
    BuildExplicitAccessWithNameW(&everyone, const_cast<wchar_t*>(L"EVERYONE"), GENERIC_ALL, SET_ACCESS,
                                 SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &acl), ERROR_SUCCESS);
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
    // The protected flag keeps entries of the parent folder out, so the DACL is exactly the one
    // built above.
    ASSERT_EQ(SetNamedSecurityInfoW(
                  const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, users,
                  nullptr, acl, nullptr),
              ERROR_SUCCESS);
    LocalFree(acl);
}

// A folder that malware made first: its owner and DACL are reset, its earlier file not trusted.
TEST_F(BackupSafetyTest, AMachineFolderMadeBeforehandIsResetAndItsEarlierFileIsNotTrusted) {
    const BackupPlace machine = BackupPlaces(BackupScope::MachineWide).front();
    const std::wstring folder = machine.Folder();
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
    // Must come before the planted file is written. The file takes its DACL from the folder at
    // creation, and the later checks need it to be open.
    OpenUp(folder);
    // Makes sure that the folder starts with a foreign owner; otherwise the reset checked below
    // could pass without having done anything.
    ASSERT_FALSE(ReadBack(folder).ownerIsAdministrators);
    const std::wstring planted = folder + L"\\2099-01-01 00-00-00 Fix Entire Restrictions.reg";
    WriteBytes(planted, EncodeBackupFile(PlantedText()));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\Regedit.exe").c_str());

    // Undo finds the folder open: it resets it and trusts nothing that was in it.
    OpenedBackup first(planted);
    EXPECT_FALSE(first.Facts().inSecuredMachineFolder);
    EXPECT_TRUE(first.Facts().othersMayWrite) << "the planted file keeps the open DACL it inherited";
    std::vector<std::wstring> refused = first.Restore(AllVisits());
    // Three of the four planted items are machine-wide. The fourth belongs to the current user and
    // is put back, so the count is 3 and not 4.
    EXPECT_EQ(refused.size(), 3u) << ToUtf8(JoinLines(refused));
    // The object itself lives until the end of the test, and the same file is opened again further
    // down, so it is let go here.
    first.Close();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\Regedit.exe"));

    // The backup folder and the two levels above it. For a path ending in \Velmora\Tolvane\Backups
    // the last backslash cuts off Backups; the search that starts one character before it finds
    // the next one, which cuts off Tolvane as well.
    const std::vector<std::wstring> levels = {folder, folder.substr(0, folder.rfind(L'\\')),
                                              folder.substr(0, folder.rfind(L'\\', folder.rfind(L'\\') - 1))};
    const KeyVisit visit = {Hive::HKLM, L"Software\\TolvaneTest\\Safety\\", {KeyOperation::WriteInteger(L"N", 2)}};
    // N is 1 when a backup is taken and 2 after the visit, so its value at the end tells whether
    // the restore wrote it.
    SetNumber(HKEY_LOCAL_MACHINE, kScratch, L"N", 1);
    if (UnderWine()) {
        // Wine keeps no owner or DACL it is given and shows one made from the Unix mode: the
        // user as the owner, who may write. So the reset cannot be read back, the folder never
        // reads as secured, and not even the program's own backup is trusted for machine-wide
        // items: the difference from Windows, shown plainly.
        std::wstring reason;
        EXPECT_EQ(SecureFolder(machine, reason), FolderState::Reset) << ToUtf8(reason);
        EXPECT_FALSE(ReadBack(folder).ownerIsAdministrators);
        // The backup is written before the visit runs, so it records the 1. As the restore is
        // refused here, the 2 of the visit stays.
        WrittenBackup written = WriteBackup(L"Test", {&visit});
        RunVisit(visit);
        OpenedBackup own(written.path);
        EXPECT_EQ(own.Facts().owner, FileOwner::Other);
        EXPECT_EQ(JoinLines(own.Restore({&visit})), L"HKEY_LOCAL_MACHINE\\" + std::wstring(kScratch) +
                                                        L" \"N\": not put back, in a file any user can write\n");
        EXPECT_EQ(NumberValue(HKEY_LOCAL_MACHINE, kScratch, L"N"), std::optional<DWORD>(2));
        // What follows reads owners and DACLs back, which cannot hold here.
        return;
    }
    for (const std::wstring& level : levels) {
        SCOPED_TRACE(ToUtf8(level));
        SecurityReadBack reset = ReadBack(level);
        EXPECT_TRUE(reset.ownerIsAdministrators);
        EXPECT_TRUE(reset.protectedDacl);
        // An assertion and not an expectation, because the lines below index the three entries.
        ASSERT_EQ(reset.allowed.size(), 3u);
        // S-1-5-18 is the Local System account, S-1-5-32-544 the Administrators group and
        // S-1-5-32-545 the Users group.
        EXPECT_EQ(reset.allowed[0], std::make_pair(std::wstring(L"S-1-5-18"), ACCESS_MASK{FILE_ALL_ACCESS}));
        EXPECT_EQ(reset.allowed[1], std::make_pair(std::wstring(L"S-1-5-32-544"), ACCESS_MASK{FILE_ALL_ACCESS}));
        EXPECT_EQ(reset.allowed[2].first, L"S-1-5-32-545");
        // For Users only the rights that would let them change the folder are tested: adding files
        // or subfolders, deleting it and rewriting its DACL. Which reading rights they have is
        // left open.
        EXPECT_EQ(reset.allowed[2].second & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC), 0u);
    }

    // Found secure the next time, the folder alone makes the planted file no more trusted.
    OpenedBackup second(planted);
    EXPECT_TRUE(second.Facts().inSecuredMachineFolder);
    // The folder counts as secured by now, so the reason must come from the file, whose own DACL
    // was not replaced along with that of the folder.
    EXPECT_EQ(MachineWideRefusal(second.Facts()), L"in a file any user can write");
    EXPECT_EQ(second.Restore(AllVisits()).size(), 3u);
    second.Close();

    // A backup the program writes there is trusted.
    WrittenBackup written = WriteBackup(L"Test", {&visit});
    // N is still 1 when the backup above is written, since the Wine branch with its earlier run of
    // the visit has returned. The visit makes it 2, and the restore must bring back the 1.
    RunVisit(visit);
    OpenedBackup own(written.path);
    EXPECT_EQ(MachineWideRefusal(own.Facts()), L"");
    EXPECT_EQ(JoinLines(own.Restore({&visit})), L"");
    EXPECT_EQ(NumberValue(HKEY_LOCAL_MACHINE, kScratch, L"N"), std::optional<DWORD>(1));
}

// A folder that is a link elsewhere is refused, and the backup goes to the second place.
TEST_F(BackupSafetyTest, AReparsePointOnTheWayIsRefused) {
    const BackupPlace machine = BackupPlaces(BackupScope::MachineWide).front();
    const std::wstring target = machine.base + L"\\TolvaneLinkTarget";
    CreateDirectoryW(target.c_str(), nullptr);
    const std::wstring velmora = machine.base + L"\\Velmora";
    // RemoveDirectoryW removes only empty folders, hence the deeper one first. If Velmora stays,
    // the link cannot be created under its name and the test is skipped.
    RemoveDirectoryW((velmora + L"\\Tolvane").c_str());
    RemoveDirectoryW(velmora.c_str());
    // Windows lets only some accounts create symbolic links, so a failure here says nothing about
    // the backup code.
    if (!CreateSymbolicLinkW(velmora.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        GTEST_SKIP() << "no directory links here: " << GetLastError();
    }
    const DWORD attributes = GetFileAttributesW(velmora.c_str());
    if (UnderWine() && (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        RemoveDirectoryW(velmora.c_str());
        RemoveDirectoryW(target.c_str());
        GTEST_SKIP() << "Wine shows no reparse point for the directory link it made";
    }
    std::wstring reason;
    EXPECT_EQ(SecureFolder(machine, reason), FolderState::Refused);
    EXPECT_NE(reason.find(L"is a link to another place"), std::wstring::npos) << ToUtf8(reason);
    // An empty list of visits still gives a file, and only its place matters here.
    WrittenBackup written = WriteBackup(L"Test", {});
    // rfind with position 0 can match only at the start, so a result of 0 means that the path
    // begins with the second place.
    EXPECT_EQ(written.path.rfind(BackupPlaces(BackupScope::MachineWide)[1].Folder(), 0), 0u) << ToUtf8(written.path);
    // RemoveDirectoryW on a directory link takes away the link and not the folder it leads to, so
    // the target needs a call of its own.
    RemoveDirectoryW(velmora.c_str());
    RemoveDirectoryW(target.c_str());
}

// The bytes of a two-key backup, and the registry it was taken from.
class DamagedBackupTest : public BackupSafetyTest {
  protected:
    void SetUp() override {
        // The base class deletes the scratch trees, so it has to run before the tree is built.
        BackupSafetyTest::SetUp();
        const std::wstring tree = std::wstring(kScratch) + L"\\Tree";
        // Eight different digits, so that the test can find the number in the file's bytes by its
        // first four.
        SetNumber(HKEY_CURRENT_USER, tree, L"Number", 0x12345678);
        // Sixty bytes need 120 hex digits or more, which gives the truncation test a long value to
        // cut.
        std::vector<BYTE> binary(60, 0xab);
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (tree + L"\\Inner").c_str(), L"Binary", REG_BINARY, binary.data(),
                                  static_cast<DWORD>(binary.size())),
                  ERROR_SUCCESS);
        // The order matters: the first snapshot and the backup show the tree, the visit then
        // deletes it, and the second snapshot shows the state that a refused restore has to leave
        // untouched.
        before_ = TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}});
        bytes_ = ReadBytes(WriteBackup(L"Test", {&visit_}).path);
        RunVisit(visit_);
        changed_ = TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}});
        // If the visit had changed nothing, both snapshots would be equal and a partial restore
        // could not be noticed.
        ASSERT_NE(JoinLines(SnapshotDifferences(before_, changed_)), L"");
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"damaged.reg";
    }

    // Refused as a whole, and nothing changed.
    void ExpectRefused(const std::string& bytes, const std::string& what) {
        // Names the damage in every failure message, as one test calls this for a long row of
        // files.
        SCOPED_TRACE(what);
        WriteBytes(path_, bytes);
        try {
            RestoreBackup(path_, {&visit_});
            ADD_FAILURE() << "put back";
        } catch (const RegistryFileError& error) {
            // Only the start of the message is compared; what follows it may differ with the kind
            // of damage.
            EXPECT_EQ(error.Message().rfind(L"The backup " + path_ + L" is damaged; nothing was put back.", 0), 0u)
                << ToUtf8(error.Message());
        }
        // Compared with the state after the visit, not with the one before it. Even one key put
        // back before the damage was noticed would show as a difference.
        EXPECT_EQ(JoinLines(SnapshotDifferences(changed_, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))), L"");
    }

    const KeyVisit visit_ = {Hive::HKCU, L"Software\\TolvaneTest\\Safety\\", {KeyOperation::DeleteKey(L"Tree")}};
    Snapshot before_;
    Snapshot changed_;
    std::string bytes_;
    std::wstring path_;
};

TEST_F(DamagedBackupTest, TruncatedFlippedOrEndlessFilesAreRefusedWhole) {
    const std::wstring text = DecodeRegistryFile(bytes_);
    ASSERT_NE(text.find(L"\r\n; End of the backup. CRC-32 of the lines above: "), std::wstring::npos);
    int cases = 0;
    // Walks through the decoded text character by character. A place counts when the character
    // before it is a line feed, or when its line starts with a quote. The first line has no line
    // feed before it, so rfind finds none and no cut is made there.
    for (size_t at = 0; at < text.size(); ++at) {
        // Every line boundary, and every place inside a value line.
        const bool boundary = at > 0 && text[at - 1] == L'\n';
        const size_t lineStart = text.rfind(L'\n', at == 0 ? 0 : at - 1);
        const bool inValue =
            lineStart != std::wstring::npos && lineStart + 1 < text.size() && text[lineStart + 1] == L'"';
        if (boundary || inValue) {
            // The file is UTF-16 with a two-byte mark in front, so character n starts at byte 2 +
            // 2n: a cut at 10 keeps 22 bytes. As the index stays below the length of the text, the
            // whole file is never among the cases.
            ExpectRefused(bytes_.substr(0, 2 + 2 * at), "cut at " + std::to_string(at));
            ++cases;
        }
    }
    // Guards against a loop that finds no places to cut and so passes without testing anything.
    EXPECT_GT(cases, 30);
    std::string flipped = bytes_;
    // Looks for 1234 in UTF-16, each digit followed by a zero byte; the length 8 is given because
    // the literal contains NULs. Flipping the lowest bit turns the 1 (0x31) into 0 (0x30), still a
    // valid digit, so only the sum can reveal the change.
    flipped[bytes_.find(std::string("1\0002\0003\0004\000", 8))] ^= 0x01;
    ExpectRefused(flipped, "a flipped byte in the number");
    const size_t endLine = text.rfind(L"; End of the backup");
    ExpectRefused(bytes_.substr(0, 2 + 2 * endLine), "no end line");
    // EncodeRegistryFile is used here so that the end line is the one written by hand, with its
    // zero sum.
    ExpectRefused(EncodeRegistryFile(text.substr(0, endLine) + L"; End of the backup. CRC-32 of the lines above: "
                                                               L"00000000\r\n"),
                  "a wrong sum");
    // The NUL is joined in as a string of one character, because a literal read as a C string
    // would end at it. With a right sum, the refusal has to come from reading the name.
    ExpectRefused(EncodeBackupFile(std::wstring(L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\") +
                                   kScratch + L"\\Tree]\r\n\"Debugger" + std::wstring(1, L'\0') + L"x\"=dword:1\r\n"),
                  "a NUL in a name, with a right sum");

    // The whole file still puts everything back.
    WriteBytes(path_, bytes_);
    // The undamaged bytes work with the same path and the same visit, so the refusals above were
    // due to the damage alone.
    EXPECT_EQ(JoinLines(RestoreBackup(path_, {&visit_})), L"");
    EXPECT_EQ(JoinLines(SnapshotDifferences(before_, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))), L"");
    DeleteFileW(path_.c_str());
}

// Sets a value whose name holds any characters, a NUL included, as malware does through ntdll.
void SetRawName(HKEY key, const std::wstring& name, DWORD number) {
    using SetValueKey = LONG(WINAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, void*, ULONG);
    // RegSetValueExW takes a name that ends at the first NUL, while NtSetValueKey takes a counted
    // one. The pointer is cast by way of a plain function type, as a direct cast between unlike
    // function types can raise a compiler warning.
    auto setValueKey = reinterpret_cast<SetValueKey>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    ASSERT_NE(setValueKey, nullptr);
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    // UNICODE_STRING counts bytes and needs no closing NUL: the 10 characters of the name with the
    // NUL give 20.
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    ASSERT_EQ(setValueKey(key, &text, 0, REG_DWORD, &number, sizeof number), 0);
}

// Names with a line feed or a NUL are listed as not backed up, never misread; a quote round-trips.
TEST_F(BackupSafetyTest, NamesTheFormatCannotHoldAreListedAndNeverMisread) {
    const std::wstring tree = std::wstring(kScratch) + L"\\Tree";
    // Has the same beginning as the name with the NUL set below. Code that stops at the NUL would
    // take the two for one value and write 3 over this 1.
    SetNumber(HKEY_CURRENT_USER, tree, L"Debugger", 1);
    SetNumber(HKEY_CURRENT_USER, tree, L"Say \"hi\"", 2);
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, tree.c_str(), 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    // The length 10 is passed because the string would otherwise end after Debugger.
    SetRawName(key.get(), std::wstring(L"Debugger\0x", 10), 3);
    SetRawName(key.get(), L"Line\nFeed", 4);
    key.reset();
    const Snapshot before = TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}});

    const KeyVisit visit = {Hive::HKCU, L"Software\\TolvaneTest\\Safety\\", {KeyOperation::DeleteKey(L"Tree")}};
    WrittenBackup written = WriteBackup(L"Test", {&visit});
    ASSERT_EQ(written.notBackedUp.size(), 2u);
    const std::wstring keyName = L"HKEY_CURRENT_USER\\" + tree;
    // Each group is one UTF-16 unit: 0044 is D, 0072 the closing r, 0000 the NUL and 0078 the x.
    // In the second name 000a is the line feed.
    EXPECT_EQ(written.notBackedUp[0].item,
              keyName + L" named in hex 0044 0065 0062 0075 0067 0067 0065 0072 0000 0078");
    EXPECT_EQ(written.notBackedUp[1].item, keyName + L" named in hex 004c 0069 006e 0065 000a 0046 0065 0065 0064");
    EXPECT_EQ(written.notBackedUp[0].reason, L"not backed up: a value name that a registry file cannot hold");
    const std::wstring text = DecodeRegistryFile(ReadBytes(written.path));
    // The item stands in the file as a comment line. Written in hex it stays on that one line,
    // whereas a raw line feed would end the comment and leave the rest as a line of its own.
    EXPECT_NE(text.find(L"\r\n; not backed up: " + written.notBackedUp[0].item + L": "), std::wstring::npos);

    RunVisit(visit);
    EXPECT_EQ(JoinLines(RestoreBackup(written.path, {&visit})), L"");
    EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, tree, L"Debugger"), std::optional<DWORD>(1)) << "overwritten";
    EXPECT_EQ(NumberValue(HKEY_CURRENT_USER, tree, L"Say \"hi\""), std::optional<DWORD>(2));
    // The snapshots cannot be asked to match as a whole: the two raw names went with the deleted
    // tree and are not in the backup. Only the quoted name must not appear among the differences.
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))).find(L"hi"),
              std::wstring::npos);
}

// What malware can put in a recorded subtree does not stop the backup: a key nobody may read
// and a loop of registry links are comments, listed as not backed up.
TEST_F(BackupSafetyTest, UnreadableKeysAndLinkLoopsAreNotedAndTheBackupIsWritten) {
    // Built under HKEY_LOCAL_MACHINE, whose kernel name is simply \Registry\Machine, as the link
    // below needs it.
    const std::wstring tree = std::wstring(kScratch) + L"\\Tree";
    SetNumber(HKEY_LOCAL_MACHINE, tree, L"Kept", 7);
    SetNumber(HKEY_LOCAL_MACHINE, tree + L"\\Locked", L"Secret", 8);
    UniqueKey locked;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (tree + L"\\Locked").c_str(), 0, WRITE_DAC, locked.put()),
              ERROR_SUCCESS);
    // An ACL of just its header has no entries, and a DACL without entries grants nobody anything.
    // That is the opposite of a null DACL, which grants everything.
    ACL empty;
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_EQ(
        SetSecurityInfo(locked.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &empty, nullptr),
        ERROR_SUCCESS);
    locked.reset();
    UniqueKey link;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, (tree + L"\\Loop").c_str(), 0, nullptr,
                        REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, link.put(), nullptr),
        ERROR_SUCCESS);
    const std::wstring target = L"\\Registry\\Machine\\" + tree;
    // The data of a link is the kernel path without a closing NUL, so the size leaves it out. The
    // link leads to its own parent: a walk that followed it would meet Loop again inside Loop,
    // without end.
    ASSERT_EQ(
        RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                       static_cast<DWORD>(target.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
    link.reset();

    const KeyVisit visit = {Hive::HKLM, L"Software\\TolvaneTest\\Safety\\", {KeyOperation::DeleteKey(L"Tree")}};
    WrittenBackup written = WriteBackup(L"Test", {&visit});
    std::vector<std::wstring> items;
    for (const ActionFailure& item : written.notBackedUp) {
        items.push_back(item.item + L": " + item.reason);
    }
    const std::wstring keyName = L"HKEY_LOCAL_MACHINE\\" + tree;
    ASSERT_EQ(items.size(), 2u) << ToUtf8(JoinLines(items));
    EXPECT_EQ(items[0].rfind(keyName + L"\\Locked: not backed up: ", 0), 0u) << ToUtf8(items[0]);
    EXPECT_EQ(items[1],
              keyName + L"\\Loop: not backed up: a registry link to " + target + L", which a backup cannot hold");
    const std::wstring text = DecodeRegistryFile(ReadBytes(written.path));
    // The readable value beside the two obstacles is still recorded.
    EXPECT_NE(text.find(L"\r\n\"Kept\"=dword:00000007\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\n; not backed up: " + keyName + L"\\Loop: a registry link to " + target +
                        L", which a backup cannot hold\r\n"),
              std::wstring::npos);

    // Unlocked again, so that the scratch key can go.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (tree + L"\\Locked").c_str(), 0, WRITE_DAC, locked.put()),
              ERROR_SUCCESS);
    // The owner of a key may change its DACL even when that DACL grants nothing, which is what
    // makes opening it again possible. The null DACL set here lets everyone in, so the tree can be
    // deleted.
    SetSecurityInfo(locked.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
    locked.reset();
    UniqueKey parent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tree.c_str(), 0, KEY_ALL_ACCESS, parent.put()), ERROR_SUCCESS);
    UniqueKey loop;
    // Without REG_OPTION_OPEN_LINK the open would follow the link and return the tree it leads to.
    RegOpenKeyExW(parent.get(), L"Loop", REG_OPTION_OPEN_LINK, DELETE, loop.put());
    using DeleteKey = LONG(WINAPI*)(HANDLE);
    // Deletes by handle, so no name is looked up that could lead through the link again.
    auto deleteKey = reinterpret_cast<DeleteKey>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    if (loop && deleteKey) {
        deleteKey(loop.get());
    }
}

// A file where the per-user folder's first level should be: the backup goes to %TEMP%.
TEST_F(BackupSafetyTest, APerUserBackupGoesToTempWhenItsFolderIsBlocked) {
    const std::vector<BackupPlace> places = BackupPlaces(BackupScope::PerUser);
    const std::wstring velmora = places[0].base + L"\\Velmora";
    RemoveDirectoryW((velmora + L"\\Tolvane").c_str());
    RemoveDirectoryW(velmora.c_str());
    // A plain file under the folder's name keeps the folder from being created.
    WriteBytes(velmora, "in the way");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(places[1].Folder(), std::wstring(temp) + L"Velmora Tolvane Backups");
    // The places are passed in, so the test covers the per-user ones whatever rights it runs with.
    WrittenBackup written = WriteBackup(L"Test", {}, places);
    EXPECT_EQ(written.path.rfind(places[1].Folder() + L"\\", 0), 0u) << ToUtf8(written.path);
    // Left behind, the file would block the per-user folder for later tests as well.
    DeleteFileW(velmora.c_str());
}

}  // namespace
