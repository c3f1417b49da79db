// Tolvane.exe with switches, as an administrator's script runs it, against the infected machine
// of registry/testdata/infected.reg: the check changes nothing and finds what the repair then
// changes, undo puts the machine back, and each exit code shows once. The window's "Check This
// PC…" shows the same findings in the user's words and runs the repair on a Yes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "base/Text.h"
#include "tests/actions/BackupTesting.h"
#include "tests/actions/CommandLineTesting.h"
#include "tests/actions/RepairRunTesting.h"
#include "tests/fixtures/AutorunMapping.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

using namespace actions_test;
using tolvane_test::JsonValue;

const wchar_t kExplorerPolicies[] = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)";

class CommandLineTest : public FixEntireRestrictionsTest {
  protected:
    void SetUp() override {
        FixEntireRestrictionsTest::SetUp();
        tolvane_test::DeleteMapping();
    }

    Snapshot State() const { return RegistryState(keys_, {&infected_, &fixed_}); }

    // The routines whose block of fixed.reg does not hold now: what a repair run would change.
    std::set<std::wstring> RoutinesThatWouldChange() const {
        std::set<std::wstring> names;
        for (const RegBlock& block : fixed_.blocks) {
            if (!block.title.empty() && !Violations(block).empty()) {
                names.insert(block.title);
            }
        }
        return names;
    }
};

