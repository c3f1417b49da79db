#pragma once

// Backups of what an action is about to change, and their undo. A backup is a registry file
// (registry/RegistryFile.h) that puts back every value and key the action's visits touch as it
// was before: the value or "=-" for one that did not exist, "[-KEY]" and the whole subtree for a
// key the action deletes, "[-KEY]" for a key the action would create. It lives in
// %LOCALAPPDATA%\Velmora\Tolvane\Backups as "<yyyy-mm-dd hh-mm-ss> <action>.reg"; an undone one
// is renamed "... <action> (undone).reg".

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/AppError.h"
#include "registry/KeyVisit.h"
#include "registry/RegistryFile.h"

// A backup that could not be written; the action must not start.
class BackupError : public AppError {
  public:
    using AppError::AppError;
};

using VisitList = std::vector<const KeyVisit*>;

// The statements that put back what the visits' operations (those that run now) are about to
// change, read in the registry view the visits use.
std::vector<RegKeyStatement> RecordBefore(const VisitList& visits);

// %LOCALAPPDATA%\Velmora\Tolvane\Backups, without a trailing backslash; empty when Windows
// names no local application data folder.
std::wstring BackupFolder();

// Records the visits' keys and writes the backup completely to disk, flushed, before it
// returns its path. Throws BackupError saying why when it cannot.
std::wstring WriteBackup(const std::wstring& action, const VisitList& visits);

struct BackupFile {
    std::wstring path;
    std::wstring action;  // "Fix Entire Restrictions"
    std::wstring time;    // "2026-12-13 10:42:07"
    int sequence = 1;     // 2 and up for a later backup of the same second
    bool undone = false;
};

// The backups in the folder, newest first; files named otherwise are not backups.
std::vector<BackupFile> ListBackups(const std::wstring& folder);
// The newest backup that has not been undone.
std::optional<BackupFile> NewestBackupToUndo(const std::wstring& folder);

// Puts the registry back as the backup says, through the program's registry object, touching
// only places that the given visits change (a key that would be removed only when it holds
// nothing but what they write). Returns one line for each thing that could not be put back;
// throws RegistryFileError when the file cannot be read.
std::vector<std::wstring> RestoreBackup(const std::wstring& path, const VisitList& places);

// Renames the backup "... (undone).reg"; false when it could not.
bool MarkUndone(const BackupFile& backup);
