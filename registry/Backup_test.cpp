// Backups and their undo against the real registry of a throwaway prefix: what a backup holds,
// that undo and Wine's own "reg import" give back exactly the registry found, where and under
// which names backups are kept, and that a backup that cannot be written stops the action.
#include "registry/Backup.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"
#include "registry/testing/BackupFiles.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/TrustedBackup.h"

namespace {

// Takes a snapshot of the registry, writes a backup, lets the repair or a few hand-made visits
// change things, then undoes them by a restore or by "reg import" and compares snapshots; an empty
// difference means exactly as found. The fixture imports the infected registry before each test
// and derives from both data files which keys to watch. Restores that need a trusted file go
// through TrustedBackup, while tests of refusals open the file as it lies. The last two tests turn
// to the folder: names, order, the undone mark, and what happens when a place is blocked.
const wchar_t kScratch[] = LR"(Software\TolvaneTest\Backup)";

// Values of every type, names with quotes, backslashes and non-ASCII text, the unnamed value.
std::vector<RegValueStatement> EveryType() {
    // The order of the entries is used: the test of all types takes the one at index 3, whose name
    // holds quotes and a backslash. The two REG_NONE entries keep a value without data apart from
    // one with bytes.
    DWORD number = 7;
    // Sixteen different hex digits, so a lost upper half or swapped bytes would show.
    unsigned long long big = 0xfedcba9876543210ULL;
    // Two strings, each with its NUL, and one more NUL that ends the list: five characters. The
    // length is given because the literal would otherwise be read only up to the first NUL.
    const std::wstring multi(L"a\0\u00e9\0\0", 5);
    return {
        {L"", false, REG_SZ, Text(L"unnamed")},
        {L"Plain", false, REG_SZ, Text(LR"(C:\"quoted"\)")},
        {L"Empty", false, REG_SZ, Text(L"")},
        {L"N\u00e4me \"q\" \\", false, REG_SZ, Text(L"\u65e5\u672c")},
        {L"Expand", false, REG_EXPAND_SZ, Text(L"%TEMP%\\x")},
        {L"Multi", false, REG_MULTI_SZ, Bytes(multi.data(), multi.size() * sizeof(wchar_t))},
        {L"Number", false, REG_DWORD, Bytes(&number, 4)},
        {L"Big", false, REG_QWORD, Bytes(&big, 8)},
        {L"Binary", false, REG_BINARY, std::vector<BYTE>(90, 0x5a)},
        {L"None", false, REG_NONE, {}},
        {L"NoneWithBytes", false, REG_NONE, {9, 8}},
    };
}

// Creates the key or opens the one that exists; values under other names stay. Type and bytes go
// in as given, without conversion, so an empty vector makes a value with no data.
void WriteValues(const std::wstring& path, const std::vector<RegValueStatement>& values) {
    UniqueKey key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    for (const RegValueStatement& value : values) {
        ASSERT_EQ(RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
    }
}

void RunQuietly() {
    // Runs the real repair schedule with hooks that ignore the number they are given.
    RunRepairSchedule(RepairRunHooks{[](int) {}, [](int) {}});
}

class BackupTest : public testing::Test {
  protected:
    // Starts each test from the infected state. The keys and trees come from both data files, so
    // that a key found only in the repaired one, such as one that the repair creates, is watched
    // as well.
    void SetUp() override {
        RemoveBackups();
        infected_ = LoadTestData(L"infected.reg");
        fixed_ = LoadTestData(L"fixed.reg");
        ImportBlock(infected_.All());
        keys_ = KeysOf({&infected_, &fixed_});
        for (const RegFile* file : {&infected_, &fixed_}) {
            for (const RegKeyStatement& key : file->All().keys) {
                trees_.push_back({key.hive, key.path});
            }
        }
    }
    void TearDown() override {
        // The option outlives the test object, and a test may leave it on, so it is set back for
        // the next one.
        SetRepairOptions({.uacOn = false});
        RemoveBackups();
    }

    // The keys the fixtures speak of with everything below them, and one level of their parents.
    Snapshot State() const {
        // Joins two views: the named keys, and the trees with all that lies below them. Where both
        // contain the same key, insert keeps the entry already there.
        Snapshot state = TakeSnapshot(keys_);
        Snapshot trees = TakeTreeSnapshot(trees_);
        state.insert(trees.begin(), trees.end());
        return state;
    }

    RegFile infected_;
    RegFile fixed_;
    std::vector<KeyRef> keys_;
    // Roots of the trees that State() walks, one for each key statement in either file. Doubles do
    // no harm, as the snapshot holds each key once.
    std::vector<KeyRef> trees_;
};

// Restores here are allowed the whole catalogue, while the backups are written from
// RepairRunVisits(). The empty lists of refusals show that nothing recorded lies outside it. The
// list holds addresses, so the visits must outlive it.
VisitList AllVisits() {
    VisitList visits;
    for (const FixRoutine& routine : FixRoutines()) {
        for (const KeyVisit& visit : *routine.visits) {
            visits.push_back(&visit);
        }
    }
    return visits;
}

// Makes the full round once for each UAC setting: import, snapshot, backup, run, restore. A second
// restore must then leave the same state without refusing anything.
TEST_F(BackupTest, UndoAfterTheRepairRunGivesBackTheInfectedRegistryExactly) {
    for (bool uacOn : {false, true}) {
        SCOPED_TRACE(uacOn ? "UAC on" : "UAC off");
        // Set before the visits are listed and the repair is run, so that both work under the same
        // setting.
        SetRepairOptions({.uacOn = uacOn});
        ImportBlock(infected_.All());
        Snapshot infected = State();
        std::wstring path = WriteBackup(L"Fix Entire Restrictions", RepairRunVisits()).path;
        RunQuietly();
        // Without a change by the run, the comparison after the restore would prove nothing.
        ASSERT_NE(JoinLines(SnapshotDifferences(infected, State())), L"") << "the run changed nothing";

        EXPECT_EQ(JoinLines(TrustedBackup(path).Restore(AllVisits())), L"");
        EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
        // A second restore finds nothing to do and changes nothing.
        EXPECT_EQ(JoinLines(TrustedBackup(path).Restore(AllVisits())), L"");
        EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
        // The second pass then starts without the backup of the first.
        DeleteFileW(path.c_str());
    }
}

// Uses a reader that knows nothing of visits or trust. It shows that the file alone, in plain
// registry file format, is enough to bring the state back.
TEST_F(BackupTest, RegImportOfTheBackupGivesBackTheInfectedRegistryExactly) {
    Snapshot infected = State();
    std::wstring path = WriteBackup(L"Fix Entire Restrictions", RepairRunVisits()).path;
    RunQuietly();
    // The path is quoted because the names of backups contain spaces.
    ASSERT_EQ(RunReg(L"import \"" + path + L"\""), 0u);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
}

// Every value type, overwritten, deleted, in a deleted subtree and in keys the visits create.
TEST_F(BackupTest, EveryValueTypeComesBackByteForByte) {
    const std::wstring written = std::wstring(kScratch) + L"\\Written";
    const std::wstring tree = std::wstring(kScratch) + L"\\Tree";
    // The fixture does not clear this key, so values left by an earlier run would get into the
    // snapshot.
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    WriteValues(written, EveryType());
    WriteValues(tree, EveryType());
    WriteValues(tree + L"\\Inner\\Deeper", EveryType());

    std::vector<KeyOperation> overwrite;
    // Writes a string over every value, which changes the type of those that were not REG_SZ. Undo
    // therefore has to bring back the type as well as the data.
    for (const RegValueStatement& value : EveryType()) {
        overwrite.push_back(KeyOperation::WriteString(value.name.c_str(), L"changed"));
    }
    std::vector<RegValueStatement> types = EveryType();
    // The value at index 3 has just been overwritten and is now deleted too. The backup must hold
    // what it was before both operations.
    overwrite.push_back(KeyOperation::DeleteValue(types[3].name.c_str()));
    // There is no New in the key yet, so the undo of this write is a deletion.
    overwrite.push_back(KeyOperation::WriteInteger(L"New", 1));
    // Kept in variables of their own, so that the pointers handed to the visits stay valid for as
    // long as the visits are used.
    const std::wstring writtenKey = written + L"\\";
    const std::wstring scratchKey = std::wstring(kScratch) + L"\\";
    // Three kinds of change: values overwritten in a key that exists, one subtree deleted along
    // with one that is not there, and a value written two levels below the last existing key.
    const std::vector<KeyVisit> visits = {
        {Hive::HKCU, writtenKey.c_str(), overwrite},
        {Hive::HKCU, scratchKey.c_str(), {KeyOperation::DeleteKey(L"Tree"), KeyOperation::DeleteKey(L"Missing")}},
        {Hive::HKCU, LR"(Software\TolvaneTest\Backup\Created\Twice\)", {KeyOperation::WriteString(L"", L"made")}},
    };
    VisitList list;
    for (const KeyVisit& visit : visits) {
        list.push_back(&visit);
    }
    Snapshot before = TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}});
    std::wstring path = WriteBackup(L"Test", list).path;
    for (const KeyVisit& visit : visits) {
        RunVisit(visit);
    }
    ASSERT_NE(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))), L"");

    EXPECT_EQ(JoinLines(RestoreBackup(path, list)), L"");
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))), L"");

    // Makes the same changes once more, so that "reg import" starts from the changed state and not
    // from the one just restored.
    for (const KeyVisit& visit : visits) {
        RunVisit(visit);
    }
    ASSERT_EQ(RunReg(L"import \"" + path + L"\""), 0u);
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_CURRENT_USER, kScratch}}))), L"");

    // What the file says, in regedit's own form.
    std::wstring text = DecodeRegistryFile(ReadBytes(path));
    EXPECT_EQ(text.rfind(L"Windows Registry Editor Version 5.00\r\n", 0), 0u);
    // Both Created and Twice are missing beforehand. Removing Created takes Twice with it, while
    // removing only Twice would leave an empty Created behind.
    EXPECT_NE(text.find(L"[-HKEY_CURRENT_USER\\Software\\TolvaneTest\\Backup\\Created]\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"Created\\Twice"), std::wstring::npos) << "only the first key missing on the path";
    // The tree is removed first and then written anew, so anything added to it after the backup
    // goes away too.
    EXPECT_NE(text.find(L"[-HKEY_CURRENT_USER\\Software\\TolvaneTest\\Backup\\Tree]\r\n"
                        L"\r\n[HKEY_CURRENT_USER\\Software\\TolvaneTest\\Backup\\Tree]\r\n"),
              std::wstring::npos);
    EXPECT_NE(text.find(L"[HKEY_CURRENT_USER\\Software\\TolvaneTest\\Backup\\Tree\\Inner\\Deeper]\r\n"),
              std::wstring::npos);
    EXPECT_EQ(text.find(L"Missing"), std::wstring::npos) << "a subkey that does not exist is not deleted";
    // A minus sign after the equals sign deletes the value, and @ in the next check is the unnamed
    // one.
    EXPECT_NE(text.find(L"\r\n\"New\"=-\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"\r\n@=\"unnamed\"\r\n"), std::wstring::npos);
}

// A changed backup file cannot make undo touch what the actions never change.
TEST_F(BackupTest, RestoreTouchesOnlyWhatTheActionsChange) {
    // The first two keys hold what the changed file tries to destroy. The third holds NoWinKeys,
    // which the catalogue does write, so that one item of the file is allowed.
    const std::wstring run = LR"(Software\Microsoft\Windows\CurrentVersion\Run)";
    const std::wstring ie = LR"(Software\Policies\Microsoft\Internet Explorer)";
    WriteValues(run, {{L"Keep", false, REG_SZ, Text(L"keep")}});
    // SetByPolicy is the value that would be lost if the file could remove the whole Internet
    // Explorer key. The bytes 1, 0, 0, 0 are the number 1, lowest byte first.
    WriteValues(ie + L"\\Restrictions", {{L"NoBrowserClose", false, REG_DWORD, {0, 0, 0, 0}},
                                         {L"SetByPolicy", false, REG_DWORD, {1, 0, 0, 0}}});
    WriteValues(LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)",
                {{L"NoWinKeys", false, REG_DWORD, {1, 0, 0, 0}}});
    // Leaves out the Explorer policies key, as that one is meant to change.
    Snapshot before = TakeTreeSnapshot({{HKEY_CURRENT_USER, run}, {HKEY_CURRENT_USER, ie}});

    // Asks for five things: remove Software, add Evil, delete Keep, remove the Internet Explorer
    // key and set NoWinKeys to 0. The first four must be refused, in this order, and the last one
    // done.
    std::wstring file = std::wstring(L"Windows Registry Editor Version 5.00\r\n\r\n") +
                        L"[-HKEY_CURRENT_USER\\Software]\r\n\r\n" + L"[HKEY_CURRENT_USER\\" + run +
                        L"]\r\n\"Evil\"=\"C:\\\\evil.exe\"\r\n\"Keep\"=-\r\n\r\n" + L"[-HKEY_CURRENT_USER\\" + ie +
                        L"]\r\n\r\n" +
                        L"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer]\r\n"
                        L"\"NoWinKeys\"=dword:00000000\r\n";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring path = std::wstring(temp) + L"tampered.reg";
    // The file gets a right sum, so it is not turned away as damaged and each item is judged by
    // itself.
    WriteBytes(path, EncodeBackupFile(file));

    std::vector<std::wstring> refused = RestoreBackup(path, AllVisits());
    // An assertion, because the next checks index the four lines.
    ASSERT_EQ(refused.size(), 4u) << ToUtf8(JoinLines(refused));
    EXPECT_EQ(refused[0], L"HKEY_CURRENT_USER\\Software: not removed, it holds more than Tolvane wrote there");
    EXPECT_EQ(refused[1],
              L"HKEY_CURRENT_USER\\" + run + L" \"Evil\": not set back, Tolvane does not change this value");
    EXPECT_EQ(refused[2],
              L"HKEY_CURRENT_USER\\" + run + L" \"Keep\": not set back, Tolvane does not change this value");
    EXPECT_EQ(refused[3], L"HKEY_CURRENT_USER\\" + ie + L": not removed, it holds more than Tolvane wrote there");
    EXPECT_EQ(
        JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_CURRENT_USER, run}, {HKEY_CURRENT_USER, ie}}))),
        L"");
    // What the catalogue does write is put back.
    DWORD noWinKeys = 1;
    DWORD size = sizeof noWinKeys;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)",
                           L"NoWinKeys", RRF_RT_REG_DWORD, nullptr, &noWinKeys, &size),
              ERROR_SUCCESS);
    // The variable starts as 1, so the 0 can come only from the registry.
    EXPECT_EQ(noWinKeys, 0u);
}

