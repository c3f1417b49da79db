/*
 * Turns a backup's time, action and number into its file name and reads such names back, so the
 * name alone carries what a listing or an undo needs. Listing passes each plain file in a folder
 * through the parser, drops names of another form and sorts the rest newest first; the search for
 * the backup to undo takes the first one not marked undone. Marking renames the file, so the state
 * lives in the folder and nothing is kept in memory.
 */
#include "registry/Backup.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/BackupInternal.h"

using namespace backup_internal;

namespace {

// Keeps the last two digits and pads with a zero: 7 gives "07".
std::wstring TwoDigits(int number) {
    return {static_cast<wchar_t>(L'0' + number / 10 % 10), static_cast<wchar_t>(L'0' + number % 10)};
}

// "2026-12-13 10-42-07": sorts as the time does, and is allowed in a file name.
std::wstring FileStampOf(const SYSTEMTIME& time) {
    return std::to_wstring(time.wYear) + L"-" + TwoDigits(time.wMonth) + L"-" + TwoDigits(time.wDay) + L" " +
           TwoDigits(time.wHour) + L"-" + TwoDigits(time.wMinute) + L"-" + TwoDigits(time.wSecond);
}

// Only '0' to '9': the C runtime counts other characters ("²") as digits too.
bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Checks the shape only, not the ranges: a month of 99 passes.
bool IsFileStamp(const std::wstring& text) {
    const std::wstring pattern = L"dddd-dd-dd dd-dd-dd";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? !IsAsciiDigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

}  // namespace

std::wstring backup_internal::FileStamp(const SYSTEMTIME& time) {
    return FileStampOf(time);
}

// Takes the name apart from its end: extension, undone mark, stamp, then the number, the reverse
// of the order in which they were put on.
std::optional<BackupFile> ParseBackupName(const std::wstring& folder, const std::wstring& fileName) {
    if (!EndsWith(fileName, kExtension)) {
        return std::nullopt;
    }
    BackupFile backup;
    backup.path = folder + L"\\" + fileName;
    backup.folder = folder;
    // std::size counts the terminating null, hence the + 1: four characters go for ".reg".
    std::wstring stem = fileName.substr(0, fileName.size() - std::size(kExtension) + 1);
    if (EndsWith(stem, kUndoneMark)) {
        backup.undone = true;
        stem.resize(stem.size() - std::size(kUndoneMark) + 1);
    }
    const size_t stampLength = 19;
    // The 2 stands for the blank and at least one character of action.
    if (stem.size() < stampLength + 2 || !IsFileStamp(stem.substr(0, stampLength)) || stem[stampLength] != L' ') {
        return std::nullopt;
    }
    std::wstring stamp = stem.substr(0, stampLength);
    backup.time = stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    backup.action = stem.substr(stampLength + 1);
    // "Action (2)": the second backup of that second; one or two ASCII digits.
    size_t open = backup.action.rfind(L" (");
    // The last bracket is the number, so "Step (3) (2)" gives action "Step (3)" and number 2. The
    // size test leaves "x ()" whole, as there is nothing between its brackets.
    if (open != std::wstring::npos && backup.action.back() == L')' && open + 3 < backup.action.size()) {
        std::wstring digits = backup.action.substr(open + 2, backup.action.size() - open - 3);
        if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), IsAsciiDigit)) {
            int sequence = 0;
            for (wchar_t c : digits) {
                sequence = sequence * 10 + (c - L'0');
            }
            backup.sequence = sequence;
            backup.action.resize(open);
        }
    }
    return backup;
}

// The action goes in unchecked, so it must be text that Windows allows in a file name.
std::wstring BackupFileName(const SYSTEMTIME& time, const std::wstring& action, int sequence) {
    std::wstring name = FileStamp(time) + L" " + action;
    if (sequence > 1) {
        name += L" (" + std::to_wstring(sequence) + L")";
    }
    return name + kExtension;
}

std::vector<BackupFile> ListBackups(const std::wstring& folder) {
    std::vector<BackupFile> backups;
    // An empty folder would otherwise search "\*", the root of the current drive.
    if (folder.empty()) {
        return backups;
    }
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) {
        return backups;
    }
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        if (std::optional<BackupFile> backup = ParseBackupName(folder, found.cFileName)) {
            backups.push_back(*backup);
        }
    } while (FindNextFileW(search.get(), &found));
    // The times have fixed width and leading zeros, so comparing them as text orders them by time.
    // The number is compared as an int, which puts (10) before (2).
    std::stable_sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
        return std::tie(a.time, a.sequence) > std::tie(b.time, b.sequence);
    });
    return backups;
}

std::optional<BackupFile> NewestBackupToUndo(const std::wstring& folder) {
    for (const BackupFile& backup : ListBackups(folder)) {
        if (!backup.undone) {
            return backup;
        }
    }
    return std::nullopt;
}

std::optional<BackupFile> NewestBackupToUndo() {
    std::optional<BackupFile> newest;
    std::set<std::wstring> seen;
    for (const BackupPlace& place : UndoPlaces()) {
        const std::wstring folder = place.Folder();
        // Two places can resolve to one folder; it is listed once, whatever the case of its path.
        if (folder.empty() || !seen.insert(LowerCase(folder)).second) {
            continue;
        }
        std::optional<BackupFile> backup = NewestBackupToUndo(folder);
        // Strictly greater: on a tie the place that comes earlier in UndoPlaces wins.
        if (backup &&
            (!newest || std::tie(backup->time, backup->sequence) > std::tie(newest->time, newest->sequence))) {
            newest = backup;
        }
    }
    return newest;
}

// "x (2).reg" becomes "x (2) (undone).reg". An existing file of that name is not replaced; the
// result is then false. The path in the caller's BackupFile still holds the old name.
bool MarkUndone(const BackupFile& backup) {
    if (backup.undone) {
        return true;
    }
    std::wstring path =
        backup.path.substr(0, backup.path.size() - std::size(kExtension) + 1) + kUndoneMark + kExtension;
    return MoveFileExW(backup.path.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}