TEST_F(CommandLineTest, CheckFindsWhatTheRepairChangesAndUndoPutsTheMachineBack) {
    const Snapshot infected = State();
    const std::set<std::wstring> expected = RoutinesThatWouldChange();
    ASSERT_GE(expected.size(), 10u) << "the fixture infects too little to show anything";

    // The check: exit code 1, its findings in the report, and not one byte changed.
    const std::wstring checkReport = ReportPath(L"check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkReport + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"") << "the check changed the registry";
    EXPECT_FALSE(tolvane_test::MappingValue().has_value()) << "the check set the vaccine";
    JsonValue report = ReadReport(checkReport);
    ASSERT_TRUE(report.Has(L"check"));
    EXPECT_EQ(report[L"exitCode"].number, 1);
    EXPECT_EQ(report[L"program"].text, L"Tolvane");
    EXPECT_EQ(report[L"version"].text, L"2.1.1.77");
    EXPECT_EQ(report[L"windows"].text.rfind(L"Microsoft Windows ", 0), 0u) << ToUtf8(report[L"windows"].text);
    EXPECT_FALSE(report[L"check"][L"nothingToChange"].boolean);
    EXPECT_FALSE(report[L"check"][L"vaccineSet"].boolean);
    EXPECT_TRUE(report[L"check"][L"autorunFiles"].items.empty());
    const JsonValue& routines = report[L"check"][L"routines"];
    EXPECT_EQ(routines.items.size(), 22u);
    EXPECT_EQ(RoutinesWithStatus(routines, L"would change"), expected);
    for (const JsonValue& routine : routines.items) {
        SCOPED_TRACE(ToUtf8(routine[L"name"].text));
        const bool listed = routine[L"status"].text == L"would change";
        EXPECT_EQ(routine[L"changes"].items.empty(), !listed);
        // The name for scripts, then what it means to the user.
        EXPECT_NE(routine[L"description"].text, L"");
        EXPECT_EQ(Contains(check.output,
                           L"  " + routine[L"name"].text + L" (" + routine[L"description"].text + L") would change "),
                  listed);
        for (const JsonValue& change : routine[L"changes"].items) {
            EXPECT_NE(change[L"current"].text, change[L"after"].text);
            EXPECT_EQ(change[L"item"].text.rfind(L"HKEY_", 0), 0u);
        }
    }
    // One value the infected machine holds, shown as it is now and as the repair leaves it.
    bool seen = false;
    for (const JsonValue& routine : routines.items) {
        for (const JsonValue& change : routine[L"changes"].items) {
            if (change[L"item"].text ==
                L"HKEY_CURRENT_USER\\" + std::wstring(kExplorerPolicies) + L", value \"NoFolderOptions\"") {
                seen = true;
                EXPECT_EQ(routine[L"name"].text, L"FixFolderOption");
                EXPECT_EQ(change[L"current"].text, L"dword:00000001");
                EXPECT_EQ(change[L"after"].text, L"dword:00000000");
            }
        }
    }
    EXPECT_TRUE(seen) << "NoFolderOptions is not among the findings";

    // The actions: the repair leaves what the window's run leaves, each with its backup.
    const Snapshot beforeRepair = State();
    const std::wstring actionsReport = ReportPath(L"actions.json");
    CommandLineRun actions = RunTolvane(L"/repair /clean-autorun /vaccinate /report \"" + actionsReport + L"\"");
    EXPECT_EQ(actions.exitCode, 0u) << ToUtf8(actions.output);
    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(beforeRepair, State(), fixed_.All())), L"");
    EXPECT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
    EXPECT_TRUE(Contains(actions.output, L"Done Successfully"));
    report = ReadReport(actionsReport);
    EXPECT_EQ(report[L"exitCode"].number, 0);
    EXPECT_TRUE(report[L"repair"][L"succeeded"].boolean);
    EXPECT_TRUE(report[L"repair"][L"failures"].items.empty());
    EXPECT_EQ(RoutinesWithStatus(report[L"repair"][L"routines"], L"changed"), expected);
    for (const JsonValue& routine : report[L"repair"][L"routines"].items) {
        EXPECT_NE(routine[L"description"].text, L"") << ToUtf8(routine[L"name"].text);
    }
    EXPECT_EQ(report[L"vaccinate"][L"status"].text, L"set");
    EXPECT_TRUE(report[L"cleanAutorun"][L"succeeded"].boolean);
    for (const wchar_t* action : {L"repair", L"vaccinate"}) {
        const std::wstring backup = report[action][L"backup"].text;
        EXPECT_NE(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(backup);
    }
    EXPECT_EQ(BackupNames().size(), 2u);

    // What is left is the notepad.exe Debugger that no fix touches: a program started in place of
    // another, for /remove-hijacks.
    CommandLineRun clean = RunTolvane(L"/check");
    EXPECT_EQ(clean.exitCode, 1u) << ToUtf8(clean.output);
    EXPECT_FALSE(Contains(clean.output, L" would change ")) << ToUtf8(clean.output);
    EXPECT_TRUE(Contains(LowerCase(clean.output),
                         L"image file execution options\\notepad.exe, value \"debugger\": "
                         L"starts another program instead of notepad.exe: svchost.exe"))
        << ToUtf8(clean.output);

    // Undo takes the newest backup first: the vaccine, then the repair.
    if (UnderWine()) {
        // Wine shows no file as the administrators' (BackupTesting.h): each machine-wide item is
        // refused and named, the backup kept; the per-user items of the repair come back.
        const std::wstring undoReport = ReportPath(L"undo.json");
        CommandLineRun refused = RunTolvane(L"/undo /report \"" + undoReport + L"\"");
        EXPECT_EQ(refused.exitCode, 4u) << ToUtf8(refused.output);
        EXPECT_EQ(ReadReport(undoReport)[L"undo"][L"status"].text, L"failed");
        EXPECT_TRUE(Contains(refused.output, L"\"Vaccinate For USB\""));
        EXPECT_TRUE(Contains(refused.output, L": not put back, in a file any user can write\r\n"));
        EXPECT_TRUE(tolvane_test::MappingValue().has_value());
        for (const std::wstring& name : BackupNames()) {
            if (name.find(L" Vaccinate For USB") != std::wstring::npos) {  // " (2)" when of the same second
                const std::wstring path = BackupsFolder() + L"\\" + name;
                ASSERT_TRUE(MoveFileW(path.c_str(), (path.substr(0, path.size() - 4) + L" (undone).reg").c_str()));
            }
        }
        CommandLineRun repairRefused = RunTolvane(L"/undo");
        EXPECT_EQ(repairRefused.exitCode, 4u) << ToUtf8(repairRefused.output);
        EXPECT_TRUE(Contains(repairRefused.output, L"\"Fix Entire Restrictions\""));
        EXPECT_EQ(PerUserDifferences(infected, State()), L"");
        return;
    }
    const std::wstring undoReport = ReportPath(L"undo.json");
    CommandLineRun undoVaccine = RunTolvane(L"/undo /report \"" + undoReport + L"\"");
    EXPECT_EQ(undoVaccine.exitCode, 0u) << ToUtf8(undoVaccine.output);
    EXPECT_EQ(ReadReport(undoReport)[L"undo"][L"status"].text, L"undone");
    EXPECT_TRUE(Contains(undoVaccine.output, L"\"Vaccinate For USB\""));
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    CommandLineRun undoRepair = RunTolvane(L"/undo");
    EXPECT_EQ(undoRepair.exitCode, 0u) << ToUtf8(undoRepair.output);
    EXPECT_TRUE(Contains(undoRepair.output, L"\"Fix Entire Restrictions\""));
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    CommandLineRun nothing = RunTolvane(L"/undo");
    EXPECT_EQ(nothing.exitCode, 0u);
    EXPECT_TRUE(Contains(nothing.output, L"There is no change to undo.")) << ToUtf8(nothing.output);
}