// A backup of every user's settings: a profile's hive, opened under some key for the run, is
// recorded under HKEY_USERS\<SID> and put back there only from a trusted file, only into the hive
// that the undo opened for that SID.
TEST_F(BackupTest, AProfilesSettingsAreBackedUpUnderItsSidAndPutBackIntoItsHive) {
    const wchar_t sid[] = L"S-1-5-21-7-7-7-1001";
    // An ordinary key plays the part of the loaded hive, so the test needs no second user.
    const std::wstring rootPath = LR"(Software\TolvaneTest\Profile)";
    RegDeleteTreeW(HKEY_CURRENT_USER, rootPath.c_str());
    UniqueKey root;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, rootPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root.put(),
                              nullptr),
              ERROR_SUCCESS);
    // The infected fixture's per-user settings, in the profile's hive.
    RegBlock profileInfected{L"", {}};
    // Takes a copy of each statement, because the handle is changed: the same relative path then
    // leads into the profile's key instead of the running user's hive.
    for (RegKeyStatement statement : infected_.All().keys) {
        if (statement.hive == HKEY_CURRENT_USER) {
            statement.hive = root.get();
            profileInfected.keys.push_back(std::move(statement));
        }
    }
    ImportBlock(profileInfected);
    // Pairs the handle used for access with the name written to the file. The handle must stay
    // open for as long as this pair is used.
    const UserHive profile{root.get(), L"HKEY_USERS\\" + std::wstring(sid)};
    const std::vector<KeyRef> tree{{HKEY_CURRENT_USER, rootPath}};
    const Snapshot infected = TakeTreeSnapshot(tree);

    // Only the per-user half of the repair is recorded, in a per-user place, so the file is one
    // that any user could have written.
    const std::wstring path =
        WriteBackupOfHives(L"Fix Entire Restrictions", {{profile, RepairRunVisits(RepairHalf::PerUser)}},
                           BackupPlaces(BackupScope::PerUser))
            .path;
    const std::wstring text = DecodeRegistryFile(ReadBytes(path));
    EXPECT_NE(text.find(L"\r\n[HKEY_USERS\\" + std::wstring(sid) + L"\\Software\\"), std::wstring::npos)
        << ToUtf8(text);
    EXPECT_EQ(text.find(L"HKEY_CURRENT_USER"), std::wstring::npos)
        << "the running user's settings are not the profile's";
    EXPECT_EQ(text.find(rootPath), std::wstring::npos) << "the name the hive is opened under is no name of its items";

    // Turns the failures into lines, so that a failed run shows its reasons. An ASSERT inside the
    // lambda leaves only the lambda, not the test.
    const auto repairProfile = [&] {
        ASSERT_EQ(JoinLines([&] {
                      std::vector<std::wstring> lines;
                      for (const ActionFailure& failure : RunRepairHalf(RepairHalf::PerUser, profile)) {
                          lines.push_back(failure.item + L": " + failure.reason);
                      }
                      return lines;
                  }()),
                  L"");
        ASSERT_NE(JoinLines(SnapshotDifferences(infected, TakeTreeSnapshot(tree))), L"")
            << "the repair changed nothing";
    };
    repairProfile();
    // The state that both refused restores below must leave as it is.
    const Snapshot repaired = TakeTreeSnapshot(tree);

    // Another user's settings are not taken from a file that any user could have written.
    std::vector<std::wstring> refused = OpenedBackup(path).Restore(AllVisits(), {{profile, AllVisits()}}, L"Tolvane");
    ASSERT_FALSE(refused.empty());
    for (const std::wstring& line : refused) {
        EXPECT_EQ(line.rfind(L"HKEY_USERS\\" + std::wstring(sid) + L"\\", 0), 0u) << ToUtf8(line);
        EXPECT_NE(line.find(L": not put back, in a file any user can write"), std::wstring::npos) << ToUtf8(line);
    }
    EXPECT_EQ(JoinLines(SnapshotDifferences(repaired, TakeTreeSnapshot(tree))), L"");

    // From a trusted file, nothing goes anywhere but into a hive opened for its SID.
    std::vector<std::wstring> notOpen = TrustedBackup(path).Restore(AllVisits(), {}, L"Tolvane");
    ASSERT_FALSE(notOpen.empty());
    for (const std::wstring& line : notOpen) {
        EXPECT_NE(line.find(L": not put back, the hive of HKEY_USERS\\" + std::wstring(sid) + L" is not open"),
                  std::wstring::npos)
            << ToUtf8(line);
    }
    EXPECT_EQ(JoinLines(SnapshotDifferences(repaired, TakeTreeSnapshot(tree))), L"");

    // Into the profile's hive: exactly as it was, wherever it is opened.
    EXPECT_EQ(JoinLines(TrustedBackup(path).Restore(AllVisits(), {{profile, AllVisits()}}, L"Tolvane")), L"");
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, TakeTreeSnapshot(tree))), L"");

    // The handle is closed before the key it refers to is deleted.
    root.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, rootPath.c_str());
    DeleteFileW(path.c_str());
}

