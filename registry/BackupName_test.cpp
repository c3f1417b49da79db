// Backup file names as tables: the name a backup is given, what a name in a backups folder is
// read as, and the order a folder of them is listed in.
#include "registry/Backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Text.h"

namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = 999;  // not part of the name
    return time;
}

TEST(BackupName, ABackupIsNamedAfterItsSecondItsActionAndItsNumberWithinTheSecond) {
    const struct {
        SYSTEMTIME time;
        const wchar_t* action;
        int sequence;
        const wchar_t* name;
        const wchar_t* shownTime;  // BackupFile::time once read back
    } cases[] = {
        {Time(2026, 12, 13, 10, 42, 7), L"Fix Entire Restrictions", 1,
         L"2026-12-13 10-42-07 Fix Entire Restrictions.reg", L"2026-12-13 10:42:07"},
        {Time(2027, 1, 2, 3, 4, 5), L"Vaccinate For USB", 1, L"2027-01-02 03-04-05 Vaccinate For USB.reg",
         L"2027-01-02 03:04:05"},
        {Time(2026, 12, 13, 0, 0, 0), L"Fix Situation", 2, L"2026-12-13 00-00-00 Fix Situation (2).reg",
         L"2026-12-13 00:00:00"},
        {Time(2026, 12, 31, 23, 59, 59), L"Remove Hijacks", 99, L"2026-12-31 23-59-59 Remove Hijacks (99).reg",
         L"2026-12-31 23:59:59"},
        // An action that itself ends in a number in brackets keeps it.
        {Time(2026, 6, 1, 12, 0, 0), L"Step (3)", 2, L"2026-06-01 12-00-00 Step (3) (2).reg", L"2026-06-01 12:00:00"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.name));
        const std::wstring name = BackupFileName(row.time, row.action, row.sequence);
        EXPECT_EQ(name, row.name);
        const std::optional<BackupFile> read = ParseBackupName(L"C:\\Backups", name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->path, L"C:\\Backups\\" + name);
        EXPECT_EQ(read->folder, L"C:\\Backups");
        EXPECT_EQ(read->action, row.action);
        EXPECT_EQ(read->time, row.shownTime);
        EXPECT_EQ(read->sequence, row.sequence);
        EXPECT_FALSE(read->undone);
    }
    // The first of a second has no number, whatever number it is given below 2.
    EXPECT_EQ(BackupFileName(Time(2026, 12, 13, 10, 42, 7), L"X", 0), L"2026-12-13 10-42-07 X.reg");
}

TEST(BackupName, ANameIsReadAsTheBackupItStandsFor) {
    const struct {
        const wchar_t* name;
        const wchar_t* action;
        int sequence;
        bool undone;
        const wchar_t* time = L"2026-01-01 00:00:00";
    } cases[] = {
        {L"2026-01-01 00-00-00 x.reg", L"x", 1, false},
        {L"2026-01-01 00-00-00 Fix Entire Restrictions (undone).reg", L"Fix Entire Restrictions", 1, true},
        {L"2026-01-01 00-00-00 x (7) (undone).reg", L"x", 7, true},
        {L"2026-01-01 00-00-00 x (12).reg", L"x", 12, false},
        {L"2026-01-01 00-00-00 x (05).reg", L"x", 5, false},
        // The extension and the mark are compared without case, as Windows compares file names.
        {L"2026-01-01 00-00-00 x (2) (UNDONE).REG", L"x", 2, true},
        // Only one or two ASCII digits are a number; anything else in brackets is the action's.
        {L"2026-01-01 00-00-00 x (123).reg", L"x (123)", 1, false},
        {L"2026-01-01 00-00-00 x ().reg", L"x ()", 1, false},
        {L"2026-01-01 00-00-00 x (a).reg", L"x (a)", 1, false},
        {L"2026-01-01 00-00-00 x (\u00b2).reg", L"x (\u00b2)", 1, false},
        {L"2026-01-01 00-00-00 y (\u0663).reg", L"y (\u0663)", 1, false},
        {L"2026-01-01 00-00-00 x(2).reg", L"x(2)", 1, false},
        {L"2026-01-01 00-00-00 (undone) x.reg", L"(undone) x", 1, false},
        {L"2026-01-01 00-00-00 \u65e5\u672c.reg", L"\u65e5\u672c", 1, false},
        {L"1999-12-31 23-59-58 y.reg", L"y", 1, false, L"1999-12-31 23:59:58"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.name));
        const std::optional<BackupFile> read = ParseBackupName(L"D:\\B", row.name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->path, std::wstring(L"D:\\B\\") + row.name);
        EXPECT_EQ(read->action, row.action);
        EXPECT_EQ(read->sequence, row.sequence);
        EXPECT_EQ(read->undone, row.undone);
        EXPECT_EQ(read->time, row.time);
    }
}

