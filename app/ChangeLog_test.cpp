// The log's pure parts: the time with its UTC offset, the entry's lines and their escaping, and
// when the log rolls over. Then the file itself in a folder of the test's own.
#include "app/ChangeLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Text.h"
#include "base/UniqueHandle.h"

namespace {

struct TimeCase {
    SYSTEMTIME local;
    long minutesEast;
    const wchar_t* text;
};

TEST(LogTime, GivesTheLocalTimeWithItsOffsetFromUtc) {
    // SYSTEMTIME puts the weekday between month and day: {2026, 12, 1, 14, ...} is Monday the 14th
    // of December. The last field holds milliseconds, which the text drops without rounding, so 9
    // seconds and 999 ms stay :09.
    const TimeCase cases[] = {
        {{2026, 12, 1, 14, 3, 24, 16, 0}, 0, L"2026-12-14 03:24:16 +00:00"},
        {{2026, 7, 2, 1, 23, 5, 9, 999}, 120, L"2026-07-01 23:05:09 +02:00"},
        {{2026, 1, 3, 9, 0, 0, 0, 0}, -300, L"2026-01-09 00:00:00 -05:00"},
        {{2026, 3, 4, 5, 12, 30, 1, 0}, 330, L"2026-03-05 12:30:01 +05:30"},
        {{2026, 3, 4, 5, 12, 30, 1, 0}, -210, L"2026-03-05 12:30:01 -03:30"},
        {{2026, 3, 4, 5, 12, 30, 1, 0}, 765, L"2026-03-05 12:30:01 +12:45"},
    };
    // The offset counts minutes east of UTC, and its sign covers hours and minutes together: -210
    // is 3 * 60 + 30 west, hence -03:30, and 765 is 12 * 60 + 45, hence +12:45.
    for (const TimeCase& c : cases) {
        EXPECT_EQ(LogTime(c.local, c.minutesEast), c.text);
    }
}

TEST(FormatLogEntry, GivesAHeadingThenOneEscapedLinePerItemAndTheResult) {
    ActionRecord record{L"Fix Entire Restrictions"};
    record.Add(L"backup",
               L"C:\\ProgramData\\Velmora\\Tolvane\\Backups\\2026-12-14 03-24-16 Fix Entire Restrictions.reg");
    record.Add(L"changed", L"HKEY_CURRENT_USER\\Software\\X, value \"A\": dword:00000001 -> dword:00000000");
    // Registry text from the PC: a line break, an escape sequence and a right-to-left override.
    record.Add(L"failed", L"HKEY_CURRENT_USER\\Software\\Evil\r\n  changed: HKLM\\fake\x1b[2J\u202e: Access is denied");
    // The result is a field of its own, not an item, and comes out as the entry's last line. In
    // the failed item above, the line break must come out as \x0d\x0a, or the text after it would
    // read as a separate "changed" line.
    record.result = L"Done With Errors";
    const LogContext window{L"2026-12-14 03:24:16 +01:00", L"PC\\alice", false, RunFrom::Window};
    EXPECT_EQ(
        FormatLogEntry(record, window),
        L"2026-12-14 03:24:16 +01:00  Fix Entire Restrictions  (window, PC\\alice, not elevated)\r\n"
        L"  backup: C:\\ProgramData\\Velmora\\Tolvane\\Backups\\2026-12-14 03-24-16 Fix Entire Restrictions.reg\r\n"
        L"  changed: HKEY_CURRENT_USER\\Software\\X, value \"A\": dword:00000001 -> dword:00000000\r\n"
        L"  failed: HKEY_CURRENT_USER\\Software\\Evil\\x0d\\x0a  changed: HKLM\\fake\\x1b[2J\\u202e: Access is "
        L"denied\r\n"
        L"  result: Done With Errors\r\n");

    const LogContext script{L"2026-12-14 03:24:16 +00:00", L"NT AUTHORITY\\SYSTEM", true, RunFrom::CommandLine};
    ActionRecord undo{L"Undo"};
    undo.result = L"Done Successfully";
    EXPECT_EQ(FormatLogEntry(undo, script),
              L"2026-12-14 03:24:16 +00:00  Undo  (command line, NT AUTHORITY\\SYSTEM, elevated)\r\n"
              L"  result: Done Successfully\r\n");
}

TEST(LogRollsOver, WhenTheEntryWouldTakeTheLogPastOneMebibyte) {
    struct Case {
        unsigned long long logBytes, entryBytes;
        bool rolls;
    };
    // The limit itself still fits: kLogRollBytes - 100 plus 100 stays in the log, and one byte
    // more rolls it over.
    const Case cases[] = {
        {0, 100, false},
        {0, 2 * kLogRollBytes, false},  // a new log takes any entry
        {kLogRollBytes - 100, 100, false},
        {kLogRollBytes - 100, 101, true},
        {kLogRollBytes, 1, true},
        {kLogRollBytes + 5000, 1, true},
        {3, 100, false},  // a log holding only its byte-order mark
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogRollsOver(c.logBytes, c.entryBytes), c.rolls) << c.logBytes << " + " << c.entryBytes;
    }
}