TEST_F(BackupTest, BackupsAreNamedAfterTimeAndActionListedNewestFirstAndMarkedWhenUndone) {
    const std::wstring folder = BackupFolder();
    // Wine runs every program as an administrator: its backups are machine-wide.
    ASSERT_TRUE(CanWriteMachineWide());
    wchar_t programData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData), S_OK);
    // Windows paths do not depend on case, so neither does the comparison.
    EXPECT_EQ(_wcsicmp(folder.c_str(), (std::wstring(programData) + L"\\Velmora\\Tolvane\\Backups").c_str()), 0)
        << ToUtf8(folder);
    EXPECT_FALSE(NewestBackupToUndo(folder).has_value());

    const VisitList vaccine;  // nothing to record: an empty backup is still a backup
    std::wstring first = WriteBackup(L"Vaccinate For USB", vaccine).path;
    std::wstring second = WriteBackup(L"Fix Entire Restrictions", vaccine).path;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring name = first.substr(folder.size() + 1);
    // 19 characters of time, a space, 17 for the action and 4 for ".reg", 41 in all.
    ASSERT_EQ(name.size(), 19 + 1 + 17 + 4) << ToUtf8(name);
    EXPECT_EQ(name.substr(0, 5), std::to_wstring(now.wYear) + L"-");
    EXPECT_EQ(name.substr(19), L" Vaccinate For USB.reg");
    // Windows allows no colon in a file name, so hours, minutes and seconds are parted by hyphens,
    // at 13 and 16.
    EXPECT_EQ(name[13], L'-');
    EXPECT_EQ(name[16], L'-');
    EXPECT_EQ(FileNamesIn(folder).size(), 2u) << "no temporary file stays behind";
    // A second backup within the same second takes the number 2.
    EXPECT_EQ(second.find(L" (2).reg") != std::wstring::npos, second.compare(folder.size() + 1, 19, name, 0, 19) == 0)
        << ToUtf8(second);

    // Two more in what is certainly the same second as a backup already there.
    std::wstring stamp = name.substr(0, 19);
    // Only this one of the three names has the form of a backup. The next two have a wrong
    // extension and no time, so the list grows from two to three.
    WriteBytes(folder + L"\\" + stamp + L" Fix Entire Restrictions (7).reg", "x");
    WriteBytes(folder + L"\\" + stamp + L" Other.txt", "x");
    WriteBytes(folder + L"\\not a backup.reg", "x");

    std::vector<BackupFile> backups = ListBackups(folder);
    ASSERT_EQ(backups.size(), 3u);
    const BackupFile newest = backups.front();
    EXPECT_TRUE(backups[0].time >= backups[1].time && backups[1].time >= backups[2].time);
    // The planted "(7)" has the same time as the first backup, which has no number. The number
    // decides then, and the first one counts as older.
    EXPECT_EQ(backups.back().path, first);
    EXPECT_EQ(backups.back().action, L"Vaccinate For USB");
    // Turns the hyphens of the time back into colons: 2030-01-02 03-04-05 in the name is listed as
    // 2030-01-02 03:04:05.
    EXPECT_EQ(backups.back().time,
              stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2));

    ASSERT_EQ(NewestBackupToUndo(folder)->path, newest.path);
    // Each mark makes Undo move on to the next older backup; after three marks there is none left.
    ASSERT_TRUE(MarkUndone(newest));
    ASSERT_TRUE(MarkUndone(*NewestBackupToUndo(folder)));
    ASSERT_TRUE(NewestBackupToUndo(folder).has_value());
    EXPECT_EQ(NewestBackupToUndo(folder)->path, backups[2].path);
    ASSERT_TRUE(MarkUndone(*NewestBackupToUndo(folder)));
    EXPECT_FALSE(NewestBackupToUndo(folder).has_value());
    std::vector<BackupFile> undone = ListBackups(folder);
    ASSERT_EQ(undone.size(), 3u);
    for (const BackupFile& backup : undone) {
        EXPECT_TRUE(backup.undone);
        // The mark is part of the file name, so it lasts without any record elsewhere.
        EXPECT_NE(backup.path.find(L" (undone).reg"), std::wstring::npos) << ToUtf8(backup.path);
    }
    EXPECT_EQ(undone.back().path.substr(folder.size() + 1), stamp + L" Vaccinate For USB (undone).reg");

    // A third backup of the same second as a "(7)" one takes the next number.
    std::wstring later = WriteBackup(L"Fix Entire Restrictions", vaccine).path;
    // The clock may have moved on by now, in which case no number is due and nothing is checked.
    // Within the same second the number follows the highest one taken, 8 after 7, and does not
    // fill the gap after 2.
    if (later.find(stamp) != std::wstring::npos) {
        EXPECT_NE(later.find(L" (8).reg"), std::wstring::npos) << ToUtf8(later);
    }
}

