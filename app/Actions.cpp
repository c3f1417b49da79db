/*
 * Runs the repair and the autorun cleanup, undoes backups, and turns what each action did into a
 * record for the log. A repair runs between two checks, and the difference between them says what
 * changed. An undo goes from UndoBackup through PutBackAll, which restores the registry within the
 * places PlacesOfBackup allows, then the quarantined files, and last UndoRecord tells the result.
 * Outcome structs carry the results to the record builders, which choose the wording.
 * ProbeEnvironment has to come before a repair, since it passes the UAC flag to the repair
 * options.
 */
#include "app/Actions.h"

#include <algorithm>
#include <memory>

#include "base/AppError.h"
#include "base/SystemError.h"
#include "drives/Drives.h"
#include "drives/UsbVaccine.h"
#include "probe/WindowsVersion.h"
#include "registry/FixCatalogue.h"

// The list holds the addresses of the catalogue's own visits, so it must not outlive them.
// Duplicates are not removed: a visit that two routines share would appear twice.
VisitList VisitsOfAllActions() {
    VisitList visits;
    for (const FixRoutine& routine : FixRoutines()) {
        for (const KeyVisit& visit : *routine.visits) {
            visits.push_back(&visit);
        }
    }
    visits.push_back(&VaccineVisit());
    return visits;
}

// Names are compared exactly, case included. A name not matched here gives an empty list, which
// leaves an undo no registry place to write to. That includes kHijackAction, whose places depend
// on the backup's content and are worked out in PlacesOfBackup.
VisitList VisitsOfAction(const std::wstring& action) {
    VisitList visits;
    if (action == kRepairAction) {
        for (const FixRoutine& routine : FixRoutines()) {
            for (const KeyVisit& visit : *routine.visits) {
                visits.push_back(&visit);
            }
        }
    } else if (action == kVaccineAction) {
        visits.push_back(&VaccineVisit());
    }
    return visits;
}

PlacesToUndo PlacesOfBackup(const std::wstring& action, const OpenedBackup& opened) {
    PlacesToUndo places;
    if (action == kHijackAction) {
        // The visits are stored in places before List is called, because the list points into
        // them. A list taken from the temporary would point at nothing once the statement ends.
        places.hijacks = HijackUndoPlaces(opened.Document());
        places.visits = places.hijacks.List();
        places.userHijacks = UserHijackUndoPlaces();
        places.profileVisits = places.userHijacks.List();
    } else {
        places.visits = VisitsOfAction(action);
        // Here a profile's hive has the same places as the main restore; PutBackAll pairs this
        // list with each hive it opens.
        places.profileVisits = places.visits;
    }
    return places;
}

std::vector<std::wstring> ProfilesInBackup(const RegDocument& document) {
    std::vector<std::wstring> sids;
    for (const RegKeyStatement& key : document.keys) {
        if (key.hive != HKEY_USERS) {
            continue;
        }
        // The SID is the path up to the first backslash: "S-1-5-21-7\Software\X" gives
        // "S-1-5-21-7". A path without a backslash is taken whole, since find then returns npos.
        const std::wstring sid = key.path.substr(0, key.path.find(L'\\'));
        // Registry key names ignore case, so two spellings of a SID are one profile. The first
        // spelling met is the one kept.
        if (std::none_of(sids.begin(), sids.end(),
                         [&](const std::wstring& seen) { return _wcsicmp(seen.c_str(), sid.c_str()) == 0; })) {
            sids.push_back(sid);
        }
    }
    return sids;
}