class AppendToLogTest : public testing::Test {
  protected:
    // The folder has a fixed name, so what an interrupted run left there is deleted first.
    // GetTempPathW ends its path with a backslash, which is why the name is appended directly.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"tolvane-log-test";
        std::filesystem::remove_all(std::filesystem::path(folder_));
        std::filesystem::create_directories(std::filesystem::path(folder_));
    }
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(folder_)); }

    // Reads in binary mode, so that the byte-order mark and \r\n are compared as they are on the
    // disk. A file that cannot be opened gives an empty string.
    std::string Bytes(const wchar_t* name) const {
        std::ifstream file(std::filesystem::path(folder_ + L"\\" + name), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    std::wstring folder_;
};

TEST_F(AppendToLogTest, StartsWithAByteOrderMarkAndAppendsInUtf8) {
    EXPECT_EQ(AppendToLog(folder_, L"first \u00e9\r\n"), std::nullopt);
    EXPECT_EQ(AppendToLog(folder_, L"second\r\n"), std::nullopt);
    EXPECT_EQ(Bytes(kLogName),
              "\xEF\xBB\xBF"
              "first \xC3\xA9\r\nsecond\r\n");
}

TEST_F(AppendToLogTest, AFullLogBecomesTheOldOneOnceAndTheNewOneStartsAfresh) {
    std::ofstream(std::filesystem::path(folder_ + L"\\" + kOldLogName)) << "the oldest";
    // Three bytes of mark and kLogRollBytes - 3 of filling make the log exactly full, so the next
    // entry has to roll it over.
    const std::string full = "\xEF\xBB\xBF" + std::string(kLogRollBytes - 3, 'x');
    std::ofstream(std::filesystem::path(folder_ + L"\\" + kLogName), std::ios::binary) << full;
    EXPECT_EQ(AppendToLog(folder_, L"after\r\n"), std::nullopt);
    // The second entry must join the new log. Had it rolled over again, the old log would hold
    // "after" instead of the full text.
    EXPECT_EQ(AppendToLog(folder_, L"again\r\n"), std::nullopt);
    EXPECT_EQ(Bytes(kOldLogName), full);
    EXPECT_EQ(Bytes(kLogName),
              "\xEF\xBB\xBF"
              "after\r\nagain\r\n");
}

TEST_F(AppendToLogTest, ALogHeldWithoutSharingIsNotWrittenAndSaysWhy) {
    const std::wstring path = folder_ + L"\\" + kLogName;
    // Share mode 0 makes other opens of the file fail while this handle is held, and CREATE_ALWAYS
    // leaves the file empty.
    UniqueFileHandle held(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(held);
    std::optional<std::wstring> reason = AppendToLog(folder_, L"entry\r\n");
    ASSERT_TRUE(reason.has_value());
    // rfind with position 0 can match only at the start, so this checks that the reason begins
    // with the log's path.
    EXPECT_EQ(reason->rfind(path + L": ", 0), 0u) << ToUtf8(*reason);
    // Bytes cannot open the file while the handle is held, so the handle is closed before the file
    // is read.
    held.reset();
    EXPECT_EQ(Bytes(kLogName), "");
}

}  // namespace
