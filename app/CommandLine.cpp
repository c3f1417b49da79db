/*
 * Runs the program from a command line: it parses the switches, performs the chosen actions one
 * after another, prints what happens and gathers the same facts in a JSON report. A table of
 * switches drives the run, each row pointing to an option and, for an action, to the methods of
 * Run that back it up and carry it out. The backups all come first, because the steps later use
 * the hives, findings and backup results that the backup methods left in the members. A step that
 * fails does not keep the next ones from running, but a backup that cannot be written ends the run
 * unless /no-backup is given. With /all-users the work is split into a machine-wide half and a
 * half for each user profile, done in that profile's own hive.
 */
#include "app/CommandLine.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/Actions.h"
#include "app/CommandLineReport.h"
#include "app/PcCheck.h"
#include "app/SingleInstance.h"
#include "app/Version.h"
#include "base/Json.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "drives/AutorunCleanup.h"
#include "drives/Drives.h"
#include "drives/UsbVaccine.h"
#include "probe/WindowsVersion.h"
#include "registry/Backup.h"
#include "registry/FixCatalogue.h"
#include "registry/Hijacks.h"
#include "registry/Profiles.h"
#include "registry/RepairRun.h"

namespace cli {

namespace {

// True when the vaccine is not set or at least one routine lists a change. Check asks this only
// when something could not be checked, to choose its closing line.
bool RegistryOrVaccineWouldChange(const PcCheck& check) {
    return !check.vaccineSet || std::any_of(check.routines.begin(), check.routines.end(),
                                            [](const RoutineCheck& routine) { return !routine.changes.empty(); });
}

// The routine's name, which scripts may rely on, and what it means to the user.
std::wstring Named(const RoutineCheck& routine) {
    return routine.description.empty() ? routine.name : routine.name + L" (" + routine.description + L")";
}

std::wstring Named(const RoutineOutcome& routine) {
    return routine.description.empty() ? routine.name : routine.name + L" (" + routine.description + L")";
}

// "PC\alice (S-1-5-21-...)", or the SID alone for a profile whose account is gone.
std::wstring UserNamed(const UserProfile& profile) {
    return profile.user.empty() ? profile.sid + L" (no account of that SID)"
                                : profile.user + L" (" + profile.sid + L")";
}

// A profile's entry in the report, with its hive: "loaded", "file" or "not opened".
Json ProfileJson(const UserProfile& profile, const wchar_t* hive) {
    // A profile without an account gets null as its user, so a script can tell it from a named
    // one; the SID is there in both cases.
    return Json::Object()
        .Add(L"sid", profile.sid)
        .Add(L"user", profile.user.empty() ? Json() : Json(profile.user))
        .Add(L"profilePath", profile.profilePath)
        .Add(L"hive", hive);
}

// The indent is a plain pointer that is used only during the call, so a caller may pass the
// c_str() of a temporary string.
void PrintChanges(const Output& out, const std::vector<PendingChange>& changes, const wchar_t* indent = L"    ") {
    for (const PendingChange& change : changes) {
        out.Line(indent + change.item + L": " + change.current + L" -> " + change.after);
    }
}

}  // namespace

// The run of one command line: each step prints its lines and adds its part of the report.
class Run {
  public:
    // The options are kept by reference and must outlive the run. The program's name and versions
    // go in at once, so a report written after an early stop has them too.
    explicit Run(const Options& options) : options_(options), out_(options.quiet), report_(Json::Object()) {
        report_.Add(L"program", L"Tolvane").Add(L"reportVersion", kReportVersion).Add(L"version", kVersion);
    }

    // Returns the exit code. The order matters: first the check for another copy, then the facts
    // about the PC, then the backups, and only then the steps. An exception that no step catches
    // leaves this method and is handled by RunCommandLine.
    int Execute() {
        wchar_t exePath[MAX_PATH * 2];
        DWORD length = GetModuleFileNameW(nullptr, exePath, static_cast<DWORD>(std::size(exePath)));
        // The view takes its length from the call's result, so a failed call, which returns 0,
        // gives an empty name. It points into exePath and is valid only inside this method.
        const std::wstring_view exe(exePath, length);
        // The window's mutex: the two must never change the registry at the same time. Any
        // program can take the name first, so a copy counts only as a process of this very exe.
        SingleInstance guard(MutexName(exe));
        // Both conditions are needed: the taken name alone may belong to some other program. The
        // guard is a local of Execute and so lasts through the backups and the steps.
        if (guard.AnotherCopyRunning() && OtherCopyProcessRunning()) {
            out_.Line(L"Another copy of Tolvane is running. Nothing was done.");
            return Finish(kAnotherCopy);
        }

        ProbeEnvironment();
        report_.Add(L"windows", WindowsDescription).Add(L"uacOn", UacOn);
        out_.Line(L"Tolvane " + std::wstring(kVersion) + L" on " + WindowsDescription);
        // The last argument says whether /check, /repair, /remove-hijacks or /undo was given, the
        // same four switches that /all-users goes with. An empty result means there is nothing to
        // say.
        const std::wstring note =
            SystemAccountNote(RunningAsSystem(), options_.allUsers,
                              options_.check || options_.repair || options_.removeHijacks || options_.undo);
        if (!note.empty()) {
            out_.Line(L"Note: " + note);
            report_.Add(L"note", note);
        }

        // Every backup is on the disk before anything changes.
        std::vector<const Switch*> backups;
        for (const Switch& row : Switches()) {
            // The method pointer is tested before the flag is used, because a row such as /report
            // has no flag, and reading an option through a null member pointer is undefined.
            if (row.backUp && options_.*(row.flag)) {
                backups.push_back(&row);
            }
        }
        // Backups have an order of their own, apart from the table's. With /repair,
        // /remove-hijacks and /vaccinate together the backups go 1, 2, 3: repair, vaccine,
        // hijacks, while the steps run as repair, hijacks, vaccine.
        std::stable_sort(backups.begin(), backups.end(),
                         [](const Switch* a, const Switch* b) { return a->backupOrder < b->backupOrder; });
        for (const Switch* row : backups) {
            // The first backup method that returns false ends the run with kNoBackup. No step has
            // run by then, though backups written earlier in this loop stay on the disk.
            if (!(this->*(row->backUp))()) {
                return Finish(kNoBackup);
            }
        }

        bool failed = false;
        for (const Switch& row : Switches()) {
            if (row.run && options_.*(row.flag)) {
                // The step is called on the right of |=, which does not short-circuit, so a step
                // still runs after an earlier one failed. Steps run in the order of the table's
                // rows, whatever the order of the switches on the command line.
                failed |= !(this->*(row.run))();
            }
        }
        // A failure outranks /check's own code: when the check found changes and a later step
        // fails, the result is kSomethingFailed and not kWouldChange.
        return Finish(failed ? kSomethingFailed : code_);
    }