// A value that holds escape sequences is printed with them escaped: it cannot rewrite, recolour
// or reorder the administrator's console.
TEST_F(CommandLineTest, RegistryTextReachesTheOutputWithItsControlCharactersEscaped) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\International", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const wchar_t format[] =
        L"\x1b[2J\x1b[31mhh\x07\x9b"
        L"0m\u202e";
    ASSERT_EQ(RegSetValueExW(key, L"sTimeFormat", 0, REG_SZ, reinterpret_cast<const BYTE*>(format), sizeof format),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::wstring path = ReportPath(L"escaped.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + path + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_TRUE(Contains(check.output,
                         L"value \"sTimeFormat\": \"\\x1b[2J\\x1b[31mhh\\x07\\x9b0m\\u202e\" -> "
                         L"\"hh:mm:ss tt\""))
        << ToUtf8(check.output);
    for (wchar_t c : check.output) {
        ASSERT_TRUE(c >= 0x20 || c == L'\r' || c == L'\n' || c == L'\t') << "raw control character " << int(c);
        ASSERT_FALSE((c >= 0x7F && c <= 0x9F) || c == 0x202E) << "raw character " << int(c);
    }
    // The report keeps the text as it is, in JSON's own escapes.
    bool found = false;
    const JsonValue report = ReadReport(path);
    for (const JsonValue& routine : report[L"check"][L"routines"].items) {
        for (const JsonValue& change : routine[L"changes"].items) {
            if (Contains(change[L"item"].text, L"sTimeFormat")) {
                found = true;
                EXPECT_EQ(change[L"current"].text, L"\"" + std::wstring(format) + L"\"");
            }
        }
    }
    EXPECT_TRUE(found);
}

// The log's lines, without their line ends.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The actions named by the log's headings, in order; a heading without its time, offset, origin
// and user fails the test.
std::vector<std::wstring> LoggedActions(const std::wstring& log) {
    static const std::wregex heading(
        LR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d  (.+)  \(command line, [^,]+\\[^,]+, elevated\)$)");
    std::vector<std::wstring> actions;
    for (const std::wstring& line : LinesOf(log)) {
        std::wsmatch match;
        if (line.rfind(L"  ", 0) == 0) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, match, heading)) << "not a heading: " << ToUtf8(line);
        if (match.size() > 1) {
            actions.push_back(match[1].str());
        }
    }
    return actions;
}

// Every action that changes something appends its lines to Tolvane.log beside its backup: the
// backup, each item changed, the result. The check logs nothing, and the log only ever grows.
TEST_F(CommandLineTest, EachActionAppendsWhatItChangedToTheLogAndTheCheckNothing) {
    CommandLineRun check = RunTolvane(L"/check");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_EQ(GetFileAttributesW(MachineLogPath().c_str()), INVALID_FILE_ATTRIBUTES) << "the check wrote a log";

    const std::wstring path = ReportPath(L"logged.json");
    CommandLineRun actions = RunTolvane(L"/repair /clean-autorun /vaccinate /report \"" + path + L"\"");
    ASSERT_EQ(actions.exitCode, 0u) << ToUtf8(actions.output);
    const JsonValue report = ReadReport(path);
    const std::wstring log = LogText();
    EXPECT_EQ(LoggedActions(log),
              (std::vector<std::wstring>{L"Fix Entire Restrictions", L"Fix Situation (autorun cleanup)",
                                         L"Vaccinate For USB"}));
    const std::vector<std::wstring> lines = LinesOf(log);
    auto has = [&lines](const std::wstring& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(L"  backup: " + report[L"repair"][L"backup"].text)) << ToUtf8(log);
    EXPECT_TRUE(has(L"  backup: " + report[L"vaccinate"][L"backup"].text)) << ToUtf8(log);
    size_t changed = 0;
    for (const JsonValue& routine : report[L"repair"][L"routines"].items) {
        for (const JsonValue& change : routine[L"changed"].items) {
            ++changed;
            EXPECT_TRUE(has(L"  changed: " + change[L"item"].text + L": " + change[L"current"].text + L" -> " +
                            change[L"after"].text))
                << ToUtf8(change[L"item"].text);
        }
    }
    EXPECT_GE(changed, 10u);
    EXPECT_TRUE(
        has(L"  changed: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\"
            L"Autorun.inf: set to @SYS:DoesNotExist"))
        << ToUtf8(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"  result: Done Successfully"), 3);

    CommandLineRun undo = RunTolvane(L"/undo");
    const std::wstring undone = LogText();
    ASSERT_EQ(undone.rfind(log, 0), 0u) << "the log was not appended to";
    const std::wstring added = undone.substr(log.size());
    EXPECT_EQ(LoggedActions(added), std::vector<std::wstring>{L"Undo"});
    EXPECT_TRUE(Contains(
        added, L"\r\n  backup undone: " + report[L"vaccinate"][L"backup"].text + L" (\"Vaccinate For USB\" of "))
        << ToUtf8(added);
    if (UnderWine()) {
        // Wine shows no file as the administrators' (BackupTesting.h): the machine-wide item stays.
        EXPECT_EQ(undo.exitCode, 4u);
        EXPECT_TRUE(Contains(added, L"\r\n  not put back: ")) << ToUtf8(added);
        EXPECT_TRUE(Contains(added, L"\r\n  result: Done With Errors: the backup is kept\r\n")) << ToUtf8(added);
    } else {
        EXPECT_EQ(undo.exitCode, 0u);
        EXPECT_TRUE(Contains(added, L"\r\n  result: Done Successfully: everything was put back\r\n")) << ToUtf8(added);
    }

    RunTolvane(L"/check");
    EXPECT_EQ(LogText(), undone) << "the check wrote to the log";
}

