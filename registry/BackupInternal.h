#pragma once

// What the backup's files share inside registry/; not part of its interface. Recording
// (BackupRecord.cpp) reads the keys and writes the file's text, naming (BackupName.cpp) names and
// lists the files, places (BackupPlaces.cpp) secures the folders and writes and opens the files,
// and restoring (BackupRestore.cpp) puts a file back.

#include <windows.h>

#include <string>
#include <vector>

#include "base/ActionFailure.h"
#include "registry/Backup.h"
#include "registry/KeyVisit.h"
#include "registry/Registry.h"

namespace backup_internal {

inline const wchar_t* const kFolderLevels[] = {L"Velmora", L"Tolvane", L"Backups"};
inline constexpr wchar_t kSecondPlaceLevel[] = L"Velmora Tolvane Backups";
inline constexpr wchar_t kUndoneMark[] = L" (undone)";
inline constexpr wchar_t kExtension[] = L".reg";
inline constexpr int kMaxSequence = 99;
inline constexpr wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";
inline constexpr wchar_t kEndLinePrefix[] = L"; End of the backup. CRC-32 of the lines above: ";
inline constexpr wchar_t kLineEnd[] = L"\r\n";
inline constexpr wchar_t kNotBackedUp[] = L"not backed up: ";
inline constexpr size_t kWriteChunk = 1 << 16;

// A root to read or change keys under and the name its keys carry in a backup: HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, or a profile's hive opened under another name but named "HKEY_USERS\<SID>".
struct NamedRoot {
    HKEY root = nullptr;
    std::wstring name;
};
NamedRoot RootOf(Hive hive, const UserHive& user);
std::wstring FullName(const NamedRoot& root, const std::wstring& path);
// Every ancestor of the path and the path itself, shortest first.
std::vector<std::wstring> PathAndAncestors(const std::wstring& path);
// A registry object reading the key at path in the visits' view; false when it cannot be opened.
bool OpenForReading(Registry& registry, HKEY hive, const std::wstring& path);

// What the backup records, in the order it writes it: a key to remove, a key with the names of
// its values (read only as the file is written), or a line saying what could not be recorded.
struct Record {
    enum Kind { RemovedKey, Key, NotRecorded } kind = Key;
    NamedRoot hive;
    std::wstring path;
    bool asLink = false;  // in a deleted subtree: opened as a link, never through one
    std::vector<std::wstring> values;
    std::wstring item;    // NotRecorded
    std::wstring reason;  // NotRecorded
};
// The keys the visits touch, each set's on its own hive.
std::vector<Record> RecordVisits(const std::vector<HiveVisits>& sets);

// A failure to write the backup file, with the system's code.
struct WriteFailure {
    DWORD code;
};
// Writes the whole file to the handle: heading, notes, the records' keys and values as they are
// now, and the end line with its CRC-32. Throws WriteFailure.
void WriteBackupText(HANDLE file, const std::wstring& action, const std::wstring& shownTime,
                     const std::vector<std::wstring>& notes, const std::vector<Record>& records,
                     std::vector<ActionFailure>& notBackedUp);

// "2026-12-13 10-42-07": the time as a backup's name carries it.
std::wstring FileStamp(const SYSTEMTIME& time);

}  // namespace backup_internal