    // The actions' backups.
    bool BackUpRepair() {
        if (!options_.allUsers) {
            return Backup(kRepairAction, RepairRunVisits(), repairBackup_);
        }
        // Every user's hive is opened first, so that one backup holds the machine-wide half and
        // each profile's settings, under HKEY_USERS\<SID> as regedit finds them while it is loaded.
        OpenProfiles();
        std::vector<HiveVisits> sets{{UserHive{}, RepairRunVisits(RepairHalf::MachineWide)}};
        for (const std::unique_ptr<ProfileHive>& hive : hives_) {
            // A hive that did not open adds nothing to the backup, and RepairAllUsers skips the
            // same hive, so the repair touches no profile that was left out here.
            if (hive->Opened()) {
                sets.push_back({hive->Hive(), RepairRunVisits(RepairHalf::PerUser)});
            }
        }
        return Backup(kRepairAction, sets, BackupPlaces(BackupScope::MachineWide), repairBackup_);
    }
    bool BackUpVaccine() { return Backup(kVaccineAction, {&VaccineVisit()}, vaccineBackup_); }
    // Finds the hijacks and backs them up. The lists found here are kept in members and are the
    // ones the step removes later, so that an entry appearing in between is not removed without
    // being in the backup.
    bool BackUpHijacks() {
        if (!options_.allUsers) {
            hijacks_ = FindHijacks();
            hijackVisits_ = RemovalVisits(hijacks_);
            // With nothing found there is no backup and still success. hijackBackup_ then holds
            // neither a file nor an error, and the step must not print it as a backup that failed.
            return hijacks_.empty() || Backup(kHijackAction, hijackVisits_.List(), hijackBackup_);
        }
        // The machine's entries and each profile's, found in its hive, in one machine-wide backup.
        OpenProfiles();
        hijacks_ = FindMachineHijacks();
        bool found = !hijacks_.empty();
        // One list per hive, under the same index as in profiles_ and hives_. A hive that did not
        // open keeps its empty list, so the indexes still agree.
        profileHijacks_.assign(hives_.size(), {});
        std::vector<HijackVisits> removals;
        // Room for the machine's entries and one set per hive is reserved up front, so that no
        // push_back moves an element after its List() has been handed to sets. Without it the
        // vector could reallocate in the middle of the loop.
        removals.reserve(hives_.size() + 1);
        removals.push_back(RemovalVisits(hijacks_));
        std::vector<HiveVisits> sets{{UserHive{}, removals.back().List()}};
        for (size_t index = 0; index < hives_.size(); ++index) {
            if (hives_[index]->Opened()) {
                profileHijacks_[index] = FindUserHijacks(hives_[index]->Hive());
                found |= !profileHijacks_[index].empty();
                removals.push_back(RemovalVisits(profileHijacks_[index]));
                sets.push_back({hives_[index]->Hive(), removals.back().List()});
            }
        }
        // One entry anywhere, in the machine's list or a single profile's, is enough to need the
        // backup; with none at all the method succeeds without writing one.
        return !found || Backup(kHijackAction, sets, BackupPlaces(BackupScope::MachineWide), hijackBackup_);
    }

    // The actions' steps.
    bool CheckStep() {
        switch (Check()) {
            case CheckOutcome::kNothingToChange:
                break;
            case CheckOutcome::kWouldChange:
                code_ = kWouldChange;
                break;
            case CheckOutcome::kNotAllChecked:
                return false;
        }
        return true;
    }
    bool RepairStep() { return Step(L"repair", kRepairAction, &Run::Repair); }
    bool RemoveHijacksStep() { return Step(L"removeHijacks", kHijackAction, &Run::RemoveFoundHijacks); }
    bool CleanAutorunStep() { return Step(L"cleanAutorun", kCleanupAction, &Run::CleanAutorun); }
    bool VaccinateStep() { return Step(L"vaccinate", kVaccineAction, &Run::Vaccinate); }
    bool UndoStep() { return Step(L"undo", kUndoAction, &Run::Undo); }

  private:
    // The action's backup; without one the action runs only when /no-backup says so.
    bool Backup(const wchar_t* action, const VisitList& visits, ActionBackup& backup) {
        return Backup(action, {{UserHive{}, visits}}, BackupPlaces(RunScope()), backup);
    }
    // Returns whether the action may go on, which is not the same as whether a file was written.
    // On a BackupError with /no-backup it returns true, with backup.written empty and the reason
    // in backup.error; BackupLines and BackupJson tell the two cases apart by that.
    bool Backup(const wchar_t* action, const std::vector<HiveVisits>& sets, const std::vector<BackupPlace>& places,
                ActionBackup& backup) {
        try {
            backup.written = WriteBackupOfHives(action, sets, places);
            return true;
        } catch (const BackupError& error) {
            backup.error = error.Message();
            if (options_.noBackup) {
                return true;
            }
            const std::wstring text = L"No backup could be written (" + error.Message() +
                                      L"). Nothing was changed; /no-backup changes the registry without one.";
            out_.Line(std::wstring(action) + L": " + text);
            report_.Add(L"error", std::wstring(action) + L": " + text);
            const std::wstring name = action;
            // The action's step will not run, so its part of the report is written here. The keys
            // must match the names that the steps pass to Step, so that a script finds "repair" in
            // the same place whether or not the backup succeeded.
            report_.Add(name == kRepairAction   ? L"repair"
                        : name == kHijackAction ? L"removeHijacks"
                                                : L"vaccinate",
                        BackupJson(Json::Object(), backup).Add(L"succeeded", false));
            return false;
        }
    }

    // "backup": the file, or null and "backupError"; and what could not be backed up.
    static Json BackupJson(Json part, const ActionBackup& backup) {
        if (!backup.written) {
            return part.Add(L"backup", Json()).Add(L"backupError", backup.error);
        }
        part.Add(L"backup", backup.written->path);
        if (!backup.written->notBackedUp.empty()) {
            part.Add(L"notBackedUp", FailuresJson(backup.written->notBackedUp));
        }
        return part;
    }

    // The heading of an action with its backup, and what the backup could not hold.
    void BackupLines(const wchar_t* action, const ActionBackup& backup) {
        if (!backup.written) {
            out_.Line(std::wstring(action) + L" (no backup: " + backup.error + L"):");
            return;
        }
        out_.Line(std::wstring(action) + L" (backup: " + backup.written->path + L"):");
        for (const ActionFailure& item : backup.written->notBackedUp) {
            out_.Line(L"  Not backed up: " + item.item + L": " + item.reason);
        }
    }