// At 1 MiB the log becomes Tolvane.1.log, once; a log that another program holds open without
// sharing stops no action: the action is done and its result says it was not logged.
TEST_F(CommandLineTest, AFullLogRollsOverOnceAndOneHeldOpenLeavesTheActionDoneButNotLogged) {
    const std::wstring logPath = MachineLogPath();
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, logPath.substr(0, logPath.rfind(L'\\')).c_str(), nullptr), ERROR_SUCCESS);
    const std::string full = "\xEF\xBB\xBF" + std::string(1024 * 1024 - 3, 'x');
    std::ofstream(std::filesystem::path(logPath), std::ios::binary) << full;

    EXPECT_EQ(RunTolvane(L"/vaccinate").exitCode, 0u);
    EXPECT_EQ(FileBytes(MachineLogPath(L"Tolvane.1.log")), full);
    const std::wstring first = LogText();
    EXPECT_EQ(LoggedActions(first), std::vector<std::wstring>{L"Vaccinate For USB"});
    EXPECT_EQ(RunTolvane(L"/vaccinate").exitCode, 0u);
    EXPECT_EQ(FileBytes(MachineLogPath(L"Tolvane.1.log")), full) << "the log rolled over twice";
    const std::wstring second = LogText();
    EXPECT_EQ(second.rfind(first, 0), 0u);
    EXPECT_TRUE(Contains(second.substr(first.size()), L"\r\n  unchanged: HKEY_LOCAL_MACHINE\\")) << ToUtf8(second);

    HANDLE held = CreateFileW(logPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring path = ReportPath(L"notlogged.json");
    CommandLineRun repair = RunTolvane(L"/repair /report \"" + path + L"\"");
    CloseHandle(held);
    EXPECT_EQ(repair.exitCode, 0u) << ToUtf8(repair.output);
    EXPECT_TRUE(Contains(repair.output, L"\r\n  not logged: " + logPath + L": ")) << ToUtf8(repair.output);
    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"") << "the repair was not done";
    const JsonValue report = ReadReport(path);
    EXPECT_TRUE(report[L"repair"][L"succeeded"].boolean);
    EXPECT_EQ(report[L"repair"][L"notLogged"].text.rfind(L"not logged: " + logPath + L": ", 0), 0u);
    EXPECT_EQ(LogText(), second);
}

// The parser's cases are app/CommandLine_test.cpp's table; here the program says what it refused,
// with the usage, exits with two and still writes the report whose path it understood.
TEST(CommandLineUsage, BadSwitchesPrintTheReasonAndTheUsageAndWriteTheReport) {
    const std::wstring path = ReportPath(L"bad.json");
    CommandLineRun run = RunTolvane(L"/repair /fix /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.output.rfind(L"Unknown switch: /fix\r\n\r\nTolvane ", 0), 0u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"\r\nTolvane.exe [/check] [/repair]")) << "no usage";
    JsonValue report = ReadReport(path);
    EXPECT_EQ(report[L"exitCode"].number, 2);
    EXPECT_EQ(report[L"error"].text, L"Unknown switch: /fix");
}

TEST(CommandLineUsage, QuietPrintsNothingAlsoForBadSwitches) {
    CommandLineRun run = RunTolvane(L"/check /bogus /quiet");
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.output, L"");
}

TEST(CommandLineUsage, QuestionMarkPrintsTheUsageAndExitsWithZero) {
    CommandLineRun run = RunTolvane(L"/?");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output.rfind(L"Tolvane ", 0), 0u) << ToUtf8(run.output);
    for (const wchar_t* line :
         {L"\r\n  /check ", L"\r\n  /undo ", L"\r\n  /report FILE ", L"\r\n  /? ", L"\r\nExit codes: 0"}) {
        EXPECT_TRUE(Contains(run.output, line)) << ToUtf8(line);
    }
}