// Works in a fixed order: open the hives, restore the registry, unload the hives, then put the
// files back. A failure in one part does not stop the next; it adds a line to the returned list,
// which is empty when everything came back.
std::vector<std::wstring> PutBackAll(const OpenedBackup& backup, const std::wstring& action,
                                     std::vector<QuarantineEntry>& files, std::vector<ProfilePutBack>* profiles) {
    const PlacesToUndo places = PlacesOfBackup(action, backup);
    // Each profile the backup names gets its hive opened as the repair opened it, and only from
    // a file trusted for other users' settings: nothing else may make this run load a hive.
    std::vector<ProfilePutBack> opened;
    // Runs in step with opened: slot i of both belongs to sids[i], and a null pointer marks a
    // profile whose hive was not tried. The loop after the restore relies on this, so each pass
    // must push to both.
    std::vector<std::unique_ptr<ProfileHive>> hives;
    std::vector<HiveVisits> sets;
    const std::vector<std::wstring> sids = ProfilesInBackup(backup.Document());
    const std::wstring refusal = MachineWideRefusal(backup.Facts());
    std::wstring error;
    // The profiles are listed just when the backup names some and is not refused. A failed listing
    // gives an empty list and leaves its reason in error, so each SID then gets that reason below.
    const std::vector<UserProfile> listed = sids.empty() || !refusal.empty()
                                                ? std::vector<UserProfile>{}
                                                : ListUserProfiles(error).value_or(std::vector<UserProfile>{});
    for (const std::wstring& sid : sids) {
        auto found = std::find_if(listed.begin(), listed.end(), [&](const UserProfile& profile) {
            return _wcsicmp(profile.sid.c_str(), sid.c_str()) == 0;
        });
        if (!refusal.empty() || found == listed.end()) {
            // The refusal comes first, then a failed listing, and last the missing profile. With
            // another order, a failed listing would be reported as a SID this PC does not have.
            const std::wstring why = !refusal.empty() ? refusal
                                     : !error.empty() ? L"the user profiles could not be listed: " + error
                                                      : L"no user profile of this PC has that SID";
            opened.push_back({UserProfile{sid, L"", AccountNameOf(sid)}, L"not opened", why});
            hives.push_back(nullptr);
            continue;
        }
        hives.push_back(std::make_unique<ProfileHive>(*found));
        const ProfileHive& hive = *hives.back();
        opened.push_back({*found,
                          !hive.Opened()    ? L"not opened"
                          : hive.FromFile() ? L"file"
                                            : L"loaded",
                          hive.Failure()});
        // A hive that failed to open stays in hives, so that its failure is reported below, but it
        // gets no set and so takes no part in the restore.
        if (hive.Opened()) {
            sets.push_back({hive.Hive(), places.profileVisits});
        }
    }
    // Must run while the hives are open: each set refers to a hive that the loop below unloads.
    std::vector<std::wstring> failures = backup.Restore(places.visits, sets, L"\"" + action + L"\"");
    for (size_t index = 0; index < hives.size(); ++index) {
        if (!hives[index]) {
            continue;  // its items are listed as not put back, with the reason
        }
        if (!opened[index].failure.empty()) {
            failures.push_back(ProfileHiveName(opened[index].profile.sid) + L": not put back, " +
                               opened[index].failure);
        }
        // Called explicitly, since its text is needed for the result. A hive that stays loaded
        // replaces an earlier failure in the profile's entry, while the returned list keeps both
        // lines.
        const std::wstring stays = hives[index]->Unload();
        if (!stays.empty()) {
            opened[index].failure = stays;
            failures.push_back(stays);
        }
    }
    if (profiles) {
        *profiles = std::move(opened);
    }
    // Filled even when the registry part had failures. The caller needs the list afterwards to
    // remove the copies.
    files = QuarantineManifest(backup);
    if (!files.empty()) {
        std::vector<std::wstring> notPutBack = PutBackFiles(files, FileUndoRefusal(backup, files));
        failures.insert(failures.end(), notPutBack.begin(), notPutBack.end());
    }
    return failures;
}

void ProbeEnvironment() {
    // The probe sets UacOn, so it has to run before the next line reads it.
    WindowsDescription = DetectWindowsVersion();
    SetRepairOptions({.uacOn = UacOn});
}

namespace {

// "HKEY_...\Key, value \"Name\": dword:00000001 -> dword:00000000".
std::wstring ChangeText(const PendingChange& change) {
    return change.item + L": " + change.current + L" -> " + change.after;
}

// The backup's lines: the file or why there is none, and what it could not hold.
void AddBackup(ActionRecord& record, const ActionBackup& backup) {
    if (!backup.written) {
        record.Add(L"no backup", backup.error);
        // record.backup stays empty here, so LogFolder looks for a folder itself.
        return;
    }
    // LogFolder reads this path to put the log beside the backup; the item line below is what the
    // reader of the log sees.
    record.backup = backup.written->path;
    record.Add(L"backup", backup.written->path);
    for (const ActionFailure& item : backup.written->notBackedUp) {
        record.Add(L"not backed up", item.item + L": " + item.reason);
    }
}

}  // namespace