    // An error that ends a step is one more failure of it; the next steps still run. What the
    // step did goes to the log here, also when it stopped; a step that changed nothing leaves
    // the record's action empty. A log that cannot be written is said, and fails nothing.
    bool Step(const wchar_t* name, const wchar_t* action, bool (Run::*step)(Json&, ActionRecord&)) {
        Json part = Json::Object();
        // The record starts with the action's name, so a step that throws before it has filled the
        // record is still logged under that name.
        ActionRecord record{action};
        bool succeeded = false;
        try {
            succeeded = (this->*step)(part, record);
        } catch (const AppError& error) {
            out_.Line(L"  Stopped: " + error.Message());
            part.Add(L"error", error.Message());
            record.result = L"Stopped: " + error.Message();
        }
        // The steps clear the action when there was nothing to do, and then no log entry is
        // written. A log that fails adds "notLogged" to the part but leaves succeeded as it is.
        if (!record.action.empty()) {
            const std::wstring notLogged = LogAction(record, RunFrom::CommandLine);
            if (!notLogged.empty()) {
                out_.Line(L"  " + notLogged);
                part.Add(L"notLogged", notLogged);
            }
        }
        report_.Add(name, std::move(part));
        return succeeded;
    }

    // Gathers the findings, prints them and builds the "check" part of the report. Its outcome
    // goes to CheckStep, which makes the exit code of it. With /all-users the PC's own findings
    // are cut down to the machine-wide ones, and CheckProfiles adds the rest.
    CheckOutcome Check() {
        out_.Line(L"Check (nothing is changed):");
        PcCheck check = CheckThisPc();
        if (options_.allUsers) {
            MachineHalfOnly(check.routines);
            // The running account's entries are no profile's: each profile's are listed under it.
            std::erase_if(check.hijacks, [](const Hijack& hijack) { return hijack.hive == Hive::HKCU; });
        }
        Json routines = Json::Array();
        for (const RoutineCheck& routine : check.routines) {
            // "skipped" is tested first, because a skipped routine with an empty list of changes
            // would otherwise be reported as clean.
            const wchar_t* status = routine.skipped ? L"skipped" : routine.changes.empty() ? L"clean" : L"would change";
            routines.Push(Json::Object()
                              .Add(L"name", routine.name)
                              .Add(L"description", routine.description)
                              .Add(L"status", status)
                              .Add(L"changes", ChangesJson(routine.changes)));
            if (!routine.changes.empty()) {
                out_.Line(L"  " + Named(routine) + L" would change " + CountOfChanges(routine.changes) + L":");
                PrintChanges(out_, routine.changes);
            } else if (routine.skipped) {
                out_.Line(L"  " + Named(routine) +
                          L" is not checked: the repair leaves it out while User Account Control is on.");
            }
        }
        Json drives = Json::Array();
        // No value means that the drives could not be listed, which differs from an empty list,
        // where they were listed and no file was found. The report keeps the difference in
        // "drivesListed", since "autorunFiles" is an empty array both times.
        if (!check.autorunFiles) {
            out_.Line(L"  " + check.drivesNotChecked);
        } else {
            for (const AutorunFile& file : *check.autorunFiles) {
                std::wstring words = AttributeWords(file.attributes);
                out_.Line(L"  " + file.path + L" would be quarantined" + (words.empty() ? L"" : L" (" + words + L")"));
                // The first three characters of the path are the drive's root: "E:\autorun.inf"
                // gives "E:\".
                drives.Push(Json::Object()
                                .Add(L"drive", file.path.substr(0, 3))
                                .Add(L"file", file.path)
                                .Add(L"attributes", AttributesJson(file.attributes)));
            }
        }
        out_.Line(std::wstring(L"  USB Infection Prevention is ") + (check.vaccineSet ? L"set" : L"not set"));
        if (!check.hijacks.empty()) {
            out_.Line(L"  Programs started in place of others:");
            HijackLines(check.hijacks, L"    ");
        }
        bool nothing = check.NothingToChange();
        CheckOutcome outcome = OutcomeOf(check);
        Json profiles;
        if (options_.allUsers) {
            bool profilesWouldChange = false;
            bool profilesFailed = false;
            profiles = CheckProfiles(profilesWouldChange, profilesFailed);
            // "nothingToChange" stays true only when the machine-wide findings, the profiles'
            // findings and the opening of the profiles all leave nothing to report. One hive that
            // could not be opened is enough to make it false.
            nothing = nothing && !profilesWouldChange && !profilesFailed;
            // A failure wins over a change. If the machine has nothing to change and one profile
            // does, the outcome rises to kWouldChange; if a profile also failed, it is
            // kNotAllChecked. An outcome of kNotAllChecked from the PC's own check is never
            // lowered.
            if (profilesFailed) {
                outcome = CheckOutcome::kNotAllChecked;
            } else if (profilesWouldChange && outcome == CheckOutcome::kNothingToChange) {
                outcome = CheckOutcome::kWouldChange;
            }
        }
        out_.Line(outcome == CheckOutcome::kNothingToChange ? L"Nothing to change"
                  : outcome == CheckOutcome::kNotAllChecked && !RegistryOrVaccineWouldChange(check)
                      ? L"Nothing else to change"
                      : L"Some fixes reset settings that malware is not the only one to set (the time format, for "
                        L"instance): \"would change\" does not mean \"infected\".");
        Json checkPart = Json::Object();
        if (options_.allUsers) {
            checkPart.Add(L"profiles", std::move(profiles));
        }
        report_.Add(L"check", checkPart.Add(L"nothingToChange", nothing)
                                  .Add(L"routines", std::move(routines))
                                  .Add(L"drivesListed", check.autorunFiles.has_value())
                                  .Add(L"drivesNotChecked", check.drivesNotChecked)
                                  .Add(L"autorunFiles", std::move(drives))
                                  .Add(L"vaccineSet", check.vaccineSet)
                                  .Add(L"hijacks", HijacksJson(check.hijacks)));
        return outcome;
    }

    // The running account's repair; /all-users takes its own way. The backup is already written,
    // and only its result is printed and reported here, ahead of the changes.
    bool Repair(Json& part, ActionRecord& record) {
        if (options_.allUsers) {
            return RepairAllUsers(part, record);
        }
        BackupLines(kRepairAction, repairBackup_);
        part = BackupJson(std::move(part), repairBackup_);
        // The run takes two callbacks with a number each; here both do nothing, as the lines are
        // printed from the outcome once the run is over.
        const RepairOutcome outcome = RunRepair(RepairRunHooks{[](int) {}, [](int) {}});
        record = RepairRecord(outcome, repairBackup_);
        const bool succeeded = RepairLines(outcome, L"  ", part);
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"succeeded", succeeded);
        return succeeded;
    }