// The window and a script must never change the registry at the same time; a name squatted by
// another program alone stops nothing.
TEST_F(CommandLineTest, WhileTheWindowRunsNothingIsDoneAndTheExitCodeIsThree) {
    {
        HANDLE squatter = CreateMutexW(nullptr, TRUE, L"TOLVANE.EXE");
        ASSERT_NE(squatter, nullptr);
        CommandLineRun run = RunTolvane(L"/check /quiet");
        EXPECT_EQ(run.exitCode, 1u) << "a squatted name stopped the check";
        CloseHandle(squatter);
    }
    StartReady();
    const Snapshot infected = State();
    const std::wstring path = ReportPath(L"another.json");
    CommandLineRun run = RunTolvane(L"/repair /vaccinate /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 3u) << ToUtf8(run.output);
    EXPECT_EQ(ReadReport(path)[L"exitCode"].number, 3);
    EXPECT_TRUE(Contains(run.output, L"Another copy of Tolvane is running")) << ToUtf8(run.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    EXPECT_TRUE(BackupNames().empty());
    EXPECT_TRUE(app_.Running());
}

// A key that the user may read but not change: the rest of the run goes on, the report names
// the key and its reason, and the exit code is four.
TEST_F(CommandLineTest, AKeyThatCannotBeChangedEndsWithFourAndIsNamedInTheReport) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kExplorerPolicies, 0, WRITE_DAC | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key));
    RegCloseKey(key);

    const std::wstring path = ReportPath(L"failed.json");
    CommandLineRun run = RunTolvane(L"/repair /vaccinate /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 4u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"Done With Errors"));
    const std::wstring keyName = L"HKEY_CURRENT_USER\\" + std::wstring(kExplorerPolicies);
    EXPECT_TRUE(Contains(run.output, L"Not changed: " + keyName + L": ")) << ToUtf8(run.output);
    JsonValue report = ReadReport(path);
    EXPECT_EQ(report[L"exitCode"].number, 4);
    EXPECT_FALSE(report[L"repair"][L"succeeded"].boolean);
    const JsonValue& failures = report[L"repair"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    EXPECT_EQ(failures.items[0][L"item"].text, keyName);
    EXPECT_FALSE(failures.items[0][L"reason"].text.empty());
    const std::set<std::wstring> failed = RoutinesWithStatus(report[L"repair"][L"routines"], L"failed");
    EXPECT_TRUE(failed.count(L"FixFolderOption")) << "the key's routine is not marked failed";
    EXPECT_FALSE(failed.count(L"FixTaskMgr")) << "a routine of other keys is marked failed";
    // What does not depend on the key was done.
    EXPECT_EQ(JoinLines(Violations(*fixed_.Find(L"FixTaskMgr"))), L"");
    EXPECT_EQ(report[L"vaccinate"][L"status"].text, L"set");
}

// Files where both backup folders should be: nothing changes and the exit code is five, unless
// /no-backup is given; the report is written either way and says why there is no backup.
TEST_F(CommandLineTest, WhenNoBackupCanBeWrittenNothingChangesAndTheExitCodeIsFiveUnlessNoBackup) {
    for (const std::wstring& folder : {BackupsFolder(), SecondBackupsFolder()}) {
        SHCreateDirectoryExW(nullptr, folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
        std::ofstream(std::filesystem::path(folder)) << "in the way";
    }
    const Snapshot infected = State();
    const std::wstring path = ReportPath(L"nobackup.json");
    CommandLineRun run = RunTolvane(L"/repair /clean-autorun /vaccinate /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 5u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"Nothing was changed")) << ToUtf8(run.output);
    EXPECT_TRUE(
        Contains(run.output, L"No backup could be written (the backup could not be written to " + BackupsFolder()))
        << ToUtf8(run.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    JsonValue report = ReadReport(path);
    EXPECT_EQ(report[L"exitCode"].number, 5);
    EXPECT_FALSE(report[L"error"].text.empty());
    EXPECT_EQ(report[L"repair"][L"backup"].kind, JsonValue::Kind::Null);
    EXPECT_NE(report[L"repair"][L"backupError"].text.find(SecondBackupsFolder()), std::wstring::npos);

    const std::wstring withoutPath = ReportPath(L"withoutbackup.json");
    CommandLineRun without = RunTolvane(L"/repair /vaccinate /no-backup /report \"" + withoutPath + L"\"");
    EXPECT_EQ(without.exitCode, 0u) << ToUtf8(without.output);
    EXPECT_TRUE(Contains(without.output, L"Fix Entire Restrictions (no backup: the backup could not be written to "))
        << ToUtf8(without.output);
    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"");
    EXPECT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
    report = ReadReport(withoutPath);
    EXPECT_EQ(report[L"exitCode"].number, 0);
    for (const wchar_t* action : {L"repair", L"vaccinate"}) {
        EXPECT_EQ(report[action][L"backup"].kind, JsonValue::Kind::Null) << ToUtf8(action);
        EXPECT_FALSE(report[action][L"backupError"].text.empty()) << ToUtf8(action);
    }
}

// What a program of the user can put in the way of a backup stops no repair: the repair leaves
// the repaired state, and the report is written.
struct KillSwitch {
    const char* name;
    std::function<void()> plant;
    const wchar_t* notBackedUp;  // the start of an item listed as not backed up; nullptr: none
};

const wchar_t kIfeoKey[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

void MakeLinkLoop() {
    const std::wstring mmc = std::wstring(kIfeoKey) + L"\\MMC.exe";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (mmc + L"\\Loop").c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring target = L"\\Registry\\Machine\\" + mmc;
    RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                   static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(key);
}

void MakeHugeValue() {
    std::vector<BYTE> big(16 * 1024 * 1024, 0x5a);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeoKey) + L"\\Ping.exe").c_str(), L"Big", REG_BINARY,
                              big.data(), static_cast<DWORD>(big.size())),
              ERROR_SUCCESS);
}

