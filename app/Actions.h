#pragma once

// What the window and the command line share about the actions that change the registry.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ChangeLog.h"
#include "app/PcCheck.h"
#include "drives/Quarantine.h"
#include "registry/Backup.h"
#include "registry/Hijacks.h"
#include "registry/Profiles.h"
#include "registry/RepairRun.h"

// The actions' names, as their backups carry them.
inline constexpr wchar_t kRepairAction[] = L"Fix Entire Restrictions";
inline constexpr wchar_t kVaccineAction[] = L"Vaccinate For USB";
inline constexpr wchar_t kHijackAction[] = L"Remove Hijacks";
// The names of the actions without a backup, as the log shows them.
inline constexpr wchar_t kCleanupAction[] = L"Fix Situation (autorun cleanup)";
inline constexpr wchar_t kUndoAction[] = L"Undo";
inline constexpr wchar_t kRestoreAction[] = L"Restore Hidden Files";

inline constexpr wchar_t kDoneText[] = L"Done Successfully";
inline constexpr wchar_t kDoneWithErrorsText[] = L"Done With Errors";

// An action's backup: the file written, or why none could be.
struct ActionBackup {
    std::optional<WrittenBackup> written;
    std::wstring error;
};

// What "Fix Entire Restrictions" did: for each routine the changes found before the run that are
// gone after it, and those still there; what failed; the error that ended the run early.
struct RoutineOutcome {
    std::wstring name;
    std::wstring description;  // what the user notices, as the check's
    bool skipped = false;
    std::vector<PendingChange> changed;
    std::vector<PendingChange> notChanged;
    const wchar_t* Status() const;  // "skipped", "failed", "clean" or "changed"
};
struct RepairOutcome {
    std::vector<RoutineOutcome> routines;
    std::vector<ActionFailure> failures;
    std::wstring stopped;
    bool Succeeded() const;
};
// Runs a repair between two reads of what it would change: a routine's change found before and
// gone after is changed, one still there after is not.
RepairOutcome RunBetweenChecks(const std::function<std::vector<RoutineCheck>()>& check,
                               const std::function<std::vector<ActionFailure>()>& run);
// The repair schedule between two checks of the whole catalogue.
RepairOutcome RunRepair(const RepairRunHooks& hooks);

// What the autorun cleanup found before it ran, and what it did; no value when there was no
// drive list.
struct CleanupOutcome {
    std::optional<std::vector<AutorunFile>> found;
    std::optional<AutorunCleanupResult> result;
    // "deleted", "a link, removed" or "failed", with the failure's reason.
    const wchar_t* StatusOf(const AutorunFile& file, std::wstring& reason) const;
    bool Succeeded() const;
};
CleanupOutcome RunAutorunCleanup();

// The log's record of each action, the same from the window and the command line.
ActionRecord RepairRecord(const RepairOutcome& outcome, const ActionBackup& backup);
// The repair's items and failures, for a record that holds more than one run (/all-users).
void AddRepairLines(ActionRecord& record, const RepairOutcome& outcome);
ActionRecord CleanupRecord(const CleanupOutcome& outcome);
// status: "set", "already set" or "failed".
ActionRecord VaccineRecord(const std::wstring& status, const std::optional<ActionFailure>& failure,
                           const ActionBackup& backup);
// Each entry removed, or not with its reason.
ActionRecord HijackRecord(const std::vector<Hijack>& hijacks, const std::vector<ActionFailure>& failures,
                          const ActionBackup& backup);
// undone: everything came back; marked: the backup was renamed "(undone)".
ActionRecord UndoRecord(const BackupFile& backup, const std::vector<std::wstring>& notPutBack, bool marked);

// Every visit an action can make, whatever UacOn: the places an undo may put back.
VisitList VisitsOfAllActions();
// Every visit the named action can make, whatever UacOn: the places an undo of its backup may
// put back. Nothing for a name that is no action's.
VisitList VisitsOfAction(const std::wstring& action);

// The places an undo of the opened backup may put back: its action's visits, and for a removal
// of hijacks the hijacking values of the keys the file names. The visits point into hijacks.
struct PlacesToUndo {
    HijackVisits hijacks;
    VisitList visits;
    HijackVisits userHijacks;  // a hijack removal's places in each profile's hive
    VisitList profileVisits;   // the places in each profile's hive the backup names
};
PlacesToUndo PlacesOfBackup(const std::wstring& action, const OpenedBackup& opened);

// A profile whose settings an undo put back (a backup of /repair /all-users holds them under
// HKEY_USERS\<SID>): its hive opened in place or loaded from its file for the undo, or why not.
struct ProfilePutBack {
    UserProfile profile;
    std::wstring hive;     // "loaded", "file" or "not opened"
    std::wstring failure;  // why its hive could not be opened or stays loaded; empty when none
};

// The SIDs of the profiles whose settings the backup holds, in the file's order.
std::vector<std::wstring> ProfilesInBackup(const RegDocument& document);

// Puts back what the backup of the action holds: its registry places, each profile's settings in
// its own hive (loaded for the undo and unloaded after, whatever happens), and the files it
// quarantined; one line for each item not put back. `files` gets the backup's quarantined files,
// `profiles` (when given) each profile's hive.
std::vector<std::wstring> PutBackAll(const OpenedBackup& backup, const std::wstring& action,
                                     std::vector<QuarantineEntry>& files,
                                     std::vector<ProfilePutBack>* profiles = nullptr);

// Undo of the newest change, the same from the window and the command line: NewestBackupToUndo
// finds the backup, OpenedBackup holds it from before anything is said about it, and UndoBackup
// puts it back. The texts are the window's paragraphs and the command line's lines alike.
inline constexpr wchar_t kNothingToUndoText[] = L"There is no change to undo.";
struct UndoOutcome {
    std::vector<std::wstring> notPutBack;  // one line each, with the reason
    bool marked = false;                   // renamed "(undone)", so that the next Undo takes the one before
    std::wstring markError;                // why it could not be
    ActionRecord record;
    std::vector<ProfilePutBack> profiles;  // the profiles whose settings it put back in their hives
    std::wstring heading;                  // everything put back, or not, and then the items that were not
    std::wstring closing;                  // what becomes of the backup when it is not done with; empty when it is
    bool Succeeded() const { return notPutBack.empty() && marked; }
    // The heading, the items and the closing as one text, paragraphs apart.
    std::wstring Text() const;
};
// The change a backup undoes: "\"Fix Entire Restrictions\" of 2026-12-14 10:00:00".
std::wstring UndoneChange(const BackupFile& backup);
// The window's question before it undoes the backup.
std::wstring UndoQuestion(const BackupFile& backup);
// Puts back what the opened backup holds, lets the file go, marks it undone when everything came
// back and then removes the copies of the files it put back.
UndoOutcome UndoBackup(const BackupFile& backup, OpenedBackup& opened);

// Runs the environment probe, which sets WindowsDescription and UacOn, and hands the flag down to
// the repairs, which know nothing of the probe. The window and the command line start with it.
void ProbeEnvironment();