    // Each routine of a repair run with what it changed and what is left, its failures and the
    // error that stopped it; false when anything is left or failed.
    bool RepairLines(const RepairOutcome& outcome, const std::wstring& indent, Json& part) {
        // The report lists each routine of the outcome, while the console shows only those that
        // changed something or could not. A routine with both gets two headings, one for each
        // list.
        Json routines = Json::Array();
        for (const RoutineOutcome& routine : outcome.routines) {
            routines.Push(Json::Object()
                              .Add(L"name", routine.name)
                              .Add(L"description", routine.description)
                              .Add(L"status", routine.Status())
                              .Add(L"changed", ChangesJson(routine.changed))
                              .Add(L"notChanged", ChangesJson(routine.notChanged)));
            if (!routine.changed.empty()) {
                out_.Line(indent + Named(routine) + L" changed " + CountOfChanges(routine.changed) + L":");
                PrintChanges(out_, routine.changed, (indent + L"  ").c_str());
            }
            if (!routine.notChanged.empty()) {
                out_.Line(indent + Named(routine) + L" could not change " + CountOfChanges(routine.notChanged) + L":");
                PrintChanges(out_, routine.notChanged, (indent + L"  ").c_str());
            }
        }
        for (const ActionFailure& failure : outcome.failures) {
            out_.Line(indent + L"Not changed: " + failure.item + L": " + failure.reason);
        }
        part.Add(L"routines", std::move(routines)).Add(L"failures", FailuresJson(outcome.failures));
        // This error was caught inside the repair run and arrives as text. It goes under "error",
        // the key that Step uses for an error that reaches it as an exception, so a script has one
        // place to look.
        if (!outcome.stopped.empty()) {
            out_.Line(indent + L"Stopped: " + outcome.stopped);
            part.Add(L"error", outcome.stopped);
        }
        return outcome.Succeeded();
    }

    void HijackLines(const std::vector<Hijack>& hijacks, const std::wstring& indent) {
        for (const Hijack& hijack : hijacks) {
            out_.Line(indent + HijackLine(hijack));
            // The command as written is shown only when it says more than the program's name: it
            // is left out when it is empty or equal to the program.
            if (!hijack.command.empty() && hijack.command != hijack.program) {
                out_.Line(indent + L"  as written: " + hijack.command);
            }
        }
    }

    // Removes the entries, one line each; their part of the report; false when one stays.
    bool RemoveAndSay(const std::vector<Hijack>& hijacks, const std::wstring& indent, Json& part,
                      std::vector<ActionFailure>& failures) {
        // The caller's vector is overwritten, not added to, so a caller with several lists has to
        // copy the failures out after each call. An entry counts as removed when no failure
        // carries its Item().
        failures = RemoveHijacks(hijacks);
        for (const Hijack& hijack : hijacks) {
            auto failure = std::find_if(failures.begin(), failures.end(),
                                        [&](const ActionFailure& failed) { return failed.item == hijack.Item(); });
            if (failure == failures.end()) {
                out_.Line(indent + L"Removed " + hijack.Item() + L" (" + hijack.What() + L")");
            } else {
                out_.Line(indent + L"Not removed: " + hijack.Item() + L": " + failure->reason);
            }
        }
        part.Add(L"hijacks", HijacksJson(hijacks, &failures)).Add(L"failures", FailuresJson(failures));
        return failures.empty();
    }