// A subkey of a key the repair deletes that no one may read.
void LockRecordedKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeoKey) + L"\\cmd.exe\\Locked").c_str(), 0, nullptr,
                              0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ACL empty;
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    ASSERT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &empty, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class KillSwitchTest : public CommandLineTest, public testing::WithParamInterface<KillSwitch> {};

TEST_P(KillSwitchTest, TheRepairRunsAndTheReportIsWritten) {
    GetParam().plant();
    const std::wstring path = ReportPath(L"killswitch.json");
    CommandLineRun run = RunTolvane(L"/repair /report \"" + path + L"\"");
    JsonValue report = ReadReport(path);
    const bool locked = GetParam().notBackedUp && Contains(GetParam().notBackedUp, L"Locked");
    // The locked key shuts the repair out too: that key alone stays, the rest is repaired.
    EXPECT_EQ(run.exitCode, locked ? 4u : 0u) << ToUtf8(run.output);
    EXPECT_EQ(report[L"exitCode"].number, locked ? 4 : 0);
    for (const RegBlock& block : fixed_.blocks) {
        if (!block.title.empty() && !(locked && block.title == L"FixExecutionOptions")) {
            EXPECT_EQ(JoinLines(Violations(block)), L"") << ToUtf8(block.title);
        }
    }
    const std::wstring backup = report[L"repair"][L"backup"].text;
    EXPECT_NE(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(backup);
    if (GetParam().notBackedUp) {
        const JsonValue& items = report[L"repair"][L"notBackedUp"];
        ASSERT_EQ(items.items.size(), 1u);
        EXPECT_EQ(items.items[0][L"item"].text.rfind(GetParam().notBackedUp, 0), 0u)
            << ToUtf8(items.items[0][L"item"].text);
        EXPECT_TRUE(Contains(run.output, L"  Not backed up: " + items.items[0][L"item"].text)) << ToUtf8(run.output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KillSwitchTest,
    testing::Values(
        KillSwitch{"VelmoraFile",
                   [] {
                       const std::wstring folder = BackupsFolder();
                       const std::wstring velmora = folder.substr(0, folder.find(L"\\Velmora") + 8);
                       std::ofstream(std::filesystem::path(velmora)) << "in the way";
                   },
                   nullptr},
        KillSwitch{"SuperscriptDigitName",
                   [] {
                       SHCreateDirectoryExW(nullptr, BackupsFolder().c_str(), nullptr);
                       std::ofstream(std::filesystem::path(BackupsFolder() + L"\\2026-01-01 00-00-00 x (\u00b2).reg"))
                           << "x";
                   },
                   nullptr},
        KillSwitch{"DenyReadOnARecordedKey", LockRecordedKey,
                   L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
                   L"Options\\cmd.exe\\Locked"},
        KillSwitch{"LinkLoop", MakeLinkLoop,
                   L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
                   L"Options\\MMC.exe\\Loop"},
        KillSwitch{"SixteenMegabyteValue", MakeHugeValue, nullptr}),
    [](const testing::TestParamInfo<KillSwitch>& param) { return std::string(param.param.name); });

// The backup a program without admin rights planted among the user's: /undo writes none of its
// machine-wide items and lists each with the reason; the per-user item is put back.
TEST_F(CommandLineTest, UndoOfAPlantedPerUserBackupWritesNoMachineWideItem) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kIfeoRegedit);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSystemPolicies, L"DisableTaskMgr");
    const DWORD zero = 0;
    RegSetKeyValueW(HKEY_CURRENT_USER, kExplorerPoliciesKey, L"NoFolderOptions", REG_DWORD, &zero, sizeof zero);
    const std::vector<KeyRef> machine = {
        {HKEY_LOCAL_MACHINE, kIfeoRegedit}, {HKEY_LOCAL_MACHINE, kDrivers32}, {HKEY_LOCAL_MACHINE, kSystemPolicies}};
    const Snapshot before = TakeTreeSnapshot(machine);
    PlantBackup();

    const std::wstring path = ReportPath(L"planted.json");
    CommandLineRun run = RunTolvane(L"/undo /report \"" + path + L"\"");
    EXPECT_EQ(run.exitCode, 4u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"The backup of \"Fix Entire Restrictions\" of " + std::wstring(kPlantedTime) +
                                         L" in " + PerUserBackupsFolder()))
        << ToUtf8(run.output);
    for (const std::wstring& line : PlantedRefusals()) {
        EXPECT_TRUE(Contains(run.output, L"    " + line + L"\r\n")) << ToUtf8(line) << "\n" << ToUtf8(run.output);
    }
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot(machine))), L"");
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kExplorerPoliciesKey, L"NoFolderOptions", RRF_RT_REG_DWORD, nullptr,
                           &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 1u);
    JsonValue report = ReadReport(path);
    EXPECT_EQ(report[L"undo"][L"notPutBack"].items.size(), 3u);
}

