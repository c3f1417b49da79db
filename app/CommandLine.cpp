#include "app/CommandLine.h"

#include <windows.h>

#include <algorithm>
#include <functional>

#include "app/Actions.h"
#include "app/PcCheck.h"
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
#include "registry/RepairRun.h"
#include "ui/SingleInstance.h"

namespace cli {

namespace {

constexpr wchar_t kVersion[] = L"" TOLVANE_VERSION_TEXT;
// Raised only when a change to the report would break a script that reads it.
constexpr int kReportVersion = 1;

// Where the lines go: the handle the program was started with (a pipe or a file), else the
// console of the program that started it; nowhere when quiet or when there is neither.
class Output {
  public:
    explicit Output(bool quiet) {
        if (quiet) {
            return;
        }
        HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
        if (given && given != INVALID_HANDLE_VALUE && GetFileType(given) != FILE_TYPE_UNKNOWN) {
            out_ = given;
        } else if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            console_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
            out_ = console_ ? console_.get() : nullptr;
        }
        DWORD mode = 0;
        isConsole_ = out_ && GetConsoleMode(out_, &mode);
    }

    // Registry data and file names come from the PC: nothing in them may act on the console.
    void Line(const std::wstring& text = L"") const {
        if (!out_) {
            return;
        }
        const std::wstring line = EscapeForConsole(text) + L"\r\n";
        DWORD written = 0;
        if (isConsole_) {
            WriteConsoleW(out_, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
            return;
        }
        const std::string bytes = ToUtf8(line);
        WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

  private:
    HANDLE out_ = nullptr;
    bool isConsole_ = false;
    UniqueFileHandle console_;
};

Json FailuresJson(const std::vector<ActionFailure>& failures) {
    Json list = Json::Array();
    for (const ActionFailure& failure : failures) {
        list.Push(Json::Object().Add(L"item", failure.item).Add(L"reason", failure.reason));
    }
    return list;
}

Json ChangesJson(const std::vector<PendingChange>& changes) {
    Json list = Json::Array();
    for (const PendingChange& change : changes) {
        list.Push(Json::Object()
                      .Add(L"item", change.item)
                      .Add(L"kind", change.isKey ? L"key" : L"value")
                      .Add(L"current", change.current)
                      .Add(L"after", change.after));
    }
    return list;
}

Json AttributesJson(DWORD attributes) {
    Json list = Json::Array();
    const std::pair<DWORD, const wchar_t*> named[] = {
        {FILE_ATTRIBUTE_HIDDEN, L"hidden"}, {FILE_ATTRIBUTE_SYSTEM, L"system"}, {FILE_ATTRIBUTE_READONLY, L"read-only"}};
    for (const auto& [bit, word] : named) {
        if (attributes & bit) {
            list.Push(word);
        }
    }
    return list;
}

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

void PrintChanges(const Output& out, const std::vector<PendingChange>& changes) {
    for (const PendingChange& change : changes) {
        out.Line(L"    " + change.item + L": " + change.current + L" -> " + change.after);
    }
}

// Writes the report, when one was asked for, with the exit code; returns the code, 4 instead of
// 0 or 1 when the report could not be written.
int WriteReport(const std::optional<std::wstring>& path, Json& report, int code, const Output& out) {
    report.Add(L"exitCode", code);
    if (!path) {
        return code;
    }
    const std::string text = report.Dump();
    UniqueFileHandle file(
        CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        out.Line(L"The report could not be written to " + *path + L": " + SysErrorMessage(GetLastError()));
        return code == kDone || code == kWouldChange ? kSomethingFailed : code;
    }
    return code;
}

// The run of one command line: each step prints its lines and adds its part of the report.
class Run {
  public:
    explicit Run(const Options& options) : options_(options), out_(options.quiet), report_(Json::Object()) {
        report_.Add(L"program", L"Tolvane").Add(L"reportVersion", kReportVersion).Add(L"version", kVersion);
    }

    int Execute() {
        wchar_t exePath[MAX_PATH * 2];
        DWORD length = GetModuleFileNameW(nullptr, exePath, static_cast<DWORD>(std::size(exePath)));
        const std::wstring_view exe(exePath, length);
        // The window's mutex: the two must never change the registry at the same time. Any
        // program can take the name first, so a copy counts only as a process of this very exe.
        ui::SingleInstance guard(ui::MutexName(exe));
        if (guard.AnotherCopyRunning() && ui::OtherCopyProcessRunning()) {
            out_.Line(L"Another copy of Tolvane is running. Nothing was done.");
            return Finish(kAnotherCopy);
        }

        ProbeEnvironment();
        report_.Add(L"windows", WindowsDescription).Add(L"uacOn", UacOn);
        out_.Line(L"Tolvane " + std::wstring(kVersion) + L" on " + WindowsDescription);

        // Every backup is on the disk before anything changes.
        if (options_.repair && !Backup(kRepairAction, RepairRunVisits(), repairBackup_)) {
            return Finish(kNoBackup);
        }
        if (options_.vaccinate && !Backup(kVaccineAction, {&VaccineVisit()}, vaccineBackup_)) {
            return Finish(kNoBackup);
        }

        int code = kDone;
        bool failed = false;
        if (options_.check) {
            switch (Check()) {
                case CheckOutcome::kNothingToChange:
                    break;
                case CheckOutcome::kWouldChange:
                    code = kWouldChange;
                    break;
                case CheckOutcome::kNotAllChecked:
                    failed = true;
                    break;
            }
        }
        if (options_.repair) {
            failed |= !Step(L"repair", kRepairAction, [this](Json& part, ActionRecord& record) {
                return Repair(part, record);
            });
        }
        if (options_.cleanAutorun) {
            failed |= !Step(L"cleanAutorun", kCleanupAction, [this](Json& part, ActionRecord& record) {
                return CleanAutorun(part, record);
            });
        }
        if (options_.vaccinate) {
            failed |= !Step(L"vaccinate", kVaccineAction, [this](Json& part, ActionRecord& record) {
                return Vaccinate(part, record);
            });
        }
        if (options_.undo) {
            failed |= !Step(L"undo", kUndoAction, [this](Json& part, ActionRecord& record) {
                return Undo(part, record);
            });
        }
        return Finish(failed ? kSomethingFailed : code);
    }

  private:
    // The action's backup; without one the action runs only when /no-backup says so.
    bool Backup(const wchar_t* action, const VisitList& visits, ActionBackup& backup) {
        try {
            backup.written = WriteBackup(action, visits);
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
            report_.Add(action == std::wstring(kRepairAction) ? L"repair" : L"vaccinate",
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
    bool Step(const wchar_t* name, const wchar_t* action, const std::function<bool(Json&, ActionRecord&)>& step) {
        Json part = Json::Object();
        ActionRecord record{action};
        bool succeeded = false;
        try {
            succeeded = step(part, record);
        } catch (const AppError& error) {
            out_.Line(L"  Stopped: " + error.Message());
            part.Add(L"error", error.Message());
            record.result = L"Stopped: " + error.Message();
        }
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

    CheckOutcome Check() {
        out_.Line(L"Check (nothing is changed):");
        PcCheck check = CheckThisPc();
        Json routines = Json::Array();
        for (const RoutineCheck& routine : check.routines) {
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
        if (!check.autorunFiles) {
            out_.Line(L"  " + check.drivesNotChecked);
        } else {
            for (const AutorunFile& file : *check.autorunFiles) {
                std::wstring words = AttributeWords(file.attributes);
                out_.Line(L"  " + file.path + L" would be deleted" + (words.empty() ? L"" : L" (" + words + L")"));
                drives.Push(Json::Object()
                                .Add(L"drive", file.path.substr(0, 3))
                                .Add(L"file", file.path)
                                .Add(L"attributes", AttributesJson(file.attributes)));
            }
        }
        out_.Line(std::wstring(L"  USB Infection Prevention is ") + (check.vaccineSet ? L"set" : L"not set"));
        const bool nothing = check.NothingToChange();
        const CheckOutcome outcome = OutcomeOf(check);
        out_.Line(outcome == CheckOutcome::kNothingToChange ? L"Nothing to change"
                  : outcome == CheckOutcome::kNotAllChecked && !RegistryOrVaccineWouldChange(check)
                      ? L"Nothing else to change"
                      : L"Some fixes reset settings that malware is not the only one to set (the time format, for "
                        L"instance): \"would change\" does not mean \"infected\".");
        report_.Add(L"check", Json::Object()
                                  .Add(L"nothingToChange", nothing)
                                  .Add(L"routines", std::move(routines))
                                  .Add(L"drivesListed", check.autorunFiles.has_value())
                                  .Add(L"drivesNotChecked", check.drivesNotChecked)
                                  .Add(L"autorunFiles", std::move(drives))
                                  .Add(L"vaccineSet", check.vaccineSet));
        return outcome;
    }

    bool Repair(Json& part, ActionRecord& record) {
        BackupLines(kRepairAction, repairBackup_);
        part = BackupJson(std::move(part), repairBackup_);
        const RepairOutcome outcome = RunRepair(RepairRunHooks{[](int) {}, [](int) {}});
        record = RepairRecord(outcome, repairBackup_);
        Json routines = Json::Array();
        for (const RoutineOutcome& routine : outcome.routines) {
            routines.Push(Json::Object()
                              .Add(L"name", routine.name)
                              .Add(L"description", routine.description)
                              .Add(L"status", routine.Status())
                              .Add(L"changed", ChangesJson(routine.changed))
                              .Add(L"notChanged", ChangesJson(routine.notChanged)));
            if (!routine.changed.empty()) {
                out_.Line(L"  " + Named(routine) + L" changed " + CountOfChanges(routine.changed) + L":");
                PrintChanges(out_, routine.changed);
            }
            if (!routine.notChanged.empty()) {
                out_.Line(L"  " + Named(routine) + L" could not change " + CountOfChanges(routine.notChanged) + L":");
                PrintChanges(out_, routine.notChanged);
            }
        }
        for (const ActionFailure& failure : outcome.failures) {
            out_.Line(L"  Not changed: " + failure.item + L": " + failure.reason);
        }
        part.Add(L"routines", std::move(routines)).Add(L"failures", FailuresJson(outcome.failures));
        if (!outcome.stopped.empty()) {
            out_.Line(L"  Stopped: " + outcome.stopped);
            part.Add(L"error", outcome.stopped);
        }
        const bool succeeded = outcome.Succeeded();
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"succeeded", succeeded);
        return succeeded;
    }

    bool CleanAutorun(Json& part, ActionRecord& record) {
        out_.Line(L"Autorun cleanup:");
        const CleanupOutcome outcome = RunAutorunCleanup();
        record = CleanupRecord(outcome);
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
            const std::wstring status = outcome.StatusOf(file, reason);
            Json entry = Json::Object()
                             .Add(L"drive", file.path.substr(0, 3))
                             .Add(L"file", file.path)
                             .Add(L"attributes", AttributesJson(file.attributes))
                             .Add(L"status", status);
            if (status == L"a link, removed") {
                out_.Line(L"  " + file.path + L": a link, removed");
            } else if (status == L"deleted") {
                out_.Line(L"  Deleted " + file.path);
            } else {
                entry.Add(L"reason", reason);
                out_.Line(L"  Not deleted: " + file.path + L": " + reason);
            }
            files.Push(std::move(entry));
        }
        if (outcome.found->empty()) {
            out_.Line(L"  No autorun.inf file on the drives.");
        }
        const bool succeeded = outcome.Succeeded();
        out_.Line(std::wstring(L"  ") + (succeeded ? kDoneText : kDoneWithErrorsText));
        part.Add(L"files", std::move(files)).Add(L"failures", FailuresJson(failures)).Add(L"succeeded", succeeded);
        return succeeded;
    }

    bool Vaccinate(Json& part, ActionRecord& record) {
        BackupLines(kVaccineAction, vaccineBackup_);
        part = BackupJson(std::move(part), vaccineBackup_);
        const bool wasSet = VaccineSet();
        std::optional<ActionFailure> failure = VaccinateForUSB();
        const bool succeeded = !failure && VaccineSet();
        if (!failure && !succeeded) {
            std::wstring key = VaccineVisit().key;
            key.pop_back();
            failure = ActionFailure{L"HKEY_LOCAL_MACHINE\\" + key, L"The mapping reads differently after it was written."};
        }
        const wchar_t* status = succeeded ? (wasSet ? L"already set" : L"set") : L"failed";
        record = VaccineRecord(status, failure, vaccineBackup_);
        part.Add(L"status", status)
            .Add(L"failures", FailuresJson(failure ? std::vector<ActionFailure>{*failure} : std::vector<ActionFailure>{}))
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
        if (!backup) {
            record.action.clear();  // nothing changed, nothing to log
            out_.Line(L"  There is no change to undo.");
            part.Add(L"status", L"nothing to undo").Add(L"succeeded", true);
            return true;
        }
        part.Add(L"backup", backup->path).Add(L"action", backup->action).Add(L"time", backup->time);
        const std::wstring change = L"\"" + backup->action + L"\" of " + backup->time;
        out_.Line(L"  The backup of " + change + L" in " + backup->folder);
        // Held from here to the last item, so that it cannot be swapped meanwhile.
        OpenedBackup opened(backup->path);
        std::vector<std::wstring> failures =
            opened.Restore(VisitsOfAction(backup->action), L"\"" + backup->action + L"\"");
        opened.Close();
        Json notPutBack = Json::Array();
        for (const std::wstring& failure : failures) {
            notPutBack.Push(failure);
        }
        part.Add(L"notPutBack", std::move(notPutBack));
        record = UndoRecord(*backup, failures, false);
        if (!failures.empty()) {
            out_.Line(L"  Not everything that " + change + L" changed could be put back. These were not:");
            for (const std::wstring& failure : failures) {
                out_.Line(L"    " + failure);
            }
            out_.Line(L"  The backup is kept, so that Undo can be tried again.");
            part.Add(L"status", L"failed").Add(L"succeeded", false);
            return false;
        }
        out_.Line(L"  Everything that " + change + L" changed was put back as it was before.");
        const bool marked = MarkUndone(*backup);
        const DWORD markError = GetLastError();
        record = UndoRecord(*backup, failures, marked);
        if (!marked) {
            SetLastError(markError);
            const std::wstring reason = SysErrorMessage(GetLastError());
            out_.Line(L"  The backup could not be marked as undone (" + reason + L"), so the next Undo would take "
                      L"it again.");
            part.Add(L"status", L"undone, not marked").Add(L"error", reason).Add(L"succeeded", false);
            return false;
        }
        part.Add(L"status", L"undone").Add(L"succeeded", true);
        return true;
    }

  public:
    int Finish(int code) { return WriteReport(options_.report, report_, code, out_); }

    // What went wrong outside every step; the report says it too.
    void Stopped(const std::wstring& message) {
        out_.Line(L"Tolvane stopped: " + message);
        report_.Add(L"error", message);
    }

  private:
    const Options& options_;
    Output out_;
    Json report_;
    ActionBackup repairBackup_;
    ActionBackup vaccineBackup_;
};

}  // namespace

namespace {

// The file after /report among switches that are otherwise not understood; nothing when there is none.
std::optional<std::wstring> ReportPathOf(const std::vector<std::wstring>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i].size() > 1 && (arguments[i][0] == L'/' || arguments[i][0] == L'-') &&
            LowerCase(arguments[i].substr(1)) == L"report" && !arguments[i + 1].empty()) {
            return arguments[i + 1];
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::wstring>& arguments, std::wstring& error) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-')) {
            error = L"Not a switch: " + argument;
            return std::nullopt;
        }
        const std::wstring name = LowerCase(argument.substr(1));
        if (name == L"check") {
            options.check = true;
        } else if (name == L"repair") {
            options.repair = true;
        } else if (name == L"clean-autorun") {
            options.cleanAutorun = true;
        } else if (name == L"vaccinate") {
            options.vaccinate = true;
        } else if (name == L"undo") {
            options.undo = true;
        } else if (name == L"quiet") {
            options.quiet = true;
        } else if (name == L"no-backup") {
            options.noBackup = true;
        } else if (name == L"?" || name == L"help") {
            options.help = true;
        } else if (name == L"report") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = L"/report needs the name of a file";
                return std::nullopt;
            }
            options.report = arguments[++i];
        } else {
            error = L"Unknown switch: " + argument;
            return std::nullopt;
        }
    }
    if (!options.help && !options.check && !options.repair && !options.cleanAutorun && !options.vaccinate &&
        !options.undo) {
        error = L"Nothing to do: give /check, /repair, /clean-autorun, /vaccinate or /undo";
        return std::nullopt;
    }
    return options;
}