const wchar_t* RoutineOutcome::Status() const {
    // The order decides: a skipped routine is "skipped" whatever its lists hold, and one change
    // left over outweighs those made. Two changed and one not changed gives "failed".
    return skipped ? L"skipped" : !notChanged.empty() ? L"failed" : changed.empty() ? L"clean" : L"changed";
}

// Looks at what is left, not at the skipped flag: a skipped routine with changes still pending
// makes this false. With no routines at all, failures and stopped alone decide.
bool RepairOutcome::Succeeded() const {
    return failures.empty() && stopped.empty() &&
           std::all_of(routines.begin(), routines.end(),
                       [](const RoutineOutcome& routine) { return routine.notChanged.empty(); });
}

// Judges the run by the state it leaves and not by what it reports. Just an AppError from run is
// caught; an exception from either check, or of another type, goes on to the caller.
RepairOutcome RunBetweenChecks(const std::function<std::vector<RoutineCheck>()>& check,
                               const std::function<std::vector<ActionFailure>()>& run) {
    RepairOutcome outcome;
    const std::vector<RoutineCheck> before = check();
    try {
        outcome.failures = run();
    } catch (const AppError& error) {
        outcome.stopped = error.Message();
        // The exception means that run returned no list, so the failures are fetched separately.
        outcome.failures = TakeFixFailures();
    }
    // Also done after a stopped run, so that the changes made before the stop are still reported.
    const std::vector<RoutineCheck> after = check();
    // Routines are paired by position, so check must give them in the same order both times. If
    // the lengths differ, the surplus is left out.
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        // notChanged takes the whole second list, including a change that was not there before.
        // With A and B before, and B and C after, changed is A and notChanged is B and C.
        RoutineOutcome routine{before[i].name, before[i].description, before[i].skipped, {}, after[i].changes};
        for (const PendingChange& change : before[i].changes) {
            // Only the item is compared: a value that the run altered but that still needs a
            // change counts as not changed.
            const bool still = std::any_of(after[i].changes.begin(), after[i].changes.end(),
                                           [&](const PendingChange& left) { return left.item == change.item; });
            if (!still) {
                routine.changed.push_back(change);
            }
        }
        outcome.routines.push_back(std::move(routine));
    }
    return outcome;
}

RepairOutcome RunRepair(const RepairRunHooks& hooks) {
    // Capturing hooks by reference is fine because RunBetweenChecks calls the function before it
    // returns and does not store it.
    return RunBetweenChecks([] { return CheckRepairRoutines(); }, [&hooks] { return RunRepairSchedule(hooks); });
}

// Needs result to hold a value. A file counts as failed if a failure names its exact path, then as
// a removed link, and otherwise as quarantined. The reason is written just for a failure, so the
// caller should pass an empty string.
const wchar_t* CleanupOutcome::StatusOf(const AutorunFile& file, std::wstring& reason) const {
    const std::vector<ActionFailure>& failures = result->failures;
    auto failure = std::find_if(failures.begin(), failures.end(),
                                [&](const ActionFailure& failed) { return failed.item == file.path; });
    if (failure != failures.end()) {
        reason = failure->reason;
        return L"failed";
    }
    const std::vector<std::wstring>& links = result->linksRemoved;
    return std::find(links.begin(), links.end(), file.path) != links.end() ? L"a link, removed" : L"quarantined";
}

bool CleanupOutcome::Succeeded() const {
    // Both optionals must be set, but an empty list of found files is a success when nothing
    // failed.
    return found && result && result->failures.empty();
}

CleanupOutcome RunAutorunCleanup() {
    CleanupOutcome outcome;
    // Searched before the cleanup, since files it removes could no longer be found afterwards.
    outcome.found = FindAutorunFiles();
    outcome.result = CleanAutorunFiles();
    return outcome;
}