// A damaged backup is refused whole: nothing is put back and the exit code is four.
TEST_F(CommandLineTest, UndoOfADamagedBackupPutsNothingBackAndEndsWithFour) {
    const std::wstring path = ReportPath(L"repair.json");
    ASSERT_EQ(RunTolvane(L"/repair /report \"" + path + L"\"").exitCode, 0u);
    const std::wstring backup = ReadReport(path)[L"repair"][L"backup"].text;
    const Snapshot repaired = State();
    std::string bytes;
    {
        std::ifstream in(std::filesystem::path(backup), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 100u);
    std::ofstream(std::filesystem::path(backup), std::ios::binary | std::ios::trunc)
        << bytes.substr(0, bytes.size() - 40);
    CommandLineRun undo = RunTolvane(L"/undo");
    EXPECT_EQ(undo.exitCode, 4u) << ToUtf8(undo.output);
    EXPECT_TRUE(Contains(undo.output, L"The backup " + backup + L" is damaged; nothing was put back."))
        << ToUtf8(undo.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(repaired, State())), L"");
}

// The values and keys of the fixture's block that do not hold now, each named once: what its
// routine would change, counted from the fixture rather than from what the program reports.
std::set<std::pair<std::wstring, bool>> ItemsToChange(const RegBlock& block) {
    std::set<std::pair<std::wstring, bool>> items;
    for (const RegKeyStatement& statement : block.keys) {
        const std::wstring key = LowerCase(statement.FullName());
        if (statement.absent) {
            if (!Violations({block.title, {statement}}).empty()) {
                items.insert({key, true});
            }
            continue;
        }
        // Each value alone: one that differs, or whose key is missing, is one to change.
        for (const RegValueStatement& value : statement.values) {
            RegKeyStatement single = statement;
            single.values = {value};
            if (!Violations({block.title, {single}}).empty()) {
                items.insert({key + L"\\" + LowerCase(value.name), false});
            }
        }
    }
    return items;
}

// "2 values, 1 key".
std::wstring CountText(size_t values, size_t keys) {
    std::wstring count;
    if (values) {
        count = std::to_wstring(values) + (values == 1 ? L" value" : L" values");
    }
    if (keys) {
        count += (count.empty() ? L"" : L", ") + std::to_wstring(keys) + (keys == 1 ? L" key" : L" keys");
    }
    return count;
}

// What the window's box lists: each description whose routines' blocks of fixed.reg do not hold,
// once, with the count of their values and keys; past twenty lines the first ones.
std::vector<std::wstring> ExpectedBoxLines(const JsonValue& check, const RegFile& fixed) {
    std::vector<std::pair<std::wstring, std::set<std::pair<std::wstring, bool>>>> described;
    for (const JsonValue& routine : check[L"routines"].items) {
        const RegBlock* block = fixed.Find(routine[L"name"].text);
        if (!block) {
            continue;
        }
        const std::set<std::pair<std::wstring, bool>> items = ItemsToChange(*block);
        if (items.empty()) {
            continue;
        }
        auto line = std::find_if(described.begin(), described.end(),
                                 [&](const auto& made) { return made.first == routine[L"description"].text; });
        if (line == described.end()) {
            described.push_back({routine[L"description"].text, {}});
            line = described.end() - 1;
        }
        line->second.insert(items.begin(), items.end());
    }
    std::vector<std::wstring> lines;
    for (const auto& [description, items] : described) {
        const size_t keys = std::count_if(items.begin(), items.end(), [](const auto& item) { return item.second; });
        lines.push_back(description + L" (" + CountText(items.size() - keys, keys) + L")");
    }
    if (!check[L"vaccineSet"].boolean) {
        lines.push_back(L"USB Infection Prevention is not set");
    }
    if (lines.size() > 20) {
        const size_t more = lines.size() - 19;
        lines.resize(19);
        lines.push_back(L"\u2026 and " + std::to_wstring(more) + L" more: see the full list with Tolvane.exe /check");
    }
    return lines;
}