std::wstring UsageText() {
    return L"Tolvane " + std::wstring(kVersion) +
           L": undoes what malware leaves behind, without its window when given switches.\r\n"
           L"\r\n"
           L"Tolvane.exe [/check] [/repair] [/clean-autorun] [/vaccinate] [/undo] [/report FILE] [/quiet]\r\n"
           L"            [/no-backup]\r\n"
           L"\r\n"
           L"  /check          lists what the other switches would change; changes nothing\r\n"
           L"  /repair         Fix Entire Restrictions, after a backup of what it changes\r\n"
           L"  /clean-autorun  deletes autorun.inf from the roots of the fixed and removable drives\r\n"
           L"  /vaccinate      Vaccinate For USB, after a backup\r\n"
           L"  /undo           puts back the newest backup not yet undone\r\n"
           L"  /report FILE    also writes the result as JSON (UTF-8) to FILE\r\n"
           L"  /quiet          prints nothing\r\n"
           L"  /no-backup      /repair and /vaccinate change the registry also when no backup can be written\r\n"
           L"  /?              this text\r\n"
           L"\r\n"
           L"The switches run in this order, whatever the order given.\r\n"
           L"Exit codes: 0 done, nothing failed (/check: nothing would change); 1 /check found something to\r\n"
           L"change; 2 bad switches; 3 another copy of Tolvane is running; 4 something could not be\r\n"
           L"changed (/check: could not be checked); 5 a backup could not be written, so nothing was\r\n"
           L"changed.\r\n";
}