// A file where the folder should be: the backup goes to the second place; with both places
// in the way it is refused with the reasons, and nothing changes.
TEST_F(BackupTest, ABackupGoesToTheSecondPlaceAndOtherwiseThrowsAndLeavesNothing) {
    const std::vector<BackupPlace> places = BackupPlaces(RunScope());
    // An assertion, since both entries are read right after it.
    ASSERT_EQ(places.size(), 2u);
    const std::wstring usual = places[0].Folder();
    const std::wstring second = places[1].Folder();
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(_wcsicmp(second.c_str(), (std::wstring(windows) + L"\\Temp\\Velmora Tolvane Backups").c_str()), 0)
        << ToUtf8(second);
    RemoveBackups();
    // Creates the levels above the backup folder, so that a file can take the place of the last
    // one.
    SHCreateDirectoryExW(nullptr, usual.substr(0, usual.rfind(L'\\')).c_str(), nullptr);
    WriteBytes(usual, "in the way");
    Snapshot before = State();

    WrittenBackup written = WriteBackup(L"Fix Entire Restrictions", RepairRunVisits());
    // One character more than the folder's length is compared, so that the backslash is included
    // and a folder whose name only begins the same does not pass.
    EXPECT_EQ(_wcsicmp(written.path.substr(0, second.size() + 1).c_str(), (second + L"\\").c_str()), 0)
        << ToUtf8(written.path);
    ASSERT_TRUE(NewestBackupToUndo().has_value());
    EXPECT_EQ(NewestBackupToUndo()->path, written.path) << "Undo looks in the second place too";
    DeleteFileW(written.path.c_str());
    // Works only on an empty folder, hence the deletion of the backup first. The name must be free
    // for the file written next.
    RemoveDirectoryW(second.c_str());

    WriteBytes(second, "in the way too");
    try {
        WriteBackup(L"Fix Entire Restrictions", RepairRunVisits());
        ADD_FAILURE() << "no error";
    } catch (const BackupError& error) {
        // The message gives the reason for the first place, then a semicolon and the one for the
        // second, so the user learns why neither could be used.
        EXPECT_EQ(error.Message().rfind(L"the backup could not be written to " + usual, 0), 0u)
            << ToUtf8(error.Message());
        EXPECT_NE(error.Message().find(L"; the backup could not be written to " + second), std::wstring::npos)
            << ToUtf8(error.Message());
    }
    // Both attempts only read the registry; the changes would come after a successful backup.
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, State())), L"");
    // These are files where folders belong, and they would block the backups of later tests.
    DeleteFileW(usual.c_str());
    DeleteFileW(second.c_str());
}

}  // namespace
