#pragma once

// Backups of what an action is about to change, and their undo. A backup is a registry file
// (registry/RegistryFile.h) that puts back every value and key the action's visits touch as it
// was before: the value or "=-" for one that did not exist, "[-KEY]" and the whole subtree for a
// key the action deletes, "[-KEY]" for a key the action would create. What could not be recorded
// is a comment line naming it. The last line is a comment holding a CRC-32 of the lines above it;
// a file without it, or whose sum differs, is damaged and put back not at all.
//
// Where backups go: a run that can write machine-wide keys keeps them in
// %ProgramData%\Velmora\Tolvane\Backups (XP: All Users\Application Data\...), each level owned by
// Administrators with a protected DACL (SYSTEM and Administrators full control, Users read), a
// run that cannot in %LOCALAPPDATA%\Velmora\Tolvane\Backups. When that folder cannot be written
// the backup goes to %SystemRoot%\Temp\Velmora Tolvane Backups (secured the same way) or
// %TEMP%\Velmora Tolvane Backups. A backup is named "<yyyy-mm-dd hh-mm-ss> <action>.reg"; an
// undone one is renamed "... <action> (undone).reg".
//
// What undo trusts: machine-wide items only from a file in a secured machine-wide folder, owned
// by Administrators or SYSTEM, writable by no one else, not a link, and held open without write
// sharing from the question to the last item. Per-user items come from any backup folder: the
// user could write them directly. Only the places of the action the file names are put back.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ActionFailure.h"
#include "base/AppError.h"
#include "base/UniqueHandle.h"
#include "registry/KeyVisit.h"
#include "registry/RegistryFile.h"

// A backup that could not be written to any of its places.
class BackupError : public AppError {
  public:
    using AppError::AppError;
};

using VisitList = std::vector<const KeyVisit*>;

enum class BackupScope { PerUser, MachineWide };

// A backups folder: a base folder that exists, and the levels below it that the program makes.
struct BackupPlace {
    BackupScope scope = BackupScope::PerUser;
    std::wstring base;                 // "C:\ProgramData"
    std::vector<std::wstring> levels;  // {"Velmora", "Tolvane", "Backups"}

    std::wstring Folder() const;  // without a trailing backslash; empty when base is
};

// Whether this run can write machine-wide keys (elevated, or an administrator on XP).
bool CanWriteMachineWide();
// The scope of this run's backups.
BackupScope RunScope();

// A scope's places, the usual one first, then the second one.
std::vector<BackupPlace> BackupPlaces(BackupScope scope);
// Every place Undo looks in: this run's scope and the per-user one.
std::vector<BackupPlace> UndoPlaces();
// The usual folder of this run's backups, without a trailing backslash; empty when Windows names
// no such folder.
std::wstring BackupFolder();

struct WrittenBackup {
    std::wstring path;
    std::vector<ActionFailure> notBackedUp;  // each with the reason, "not backed up: ..."
};

// Records the visits' keys and writes the backup completely to disk, flushed, to the first of
// the places that can be written. Throws BackupError giving the reason when none can.
WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places);
// The same to this run's places.
WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits);
// The same with notes: comment lines after the heading that regedit skips and Tolvane reads back
// (OpenedBackup::Comments), one line each.
WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places,
                          const std::vector<std::wstring>& notes);

// Visits on one user's settings: the per-user ones go to `user` (HKEY_CURRENT_USER, or a
// profile's hive, whose items are named "HKEY_USERS\<SID>\..." wherever it is loaded for the run),
// the machine-wide ones to HKEY_LOCAL_MACHINE.
struct HiveVisits {
    UserHive user;
    VisitList visits;
};
// The same for several hives in one file, each set's visits on its own hive: a run for every
// user profile records the machine-wide half and each profile's per-user half in one backup.
WrittenBackup WriteBackupOfHives(const std::wstring& action, const std::vector<HiveVisits>& sets,
                                 const std::vector<BackupPlace>& places, const std::vector<std::wstring>& notes = {});

