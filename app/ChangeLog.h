#pragma once

// Tolvane.log: a plain record of every change the program makes, appended beside the backups,
// as administrators expect of a removal tool. UTF-8 with a byte-order mark, one item per line,
// text from the PC escaped as on the console; at 1 MiB it becomes Tolvane.1.log (one old file
// kept). A log that cannot be written never stops an action: the action's result says so.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr wchar_t kLogName[] = L"Tolvane.log";
inline constexpr wchar_t kOldLogName[] = L"Tolvane.1.log";
inline constexpr unsigned long long kLogRollBytes = 1024 * 1024;

// What one action did, as the log records it.
struct ActionRecord {
    ActionRecord() = default;
    explicit ActionRecord(std::wstring name) : action(std::move(name)) {}

    std::wstring action;              // "Fix Entire Restrictions", "Autorun cleanup", "Undo"
    std::wstring backup;              // the backup file written for it; empty when none
    std::vector<std::wstring> items;  // one line per item: "changed: ...", "not changed: ...: why"
    std::wstring result;              // "Done Successfully", "Done With Errors", "Stopped: ..."

    // One item line: the word, a colon, the text.
    void Add(std::wstring_view word, const std::wstring& text);
};

enum class RunFrom { Window, CommandLine };

// Who and where an entry comes from.
struct LogContext {
    std::wstring time;  // LogTime's text
    std::wstring user;  // "DOMAIN\name"
    bool elevated = false;
    RunFrom from = RunFrom::Window;
};

// "2026-12-14 03:24:16 +01:00": the local time and its offset from UTC in minutes east.
std::wstring LogTime(const SYSTEMTIME& local, long minutesEastOfUtc);

// The entry's lines, each ending in CR LF: a heading with the time, the action, where it was
// started and by whom, then each item and the result indented by two blanks. Everything from
// the PC is escaped as on the console, so that no item can start a line of its own.
std::wstring FormatLogEntry(const ActionRecord& record, const LogContext& context);

// Whether a log of logBytes becomes Tolvane.1.log before an entry of entryBytes is appended: when
// the entry would take it past 1 MiB. An empty log never does, however long the entry.
bool LogRollsOver(unsigned long long logBytes, unsigned long long entryBytes);

// Appends the entry to Tolvane.log in the folder, starting the file with a byte-order mark and
// rolling it over first when it is full. Refuses a log that is a link or has other names. The
// reason when it could not be written.
std::optional<std::wstring> AppendToLog(const std::wstring& folder, const std::wstring& entry);

// The folder an action's log goes to: its backup's, else the first of this run's backup folders
// that can be made. Empty, with the reason, when there is none.
std::wstring LogFolder(const ActionRecord& record, std::wstring& reason);

// Appends the record with this run's time, user and elevation to the log of its folder. Empty
// when logged; else the text the action's result shows: "not logged: <reason>".
std::wstring LogAction(const ActionRecord& record, RunFrom from);