    // Works on the lists that BackUpHijacks stored and does not search again. An empty list is a
    // success, and its report part has the same keys as a removal, with "backup" null and empty
    // arrays, so scripts need no special case.
    bool RemoveFoundHijacks(Json& part, ActionRecord& record) {
        if (options_.allUsers) {
            return RemoveHijacksAllUsers(part, record);
        }
        if (hijacks_.empty()) {
            out_.Line(L"Remove hijacks:");
            out_.Line(L"  No program is started in place of another.");
            part.Add(L"backup", Json()).Add(L"hijacks", Json::Array()).Add(L"failures", Json::Array());
            part.Add(L"succeeded", true);
            record.action.clear();  // nothing changed, nothing to log
            return true;
        }
        BackupLines(kHijackAction, hijackBackup_);
        part = BackupJson(std::move(part), hijackBackup_);
        std::vector<ActionFailure> failures;
        const bool succeeded = RemoveAndSay(hijacks_, L"  ", part, failures);
        record = HijackRecord(hijacks_, failures, hijackBackup_);
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"succeeded", succeeded);
        return succeeded;
    }

    // The machine's entries once, then each profile's in its own hive; the log's record holds them all.
    bool RemoveHijacksAllUsers(Json& part, ActionRecord& record) {
        const bool found =
            !hijacks_.empty() || std::any_of(profileHijacks_.begin(), profileHijacks_.end(),
                                             [](const std::vector<Hijack>& hijacks) { return !hijacks.empty(); });
        // With nothing found, BackUpHijacks wrote no backup and has no error either. BackupLines
        // would then print "no backup" with an empty reason, so a plain heading and a null are
        // given instead.
        if (found) {
            BackupLines(kHijackAction, hijackBackup_);
            part = BackupJson(std::move(part), hijackBackup_);
        } else {
            out_.Line(L"Remove hijacks:");
            part.Add(L"backup", Json());
        }
        // The machine's entries start the list, and each profile's are added after its removal,
        // because the log gets one entry for the whole action while the report keeps the profiles
        // apart.
        std::vector<Hijack> all = hijacks_;
        std::vector<ActionFailure> allFailures;
        std::vector<ActionFailure> failures;
        out_.Line(L"  The machine-wide entries:");
        if (hijacks_.empty()) {
            out_.Line(L"    No program is started in place of another.");
        }
        bool succeeded = RemoveAndSay(hijacks_, L"    ", part, failures);
        allFailures.insert(allFailures.end(), failures.begin(), failures.end());
        out_.Line(L"  Every user's settings (/all-users):");
        bool failed = false;
        bool openFailed = false;
        Json list = Json::Array();
        SayProfiles(profiles_, failed);
        // profiles_, hives_ and profileHijacks_ share their indexes. All three were filled before
        // any backup was written, so this loop opens nothing and searches nothing.
        for (size_t index = 0; index < profiles_.size(); ++index) {
            const UserProfile& profile = profiles_[index];
            ProfileHive& hive = *hives_[index];
            Json entry = ProfileStart(profile, hive);
            if (!hive.Opened()) {
                allFailures.push_back({ProfileHiveName(profile.sid), hive.Failure()});
                out_.Line(L"    Not checked or removed: " + hive.Failure());
                entry.Add(L"hijacks", Json::Array()).Add(L"failures", Json::Array()).Add(L"error", hive.Failure());
                entry.Add(L"succeeded", false);
                list.Push(std::move(entry));
                // openFailed is kept apart from failed because it also decides about the log: a
                // profile that could not be looked at is worth an entry even when no hijack was
                // found anywhere.
                failed = openFailed = true;
                continue;
            }
            const std::vector<Hijack>& hijacks = profileHijacks_[index];
            if (hijacks.empty()) {
                out_.Line(L"    No program is started in place of another.");
            }
            bool done = RemoveAndSay(hijacks, L"    ", entry, failures);
            all.insert(all.end(), hijacks.begin(), hijacks.end());
            allFailures.insert(allFailures.end(), failures.begin(), failures.end());
            // The unload comes after the profile's last removal and before its closing line,
            // because a hive that stays loaded turns "done" into "done with errors" for that
            // profile.
            if (const std::wstring stays = UnloadProfile(hive, entry, ProfileStep::RemoveHijacks); !stays.empty()) {
                allFailures.push_back({ProfileHiveName(profile.sid), stays});
                done = false;
            }
            out_.Line(std::wstring(L"    ") + (done ? kDoneText : kDoneWithErrorsText));
            entry.Add(L"succeeded", done);
            list.Push(std::move(entry));
            failed |= !done;
        }
        if (!profilesError_.empty()) {
            allFailures.push_back({L"HKEY_USERS", L"The user profiles could not be listed: " + profilesError_});
        }
        part.Add(L"profiles", ProfilesJson(std::move(list)));
        // The machine-wide result alone is not enough: one profile that failed, or a list of
        // profiles that could not be read, makes the whole step fail.
        succeeded &= !failed;
        if (!found && !openFailed && profilesError_.empty()) {
            record.action.clear();  // nothing changed, nothing to log
        } else {
            record = HijackRecord(all, allFailures, hijackBackup_);
        }
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"succeeded", succeeded);
        return succeeded;
    }

    // Has no backup method in the table, because the cleanup returns the path of its own backup
    // with its outcome. The step ends early with false in two cases: when the drives could not be
    // listed, and when the outcome says that nothing was started.
    bool CleanAutorun(Json& part, ActionRecord& record) {
        out_.Line(L"Autorun cleanup:");
        const CleanupOutcome outcome = RunAutorunCleanup();
        record = CleanupRecord(outcome);
        // Both parts of the outcome are optional and are dereferenced below, so this test has to
        // come first. The missing list becomes a failure of the item "drives", so that the report
        // has a reason and not just an empty array.
        if (!outcome.found || !outcome.result) {
            const ActionFailure noList{L"drives", DriveListUnreadable()};
            out_.Line(L"  " + noList.reason);
            part.Add(L"files", Json::Array()).Add(L"failures", FailuresJson({noList})).Add(L"succeeded", false);
            return false;
        }
        const std::vector<ActionFailure>& failures = outcome.result->failures;
        // Nothing was started or deleted: the one failure says why.
        if (outcome.result->attribRedirected) {
            out_.Line(L"  Not started: " + *outcome.result->attribRedirected);
            out_.Line(std::wstring(L"  ") + kDoneWithErrorsText);
            part.Add(L"files", Json::Array()).Add(L"failures", FailuresJson(failures)).Add(L"succeeded", false);
            return false;
        }
        Json files = Json::Array();
        for (const AutorunFile& file : *outcome.found) {
            std::wstring reason;
            // StatusOf fills reason for the file at hand. The string is declared inside the loop,
            // so a reason cannot carry over from one file to the next.
            const std::wstring status = outcome.StatusOf(file, reason);
            Json entry = Json::Object()
                             .Add(L"drive", file.path.substr(0, 3))
                             .Add(L"file", file.path)
                             .Add(L"attributes", AttributesJson(file.attributes))
                             .Add(L"status", status);
            auto copy = std::find_if(outcome.result->quarantined.begin(), outcome.result->quarantined.end(),
                                     [&](const QuarantineEntry& kept) { return kept.path == file.path; });
            if (status == L"a link, removed") {
                out_.Line(L"  " + file.path + L": a link, removed");
            } else if (status == L"quarantined") {
                // The copy is looked up by the file's path and may be absent. The line then says
                // only that the file was quarantined, and the report entry has no "copy".
                if (copy != outcome.result->quarantined.end()) {
                    entry.Add(L"copy", copy->copy);
                    out_.Line(L"  Quarantined " + file.path + L" as " + copy->copy);
                } else {
                    out_.Line(L"  Quarantined " + file.path);
                }
            } else {
                entry.Add(L"reason", reason);
                out_.Line(L"  Not deleted: " + file.path + L": " + reason);
            }
            files.Push(std::move(entry));
        }
        if (outcome.found->empty()) {
            out_.Line(L"  No autorun.inf file on the drives.");
        }
        if (outcome.result->backup) {
            out_.Line(L"  The backup " + *outcome.result->backup +
                      L" names the quarantined files; /undo puts them back.");
        }
        part.Add(L"backup", outcome.result->backup ? Json(*outcome.result->backup) : Json());
        const bool succeeded = outcome.Succeeded();
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"files", std::move(files)).Add(L"failures", FailuresJson(failures)).Add(L"succeeded", succeeded);
        return succeeded;
    }

    // Sets the mapping and then reads it back. Success needs both: no failure from the write, and
    // the expected value on the second reading.
    bool Vaccinate(Json& part, ActionRecord& record) {
        BackupLines(kVaccineAction, vaccineBackup_);
        part = BackupJson(std::move(part), vaccineBackup_);
        // Read before the write, because afterwards "already set" and "set" could no longer be
        // told apart.
        const bool wasSet = VaccineSet();
        std::optional<ActionFailure> failure = VaccinateForUSB();
        const bool succeeded = !failure && VaccineSet();
        // The write reported no failure, yet the value read back is not the expected one. A
        // failure is made up here, so that the console, the log and the report all have a reason
        // to show.
        if (!failure && !succeeded) {
            failure =
                ActionFailure{KeyDisplayPath(VaccineVisit()), L"The mapping reads differently after it was written."};
        }
        // The state before the write matters only on success: set before gives "already set", not
        // set before gives "set", and a failure gives "failed" either way.
        const wchar_t* status = succeeded ? (wasSet ? L"already set" : L"set") : L"failed";
        record = VaccineRecord(status, failure, vaccineBackup_);
        part.Add(L"status", status)
            .Add(L"failures",
                 FailuresJson(failure ? std::vector<ActionFailure>{*failure} : std::vector<ActionFailure>{}))
            .Add(L"succeeded", succeeded);
        if (failure) {
            out_.Line(L"  Not set: " + failure->item + L": " + failure->reason);
        }
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        return succeeded;
    }

    bool Undo(Json& part, ActionRecord& record) {
        out_.Line(L"Undo:");
        std::optional<BackupFile> backup = NewestBackupToUndo();
        // Having nothing to undo is a success, so a script may call /undo repeatedly without an
        // error code. The cleared action keeps this case out of the log.
        if (!backup) {
            record.action.clear();  // nothing changed, nothing to log
            out_.Line(std::wstring(L"  ") + kNothingToUndoText);
            part.Add(L"status", L"nothing to undo").Add(L"succeeded", true);
            return true;
        }
        part.Add(L"backup", backup->path).Add(L"action", backup->action).Add(L"time", backup->time);
        out_.Line(L"  The backup of " + UndoneChange(*backup) + L" in " + backup->folder);
        // Held from here to the last item, so that it cannot be swapped meanwhile.
        OpenedBackup opened(backup->path);
        // The undo works from the opened backup, and its outcome brings a finished log record,
        // which replaces the one that Step prepared.
        const UndoOutcome outcome = UndoBackup(*backup, opened);
        record = outcome.record;
        if (!outcome.profiles.empty()) {
            part.Add(L"profiles", UndoProfilesJson(outcome.profiles));
        }
        Json notPutBack = Json::Array();
        for (const std::wstring& failure : outcome.notPutBack) {
            notPutBack.Push(failure);
        }
        part.Add(L"notPutBack", std::move(notPutBack));
        out_.Line(L"  " + outcome.heading);
        for (const std::wstring& failure : outcome.notPutBack) {
            out_.Line(L"    " + failure);
        }
        if (!outcome.closing.empty()) {
            out_.Line(L"  " + outcome.closing);
        }
        // Items that were not put back are tested first and give "failed". If everything is back
        // but the backup could not be marked as undone, the status says so and the step still
        // counts as not succeeded, with the reason under "error".
        if (!outcome.notPutBack.empty()) {
            part.Add(L"status", L"failed").Add(L"succeeded", false);
        } else if (!outcome.marked) {
            part.Add(L"status", L"undone, not marked").Add(L"error", outcome.markError).Add(L"succeeded", false);
        } else {
            part.Add(L"status", L"undone").Add(L"succeeded", true);
        }
        return outcome.Succeeded();
    }

    // The profiles whose settings the undo put back, one line each, grouped under their heading.
    Json UndoProfilesJson(const std::vector<ProfilePutBack>& profiles) {
        out_.Line(L"  Every user's settings in the backup:");
        Json list = Json::Array();
        for (const ProfilePutBack& put : profiles) {
            const UserProfile& profile = put.profile;
            // "file" means that the hive was loaded from the profile's folder for the undo, and
            // "loaded" that the user is signed in. Any other value is taken as not put back, and
            // then the failure's text completes the line.
            const std::wstring where = put.hive == L"file" ? L"its hive loaded from " + profile.profilePath +
                                                                 L"\\NTUSER.DAT and unloaded again"
                                       : put.hive == L"loaded" ? std::wstring(L"signed in")
                                                               : L"not put back, " + put.failure;
            out_.Line(L"    User " + UserNamed(profile) + L": " + where);
            Json entry = ProfileJson(profile, put.hive.c_str());
            if (!put.failure.empty()) {
                entry.Add(L"error", put.failure);
            }
            list.Push(std::move(entry));
        }
        return list;
    }

    // With /all-users the run's own routines are the machine-wide half; other lines stay.
    static void MachineHalfOnly(std::vector<RoutineCheck>& routines) {
        const std::vector<RoutineCheck> machine = CheckRepairRoutines(RepairHalf::MachineWide);
        std::vector<RoutineCheck> kept;
        for (RoutineCheck& routine : routines) {
            const bool fix = std::any_of(FixRoutines().begin(), FixRoutines().end(),
                                         [&](const FixRoutine& known) { return routine.name == known.name; });
            if (!fix) {
                kept.push_back(std::move(routine));
                continue;
            }
            auto half = std::find_if(machine.begin(), machine.end(),
                                     [&](const RoutineCheck& made) { return made.name == routine.name; });
            if (half != machine.end()) {
                kept.push_back(*half);
            }
        }
        routines = std::move(kept);
    }

    // Says when the profiles could not be listed or there are none.
    std::vector<UserProfile> SayProfiles(const std::vector<UserProfile>& profiles, bool& failed) {
        if (!profilesError_.empty()) {
            out_.Line(L"  The user profiles could not be listed: " + profilesError_);
            failed = true;
        } else if (profiles.empty()) {
            out_.Line(L"  There is no user profile on this PC.");
        }
        return profiles;
    }

    // Lists the profiles and opens each one's hive, once for the run: the check, the backups and
    // the changes all work in the same hives.
    void OpenProfiles() {
        if (profilesOpened_) {
            return;
        }
        // Set before the listing, so a listing that fails is not tried again. Its error stays in
        // profilesError_, and each later step reports the same one.
        profilesOpened_ = true;
        std::wstring error;
        std::optional<std::vector<UserProfile>> profiles = ListUserProfiles(error);
        if (!profiles) {
            profilesError_ = error;
            return;
        }
        profiles_ = std::move(*profiles);
        for (const UserProfile& profile : profiles_) {
            // A hive object is added for each profile, also when its hive does not open, so that
            // profiles_[i] and hives_[i] belong together. The loops over the profiles depend on
            // this.
            hives_.push_back(std::make_unique<ProfileHive>(profile));
        }
    }

    // The profile's heading line and the start of its report entry.
    Json ProfileStart(const UserProfile& profile, const ProfileHive& hive) {
        // Opened() is tested before FromFile(), so a hive that failed to open is neither called
        // signed in nor loaded from a file. Its heading ends without a remark, and the caller
        // prints the reason below it.
        const std::wstring where = !hive.Opened() ? L""
                                   : hive.FromFile()
                                       ? L", its hive loaded from " + profile.profilePath + L"\\NTUSER.DAT"
                                       : L", signed in";
        out_.Line(L"  User " + UserNamed(profile) + where + L":");
        return ProfileJson(profile, !hive.Opened() ? L"not opened" : hive.FromFile() ? L"file" : L"loaded");
    }

    // The steps that work in the profiles' hives, in the order they run.
    enum class ProfileStep { Check, Repair, RemoveHijacks };

    // A profile's hive stays loaded from the first step that needs it to the last one: a step
    // unloads it after its work only when no later step of the run works in it. A hive that stays
    // loaded is one more failure of its profile: the reason, or empty when none.
    std::wstring UnloadProfile(ProfileHive& hive, Json& entry, ProfileStep step) {
        // With /check /repair /remove-hijacks the check and the repair leave the hive loaded and
        // the removal unloads it; with /check /repair the repair does; with /check alone the check
        // does. A new step that works in the hives has to be added here, or the hive would be gone
        // before its turn.
        const bool later = (step == ProfileStep::Check && (options_.repair || options_.removeHijacks)) ||
                           (step == ProfileStep::Repair && options_.removeHijacks);
        if (later) {
            return {};
        }
        const std::wstring reason = hive.Unload();
        if (!reason.empty()) {
            out_.Line(L"    " + reason);
            entry.Add(L"unloadError", reason);
        }
        return reason;
    }

    // When the listing failed, "profiles" is an object with "error" in place of the array, so a
    // script can tell it from a PC with no profiles.
    Json ProfilesJson(Json list) const {
        if (!profilesError_.empty()) {
            return Json::Object().Add(L"error", profilesError_);
        }
        return list;
    }

    // The per-user half of the check for each profile, grouped by user.
    Json CheckProfiles(bool& wouldChange, bool& failed) {
        out_.Line(L"Every user's settings (/all-users):");
        Json list = Json::Array();
        OpenProfiles();
        SayProfiles(profiles_, failed);
        for (size_t index = 0; index < profiles_.size(); ++index) {
            const UserProfile& profile = profiles_[index];
            ProfileHive& hive = *hives_[index];
            Json entry = ProfileStart(profile, hive);
            if (!hive.Opened()) {
                out_.Line(L"    Not checked: " + hive.Failure());
                entry.Add(L"status", L"failed").Add(L"error", hive.Failure()).Add(L"routines", Json::Array());
                list.Push(std::move(entry));
                failed = true;
                continue;
            }
            Json routines = Json::Array();
            bool changes = false;
            for (const RoutineCheck& routine : CheckRepairRoutines(RepairHalf::PerUser, hive.Hive())) {
                // A skipped routine appears only in the report here; on the console a profile gets
                // lines for the routines with changes.
                const wchar_t* status = routine.skipped           ? L"skipped"
                                        : routine.changes.empty() ? L"clean"
                                                                  : L"would change";
                routines.Push(Json::Object()
                                  .Add(L"name", routine.name)
                                  .Add(L"description", routine.description)
                                  .Add(L"status", status)
                                  .Add(L"changes", ChangesJson(routine.changes)));
                if (!routine.changes.empty()) {
                    changes = true;
                    out_.Line(L"    " + Named(routine) + L" would change " + CountOfChanges(routine.changes) + L":");
                    PrintChanges(out_, routine.changes, L"      ");
                }
            }
            const std::vector<Hijack> hijacks = FindUserHijacks(hive.Hive());
            if (!hijacks.empty()) {
                changes = true;
                out_.Line(L"    Programs started in place of others:");
                HijackLines(hijacks, L"      ");
            }
            entry.Add(L"hijacks", HijacksJson(hijacks));
            if (!changes) {
                out_.Line(L"    Nothing to change");
            }
            wouldChange |= changes;
            // Unloading comes before the status is chosen, because a hive that stays loaded makes
            // the profile "failed" even when its settings are clean. If a later step still needs
            // the hive, UnloadProfile does nothing and returns empty, which counts as success.
            const bool unloaded = UnloadProfile(hive, entry, ProfileStep::Check).empty();
            failed |= !unloaded;
            entry.Add(L"status", !unloaded ? L"failed"
                                 : changes ? L"would change"
                                           : L"clean")
                .Add(L"routines", std::move(routines));
            list.Push(std::move(entry));
        }
        return ProfilesJson(std::move(list));
    }

    // Runs one half, the per-user one on the hive given, and adds its lines to the log's record.
    bool RepairHalfOf(RepairHalf half, const UserHive& user, const wchar_t* indent, Json& part) {
        // The check and the repair get the same half and the same hive, so the changes reported
        // belong to the settings that were worked on. Both lambdas refer to this method's
        // parameters and are used only during the call.
        const RepairOutcome outcome = RunBetweenChecks([&] { return CheckRepairRoutines(half, user); },
                                                       [&] { return RunRepairHalf(half, user); });
        if (record_) {
            AddRepairLines(*record_, outcome);
        }
        return RepairLines(outcome, indent, part);
    }

    // The machine-wide half once, then the per-user half in each profile's hive, one after another.
    bool RepairAllUsers(Json& part, ActionRecord& record) {
        // An empty outcome gives a record with no repair lines yet, built with the backup.
        // RepairHalfOf then adds the lines of each half as soon as it is done.
        record = RepairRecord(RepairOutcome{}, repairBackup_);
        // The record belongs to Step, so if an AppError ends the repair halfway, the lines of the
        // halves already finished are still logged.
        record_ = &record;
        BackupLines(kRepairAction, repairBackup_);
        part = BackupJson(std::move(part), repairBackup_);
        out_.Line(L"  The machine-wide fixes:");
        bool succeeded = RepairHalfOf(RepairHalf::MachineWide, UserHive{}, L"    ", part);
        out_.Line(L"  Every user's settings (/all-users):");
        bool failed = false;
        Json list = Json::Array();
        SayProfiles(profiles_, failed);
        for (size_t index = 0; index < profiles_.size(); ++index) {
            const UserProfile& profile = profiles_[index];
            ProfileHive& hive = *hives_[index];
            Json entry = ProfileStart(profile, hive);
            if (!hive.Opened()) {
                // A profile that could not be opened is entered in the log by its SID, which is
                // there also when the account's name is missing.
                record.Add(L"failed", profile.sid + L": " + hive.Failure());
                out_.Line(L"    Not repaired: " + hive.Failure());
                entry.Add(L"routines", Json::Array()).Add(L"failures", Json::Array()).Add(L"error", hive.Failure());
                entry.Add(L"succeeded", false);
                list.Push(std::move(entry));
                failed = true;
                continue;
            }
            bool done = RepairHalfOf(RepairHalf::PerUser, hive.Hive(), L"    ", entry);
            // The unload is called whether or not the repair succeeded, as &= evaluates its right
            // side each time. A hive that stays loaded makes the profile fail.
            done &= UnloadProfile(hive, entry, ProfileStep::Repair).empty();
            out_.Line(std::wstring(L"    ") + (done ? kDoneText : kDoneWithErrorsText));
            entry.Add(L"succeeded", done);
            list.Push(std::move(entry));
            failed |= !done;
        }
        part.Add(L"profiles", ProfilesJson(std::move(list)));
        succeeded &= !failed;
        // The record ends with Step, so the pointer is cleared before this method returns.
        record_ = nullptr;
        // The result is set last, when the machine-wide half and the profiles are all known; one
        // failure among them gives "done with errors" for the whole entry.
        record.result = succeeded ? kDoneText : kDoneWithErrorsText;
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"succeeded", succeeded);
        return succeeded;
    }

  public:
    // Writes the report and returns the exit code that WriteReport gives back. It is public
    // because RunCommandLine also calls it after an exception, when Execute did not get this far.
    int Finish(int code) { return WriteReport(options_.report, report_, code, out_); }

    // What went wrong outside every step; the report says it too.
    void Stopped(const std::wstring& message) {
        out_.Line(L"Tolvane stopped: " + message);
        // This error goes to the top of the report, whereas the error of a single step goes into
        // that step's part.
        report_.Add(L"error", message);
    }

  private:
    // Refers to the options that RunCommandLine holds, which are declared before the run and so
    // outlive it.
    const Options& options_;
    Output out_;
    Json report_;
    // The three results below are filled by the backup methods before the first step, then read by
    // the steps for their lines, their report parts and their log records.
    ActionBackup repairBackup_;
    ActionBackup vaccineBackup_;
    ActionBackup hijackBackup_;
    // Without /all-users these are the entries FindHijacks gave; with it only the machine-wide
    // ones, with each profile's own in profileHijacks_.
    std::vector<Hijack> hijacks_;
    HijackVisits hijackVisits_;
    std::wstring profilesError_;
    ActionRecord* record_ = nullptr;  // the /all-users repair's log record while it runs
    // /repair /all-users: the profiles and their hives, opened before the backup, each unloaded
    // after its repair or, whatever happens, when the run ends.
    std::vector<UserProfile> profiles_;
    // Declared after profiles_ and therefore destroyed before it, so the profiles still exist
    // while the hives are being closed.
    std::vector<std::unique_ptr<ProfileHive>> hives_;
    bool profilesOpened_ = false;
    std::vector<std::vector<Hijack>> profileHijacks_;  // /remove-hijacks /all-users: each profile's entries
    int code_ = kDone;                                 // /check's code when nothing fails
};