int RunCommandLine(const std::vector<std::wstring>& arguments) {
    std::wstring error;
    std::optional<Options> options = ParseOptions(arguments, error);
    if (!options || options->help) {
        const bool quiet = std::any_of(arguments.begin(), arguments.end(),
                                       [](const std::wstring& argument) {
                                           return argument.size() > 1 && LowerCase(argument.substr(1)) == L"quiet";
                                       });
        Output out(quiet);
        if (!options) {
            out.Line(error);
            out.Line();
        }
        // Line by line: a line break inside a line is printed escaped.
        const std::wstring usage = UsageText();
        for (size_t start = 0, end; (end = usage.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
            out.Line(usage.substr(start, end - start));
        }
        if (options) {
            return kDone;
        }
        // The report still says why, when its own path was understood.
        Json report = Json::Object();
        report.Add(L"program", L"Tolvane")
            .Add(L"reportVersion", kReportVersion)
            .Add(L"version", kVersion)
            .Add(L"error", error);
        return WriteReport(ReportPathOf(arguments), report, kBadArguments, Output(true));
    }
    Run run(*options);
    try {
        return run.Execute();
    } catch (const AppError& failure) {
        run.Stopped(failure.Message());
    } catch (const std::exception& failure) {
        run.Stopped(FromUtf8(failure.what()));
    }
    return run.Finish(kSomethingFailed);
}

}  // namespace cli