TEST(BackupName, NamesOfAnotherFormAreNoBackups) {
    for (const wchar_t* name : {
             L"",
             L".reg",
             L"not a backup.reg",
             L"2026-01-01 00-00-00.reg",           // no action
             L"2026-01-01 00-00-00 .reg",          // an empty one
             L"2026-01-01 00-00-00 (undone).reg",  // nothing but the mark
             L"2026-01-01 00-00-00x.reg",          // no blank after the time
             L"2026-01-01 00-00-00 x.txt",
             L"2026-01-01 00-00-00 x.reg.txt",
             L"2026-01-01 00-00-00 x.re",
             L"2026-01-01 00:00:00 x.reg",  // the time as shown, not as named
             L"2026-1-01 00-00-00 x.reg",
             L"26-01-01 00-00-00 x.reg",
             L"2026-01-01 00-00-0\u00b2 x.reg",  // "²" is a digit to the C runtime, not here
             L"\u0662026-01-01 00-00-00 x.reg",  // nor an Arabic-Indic one
             L"2026-01-01_00-00-00 x.reg",
             L" 2026-01-01 00-00-00 x.reg",
         }) {
        SCOPED_TRACE(ToUtf8(name));
        EXPECT_FALSE(ParseBackupName(L"C:\\B", name).has_value());
    }
}

// The listing reads the names in a folder of the test's own: newest second first, and within a
// second the highest number first; undone ones among them, other files and folders left out, and
// names that only look like the program's ("²" is no digit) never make it throw.
TEST(BackupName, AFolderIsListedNewestFirst) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::filesystem::path folder = std::filesystem::path(temp) / L"tolvane-backup-names";
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const wchar_t* const written[] = {
        L"2026-01-01 00-00-01 b (2).reg",      L"2025-12-31 23-59-59 a.reg",          L"2026-01-01 00-00-01 b (10).reg",
        L"2026-01-01 00-00-01 b (undone).reg", L"2026-01-02 00-00-00 c (undone).reg", L"notes.txt",
        L"2026-01-01 00-00-01 b.reg.bak",      L"2026-01-01 00-00-0\u00b2 x.reg",     L"\u0662026-01-01 00-00-00 x.reg",
        L"2026-01-01 00-00-00 x (\u00b2).reg", L"2025-06-01 00-00-00 y (\u0663).reg",
    };
    for (const wchar_t* name : written) {
        std::ofstream(folder / name) << "x";
    }
    std::filesystem::create_directory(folder / L"2026-01-03 00-00-00 a folder.reg");

    std::vector<BackupFile> listed;
    ASSERT_NO_THROW(listed = ListBackups(folder.wstring()));
    std::vector<std::wstring> names;
    for (const BackupFile& backup : listed) {
        names.push_back(backup.path.substr(folder.wstring().size() + 1));
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{
                         L"2026-01-02 00-00-00 c (undone).reg",
                         L"2026-01-01 00-00-01 b (10).reg",
                         L"2026-01-01 00-00-01 b (2).reg",
                         L"2026-01-01 00-00-01 b (undone).reg",
                         L"2026-01-01 00-00-00 x (\u00b2).reg",
                         L"2025-12-31 23-59-59 a.reg",
                         L"2025-06-01 00-00-00 y (\u0663).reg",
                     }));
    ASSERT_NO_THROW(NewestBackupToUndo(folder.wstring()));
    ASSERT_TRUE(NewestBackupToUndo(folder.wstring()).has_value());
    EXPECT_EQ(NewestBackupToUndo(folder.wstring())->path, listed[1].path);
    EXPECT_TRUE(ListBackups(L"").empty());
    EXPECT_TRUE(ListBackups((folder / L"missing").wstring()).empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