struct BackupFile {
    std::wstring path;
    std::wstring folder;
    std::wstring action;  // "Fix Entire Restrictions"
    std::wstring time;    // "2026-12-13 10:42:07"
    int sequence = 1;     // 2 and up for a later backup of the same second
    bool undone = false;
};

// The backups in the folder, newest first; files named otherwise are not backups. Never throws.
std::vector<BackupFile> ListBackups(const std::wstring& folder);
// The newest backup that has not been undone, in the folder or in all of Undo's places.
std::optional<BackupFile> NewestBackupToUndo(const std::wstring& folder);
std::optional<BackupFile> NewestBackupToUndo();

// What decides whether a backup file's machine-wide items may be put back.
enum class FileOwner { AdministratorsOrSystem, Other };
struct BackupFileFacts {
    bool inSecuredMachineFolder = false;  // in a machine-wide folder found secured before the file was opened
    bool reparsePoint = false;
    bool otherNames = false;  // hard links elsewhere
    FileOwner owner = FileOwner::Other;
    bool othersMayWrite = true;  // its DACL lets someone besides SYSTEM and Administrators change it
    bool heldWithoutWriteSharing = false;
};
// Empty when the file's machine-wide items may be put back; else why not ("in a file any user can write").
std::wstring MachineWideRefusal(const BackupFileFacts& facts);

// The state a machine-wide folder was found in by SecureFolder.
enum class FolderState { Secure, Reset, Refused };
// Makes the place's levels that are missing and gives each the owner Administrators and the
// protected DACL; refused, with the reason, when a level or a folder above it is a reparse point
// or not a folder, or the owner and DACL cannot be set. Reset when any level had to be changed.
FolderState SecureFolder(const BackupPlace& place, std::wstring& reason);
// Whether the place's machine-wide folder exists and was found secured as it is, before anything
// in it is trusted; it is reset when it was not.
bool FolderFoundSecure(const BackupPlace& place);

// A backup opened for undo: read once, checked whole, and held without write sharing until
// closed, so that it cannot change between the question and the last item put back.
class OpenedBackup {
  public:
    // Throws RegistryFileError when the file cannot be read or is damaged.
    explicit OpenedBackup(const std::wstring& path);
    const BackupFileFacts& Facts() const { return facts_; }
    // The file's keys and values as read, checked whole.
    const RegDocument& Document() const { return document_; }
    // The file's comment lines, checked with the rest of it.
    const std::vector<RegComment>& Comments() const { return document_.comments; }
    // Puts the registry back as the backup says, through the program's registry object,
    // touching only places that the given visits change (a key that would be removed only when it
    // holds nothing but what they write), machine-wide ones only from a trusted file. Returns one
    // line for each item not put back, with the reason; `changer` names who changes the places.
    std::vector<std::wstring> Restore(const VisitList& places, const std::wstring& changer = L"Tolvane") const;
    // The same, with the items under HKEY_USERS\<SID> put back in the profiles' hives given, each
    // within its own visits' places; such an item of a profile not given is not put back. Other
    // users' items, like machine-wide ones, come only from a trusted file.
    std::vector<std::wstring> Restore(const VisitList& places, const std::vector<HiveVisits>& profiles,
                                      const std::wstring& changer) const;
    // Lets the file go, so that it can be renamed.
    void Close() { file_.reset(); }

  protected:
    // What Windows shows of the file. Wine shows no owner or DACL of a file but one made from its
    // Unix mode; its tests set them as Windows shows them for the program's own backup.
    BackupFileFacts facts_;

  private:
    UniqueFileHandle file_;
    RegDocument document_;
};

// OpenedBackup(path).Restore(places).
std::vector<std::wstring> RestoreBackup(const std::wstring& path, const VisitList& places,
                                        const std::wstring& changer = L"Tolvane");

// The file's bytes for the text given: UTF-16LE, ending with the line that marks the end and
// carries the CRC-32 of the lines above it.
std::string EncodeBackupFile(std::wstring_view text);

// Renames the backup "... (undone).reg"; false when it could not.
bool MarkUndone(const BackupFile& backup);