ActionRecord RepairRecord(const RepairOutcome& outcome, const ActionBackup& backup) {
    ActionRecord record{kRepairAction};
    AddBackup(record, backup);
    AddRepairLines(record, outcome);
    // A stop outranks the other results, and the lines added above still show what was done before
    // it.
    record.result = !outcome.stopped.empty() ? L"Stopped: " + outcome.stopped
                    : outcome.Succeeded()    ? kDoneText
                                             : kDoneWithErrorsText;
    return record;
}

void AddRepairLines(ActionRecord& record, const RepairOutcome& outcome) {
    for (const RoutineOutcome& routine : outcome.routines) {
        for (const PendingChange& change : routine.changed) {
            record.Add(L"changed", ChangeText(change));
        }
        for (const PendingChange& change : routine.notChanged) {
            record.Add(L"not changed", ChangeText(change));
        }
    }
    // Failures are not matched with the items above, so one item can appear both as "not changed"
    // and as "failed".
    for (const ActionFailure& failure : outcome.failures) {
        record.Add(L"failed", failure.item + L": " + failure.reason);
    }
}

ActionRecord CleanupRecord(const CleanupOutcome& outcome) {
    ActionRecord record{kCleanupAction};
    if (!outcome.found || !outcome.result) {
        record.Add(L"failed", L"drives: " + DriveListUnreadable());
        record.result = kDoneWithErrorsText;
        return record;
    }
    if (outcome.result->backup) {
        record.backup = *outcome.result->backup;
        record.Add(L"backup", *outcome.result->backup);
    }
    // StatusOf calls a file quarantined when no failure or link names it, so it must not be asked
    // about a cleanup that did not start.
    if (outcome.result->attribRedirected) {
        record.Add(L"not started", *outcome.result->attribRedirected);
    } else {
        for (const AutorunFile& file : *outcome.found) {
            std::wstring reason;
            const std::wstring status = outcome.StatusOf(file, reason);
            std::wstring copy;
            for (const QuarantineEntry& kept : outcome.result->quarantined) {
                if (kept.path == file.path) {
                    copy = L" as " + kept.copy;
                }
            }
            // status is a wstring, so these comparisons look at the text and not at pointers. The
            // words must match those of StatusOf exactly, as anything else falls through to "link
            // removed". A failed file gives a line like "not deleted: E:\autorun.inf: reason".
            record.Add(status == L"failed"        ? L"not deleted"
                       : status == L"quarantined" ? L"quarantined"
                                                  : L"link removed",
                       file.path + (reason.empty() ? copy : L": " + reason));
        }
        for (const ActionFailure& failure : outcome.result->failures) {
            // Failures of found files already have their line above; this adds those that name
            // something else.
            const bool listed = std::any_of(outcome.found->begin(), outcome.found->end(),
                                            [&](const AutorunFile& file) { return file.path == failure.item; });
            if (!listed) {
                record.Add(L"failed", failure.item + L": " + failure.reason);
            }
        }
    }
    record.result = outcome.Succeeded() ? kDoneText : kDoneWithErrorsText;
    return record;
}

ActionRecord VaccineRecord(const std::wstring& status, const std::optional<ActionFailure>& failure,
                           const ActionBackup& backup) {
    ActionRecord record{kVaccineAction};
    AddBackup(record, backup);
    const std::wstring key = KeyDisplayPath(VaccineVisit());
    // A status other than these two adds no line of its own. The result depends on failure alone,
    // so a missing backup shows as an item but does not make it an error.
    if (status == L"set") {
        record.Add(L"changed", key + L": set to @SYS:DoesNotExist");
    } else if (status == L"already set") {
        record.Add(L"unchanged", key + L": already set");
    }
    if (failure) {
        record.Add(L"failed", failure->item + L": " + failure->reason);
    }
    record.result = failure ? kDoneWithErrorsText : kDoneText;
    return record;
}