// The switches in one place, built once at the first call. The function stands below Run because
// the rows take pointers to its methods, and those have to be public, as this function is no
// member of the class.
const std::vector<Switch>& Switches() {
    using Kind = Switch::Kind;
    // The position of a row decides when its step runs: the check comes first, so it sees the PC
    // before this run changes it, and the undo comes last. Designated initializers must follow the
    // order of the struct's fields, and a field left out keeps its default, so a row without
    // backUp gets no backup.
    static const std::vector<Switch> table = {
        {.name = L"check",
         .kind = Kind::Action,
         .flag = &Options::check,
         .usage = L"lists what the other switches would change; changes nothing",
         .run = &Run::CheckStep},
        {.name = L"repair",
         .kind = Kind::Action,
         .flag = &Options::repair,
         .usage = L"Fix Entire Restrictions, after a backup of what it changes",
         .run = &Run::RepairStep,
         .backUp = &Run::BackUpRepair,
         .backupOrder = 1},
        {.name = L"remove-hijacks",
         .kind = Kind::Action,
         .flag = &Options::removeHijacks,
         .usage = L"removes the programs started in place of others that /check lists, after a backup",
         .run = &Run::RemoveHijacksStep,
         .backUp = &Run::BackUpHijacks,
         .backupOrder = 3},
        {.name = L"clean-autorun",
         .kind = Kind::Action,
         .flag = &Options::cleanAutorun,
         .usage = L"quarantines autorun.inf from the roots of the fixed and removable drives",
         .run = &Run::CleanAutorunStep},
        {.name = L"vaccinate",
         .kind = Kind::Action,
         .flag = &Options::vaccinate,
         .usage = L"Vaccinate For USB, after a backup",
         .run = &Run::VaccinateStep,
         .backUp = &Run::BackUpVaccine,
         .backupOrder = 2},
        {.name = L"undo",
         .kind = Kind::Action,
         .flag = &Options::undo,
         .usage = L"puts back the newest backup not yet undone",
         .run = &Run::UndoStep},
        {.name = L"report",
         .kind = Kind::Modifier,
         .value = &Options::report,
         .argument = L"FILE",
         .usage = L"also writes the result as JSON (UTF-8) to FILE"},
        {.name = L"quiet", .kind = Kind::Modifier, .flag = &Options::quiet, .usage = L"prints nothing"},
        {.name = L"no-backup",
         .kind = Kind::Modifier,
         .flag = &Options::noBackup,
         .usage = L"/repair, /remove-hijacks and /vaccinate change the registry also when no backup\n"
                  L"can be written"},
        {.name = L"all-users",
         .kind = Kind::Modifier,
         .flag = &Options::allUsers,
         .usage = L"/check, /repair, /remove-hijacks and /undo: the per-user settings of every user\n"
                  L"profile of the PC instead of the running account's (for SYSTEM and\n"
                  L"administrators' scripts)",
         .goesWith = {L"check", L"repair", L"remove-hijacks", L"undo"}},
        {.name = L"?", .aliases = {L"help"}, .kind = Kind::Help, .flag = &Options::help, .usage = L"this text"},
    };
    return table;
}