// The box's lines between its heading and the first empty line.
std::vector<std::wstring> BoxLines(const std::wstring& text) {
    const std::wstring heading = L"These would be changed:\r\n\r\n";
    std::vector<std::wstring> lines;
    EXPECT_EQ(text.rfind(heading, 0), 0u) << ToUtf8(text);
    for (size_t start = heading.size(), end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        if (end == start) {
            break;
        }
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The window's check: the same findings as the switch in the user's words, and at the end the
// question that runs "Fix Entire Restrictions"; the next one offers the vaccine.
class WindowCheckTest : public CommandLineTest {
  protected:
    // The check's box after the switch's report of the same machine: its lines and its question.
    driver::DialogInfo OpenCheck() {
        const std::wstring path = ReportPath(L"window.json");
        CommandLineRun check = RunTolvane(L"/check /quiet /report \"" + path + L"\"");
        EXPECT_EQ(check.exitCode, 1u);
        EXPECT_EQ(check.output, L"");
        report_ = ReadReport(path);
        infectedState_ = State();

        StartReady();
        std::optional<driver::DialogInfo> box = OpenCheckOfThisPc(app_);
        if (!box) {
            ADD_FAILURE() << "no box";
            return {};
        }
        EXPECT_EQ(box->caption, L"Tolvane");
        EXPECT_EQ(BoxLines(box->text), ExpectedBoxLines(report_[L"check"], fixed_)) << ToUtf8(box->text);
        for (const JsonValue& routine : report_[L"check"][L"routines"].items) {
            EXPECT_FALSE(Contains(box->text, routine[L"name"].text)) << ToUtf8(routine[L"name"].text);
        }
        EXPECT_TRUE(EndsWithNoCase(box->text, L"\r\n\r\nRun Fix Entire Restrictions now?")) << ToUtf8(box->text);
        return *box;
    }

    // The question of the programs started in place of others, in a box of its own with the list;
    // No, and nothing more is asked.
    void ExpectHijackQuestionAnsweredNo(HWND previous) {
        std::optional<driver::DialogInfo> hijacks = NextBox(app_, previous);
        ASSERT_TRUE(hijacks.has_value()) << "the hijacks were not offered";
        EXPECT_EQ(hijacks->text.rfind(L"Programs started in place of others:\r\n", 0), 0u) << ToUtf8(hijacks->text);
        EXPECT_TRUE(Contains(hijacks->text, L"notepad.exe, value \"Debugger\"")) << ToUtf8(hijacks->text);
        EXPECT_TRUE(EndsWithNoCase(hijacks->text, L"\r\n\r\nRemove these entries?")) << ToUtf8(hijacks->text);
        app_.PressDialogButton(*hijacks, IDNO);
        EXPECT_FALSE(NextBox(app_, hijacks->window, 3000).has_value());
    }

    JsonValue report_;
    Snapshot infectedState_;
};

TEST_F(WindowCheckTest, NoToEveryQuestionChangesNothing) {
    driver::DialogInfo box = OpenCheck();
    ASSERT_NE(box.window, nullptr);
    app_.SaveScreenShot(driver::ExeFolder() + L"actions-check-this-pc.bmp");
    app_.PressDialogButton(box, IDNO);
    std::optional<driver::DialogInfo> vaccine = NextBox(app_, box.window);
    ASSERT_TRUE(vaccine.has_value()) << "the vaccine was not offered";
    EXPECT_EQ(vaccine->text, L"Run Vaccinate For USB now?");
    app_.PressDialogButton(*vaccine, IDNO);
    // The drives hold no autorun.inf; the notepad.exe Debugger no fix touches is the last question.
    ExpectHijackQuestionAnsweredNo(vaccine->window);

    EXPECT_EQ(JoinLines(SnapshotDifferences(infectedState_, State())), L"");
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    EXPECT_TRUE(BackupNames().empty());
    EXPECT_TRUE(app_.Control(L"suiButton4").visible);
    EXPECT_TRUE(app_.Control(L"suiButton5").visible);
    EXPECT_EQ(driver::WindowText(label22_), kRepairProcessing);
}

// Yes is the button's click: its backup, its bar and its result.
TEST_F(WindowCheckTest, YesRunsFixEntireRestrictionsAsTheButtonDoes) {
    driver::DialogInfo box = OpenCheck();
    ASSERT_NE(box.window, nullptr);
    app_.PressDialogButton(box, IDYES);
    std::optional<driver::DialogInfo> vaccine = NextBox(app_, box.window);
    ASSERT_TRUE(vaccine.has_value()) << "the vaccine was not offered after the repair";
    EXPECT_EQ(vaccine->text, L"Run Vaccinate For USB now?");
    ExpectDoneWindow();
    app_.PressDialogButton(*vaccine, IDNO);
    ExpectHijackQuestionAnsweredNo(vaccine->window);

    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(infectedState_, State(), fixed_.All())), L"");
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    const std::vector<std::wstring> backups = BackupNames();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(IsBackupName(backups[0], L"Fix Entire Restrictions")) << ToUtf8(backups[0]);
}

}  // namespace