ActionRecord HijackRecord(const std::vector<Hijack>& hijacks, const std::vector<ActionFailure>& failures,
                          const ActionBackup& backup) {
    ActionRecord record{kHijackAction};
    AddBackup(record, backup);
    for (const Hijack& hijack : hijacks) {
        // A hijack counts as removed when no failure carries its Item text, so whoever fills
        // failures must use that same text. Otherwise the entry would be logged as both removed
        // and failed.
        auto failure = std::find_if(failures.begin(), failures.end(),
                                    [&](const ActionFailure& failed) { return failed.item == hijack.Item(); });
        if (failure == failures.end()) {
            record.Add(L"removed", hijack.Item() + L" (" + hijack.What() + L")");
        }
    }
    for (const ActionFailure& failure : failures) {
        record.Add(L"failed", failure.item + L": " + failure.reason);
    }
    record.result = failures.empty() ? kDoneText : kDoneWithErrorsText;
    return record;
}

// record.backup is left empty and the path goes into the items, so LogFolder does not take the
// undone backup's folder from this record.
ActionRecord UndoRecord(const BackupFile& backup, const std::vector<std::wstring>& notPutBack, bool marked) {
    ActionRecord record{kUndoAction};
    record.Add(L"backup undone", backup.path + L" (\"" + backup.action + L"\" of " + backup.time + L")");
    for (const std::wstring& item : notPutBack) {
        record.Add(L"not put back", item);
    }
    record.result =
        !notPutBack.empty() ? std::wstring(kDoneWithErrorsText) + L": the backup is kept"
        : marked            ? std::wstring(kDoneText) + L": everything was put back"
                 : std::wstring(kDoneWithErrorsText) + L": put back, but the backup could not be marked as undone";
    return record;
}

std::wstring UndoneChange(const BackupFile& backup) {
    return L"\"" + backup.action + L"\" of " + backup.time;
}

std::wstring UndoQuestion(const BackupFile& backup) {
    // Any action other than kAutorunAction is described as a registry change, so a new action that
    // moves files needs its own text here.
    const wchar_t* what = backup.action == kAutorunAction
                              ? L"The autorun.inf files it quarantined are put back on their drives."
                              : L"The registry values and keys it changed are put back as they were before it.";
    return L"Undo " + UndoneChange(backup) + L"?\r\n\r\n" + what + L"\r\n\r\nThe backup is in " + backup.folder + L".";
}

std::wstring UndoOutcome::Text() const {
    std::wstring text = heading;
    if (!notPutBack.empty()) {
        // Each item starts with its own line break, so this extra one leaves a blank line under
        // the heading.
        text += L"\r\n";
        for (const std::wstring& item : notPutBack) {
            text += L"\r\n" + item;
        }
    }
    if (!closing.empty()) {
        text += L"\r\n\r\n" + closing;
    }
    return text;
}

UndoOutcome UndoBackup(const BackupFile& backup, OpenedBackup& opened) {
    UndoOutcome outcome;
    std::vector<QuarantineEntry> files;
    outcome.notPutBack = PutBackAll(opened, backup.action, files, &outcome.profiles);
    // The backup is held open until its content is put back, and let go before MarkUndone renames
    // it.
    opened.Close();
    const std::wstring change = UndoneChange(backup);
    // This record stands if the undo is incomplete. Otherwise it is built again at the end, once
    // marked is known.
    outcome.record = UndoRecord(backup, outcome.notPutBack, false);
    if (!outcome.notPutBack.empty()) {
        outcome.heading = L"Not everything that " + change + L" changed could be put back. These were not:";
        outcome.closing = L"The backup is kept, so that Undo can be tried again.";
        return outcome;
    }
    outcome.heading = L"Everything that " + change + L" changed was put back as it was before.";
    outcome.marked = MarkUndone(backup);
    if (!outcome.marked) {
        // The error code must be read before another system call can replace it, so nothing should
        // come between MarkUndone and this.
        outcome.markError = SysErrorMessage(GetLastError());
        outcome.closing = L"The backup could not be marked as undone (" + outcome.markError +
                          L"), so the next Undo would take it again.";
    } else {
        // Every file is back: its copy has done its work.
        RemoveQuarantinedCopies(files);
    }
    outcome.record = UndoRecord(backup, {}, outcome.marked);
    return outcome;
}