namespace {

// The file after /report among switches that are otherwise not understood; nothing when there is none.
std::optional<std::wstring> ReportPathOf(const std::vector<std::wstring>& arguments) {
    // The condition i + 1 < size() ensures that there is an argument after the one looked at, and
    // it holds for an empty list too. {"/bogus", "-Report", "out.json"} gives "out.json", while
    // "/report" as the last argument gives nothing. The first match wins.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i].size() > 1 && (arguments[i][0] == L'/' || arguments[i][0] == L'-') &&
            LowerCase(arguments[i].substr(1)) == L"report" && !arguments[i + 1].empty()) {
            return arguments[i + 1];
        }
    }
    return std::nullopt;
}

}  // namespace

// Turns the arguments into an exit code. Arguments that cannot be parsed, or a request for help,
// end with the usage text before a Run is made, so nothing is checked or changed then.
int RunCommandLine(const std::vector<std::wstring>& arguments) {
    std::wstring error;
    std::optional<Options> options = ParseOptions(arguments, error);
    if (!options || options->help) {
        // Looks at the raw arguments, because there are no parsed options to ask when parsing
        // failed. The first character is skipped as the switch sign, and case does not matter.
        const bool quiet = std::any_of(arguments.begin(), arguments.end(), [](const std::wstring& argument) {
            return argument.size() > 1 && LowerCase(argument.substr(1)) == L"quiet";
        });
        Output out(quiet);
        if (!options) {
            out.Line(error);
            out.Line();
        }
        // Line by line: a line break inside a line is printed escaped.
        const std::wstring usage = UsageText();
        // Each pass prints the text up to the next \r\n and goes on two characters behind it:
        // "a\r\nb\r\n" prints "a", then "b". The usage text has to end with \r\n, as the loop
        // stops when it finds no further one.
        for (size_t start = 0, end; (end = usage.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            out.Line(usage.substr(start, end - start));
        }
        // Help that was asked for is a success and writes no report; the code below is for
        // arguments that could not be understood.
        if (options) {
            return kDone;
        }
        // The report still says why, when its own path was understood.
        Json report = Json::Object();
        report.Add(L"program", L"Tolvane")
            .Add(L"reportVersion", kReportVersion)
            .Add(L"version", kVersion)
            .Add(L"error", error);
        // The error and the usage text are already printed, so the writer gets an output that
        // stays quiet. The path is searched for in the raw arguments and may be absent.
        return WriteReport(ReportPathOf(arguments), report, kBadArguments, Output(true));
    }
    // Made outside the try block, so that the handlers can still reach it and the report keeps
    // what was gathered before the exception.
    Run run(*options);
    try {
        return run.Execute();
    } catch (const AppError& failure) {
        run.Stopped(failure.Message());
    } catch (const std::exception& failure) {
        run.Stopped(FromUtf8(failure.what()));
    }
    // Reached only after an exception. The report is written here with the parts of the finished
    // steps and the message from Stopped, and the code tells the caller of a failure.
    return run.Finish(kSomethingFailed);
}

}  // namespace cli
