// Programs started in place of others, through the real exe: /check lists one entry of every
// kind (registry/testdata/hijacks.reg, both views where Windows keeps two) with its program and
// company, /remove-hijacks removes them after a backup and leaves Windows' defaults, /undo puts
// them back, and the window's check offers the removal.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "base/Text.h"
#include "registry/testing/BackupFiles.h"
#include "tests/actions/BackupTesting.h"
#include "tests/actions/CommandLineTesting.h"

namespace {

using namespace actions_test;
using tolvane_test::JsonValue;

// Plants redirected program starts in the registry and follows them through listing, removal and
// undo, from the command line and from the window's check. Infect writes the entries and gathers
// the keys they live in; State takes a snapshot of those keys, so two snapshots around a step show
// whether it changed them. Command-line results come from the JSON report and the console text,
// while the window tests share HijackQuestion, which stops at the removal question and leaves the
// answer to the test. The block "removed" of the loaded file is the yardstick for the registry
// after a removal.
const wchar_t kImageOptions[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
const wchar_t kWinlogon[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)";

// Registry names and Windows paths ignore case, so both sides are lower-cased before they are
// compared.
bool SameText(const std::wstring& a, const std::wstring& b) {
    return LowerCase(a) == LowerCase(b);
}

std::wstring SystemFolderPath() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

// Creates the key if it is missing, otherwise opens it and replaces the value. The ASSERT needs a
// function returning void, and a failure leaves just this function: the caller goes on.
void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// A missing key and a missing value both give nullopt, which keeps them apart from a value that is
// present but empty.
std::optional<std::wstring> ReadText(HKEY hive, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t text[512] = {};
    // One character less than the buffer is offered, 1022 of 1024 bytes, so the last wchar_t stays
    // zero and the text is terminated even if the stored data is not. Longer data makes the query
    // fail and gives nullopt.
    DWORD size = sizeof text - sizeof(wchar_t);
    const LONG status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::optional<std::wstring>(text) : std::nullopt;
}

// The report's hijacks by their item, lower-cased (Wine keeps the case a key was made with).
std::map<std::wstring, JsonValue> ByItem(const JsonValue& hijacks) {
    std::map<std::wstring, JsonValue> items;
    for (const JsonValue& hijack : hijacks.items) {
        // Items that differ just in case share one slot and the later one wins, so the size of the
        // map counts distinct items, not report lines.
        items[LowerCase(hijack[L"item"].text)] = hijack;
    }
    return items;
}

class CommandLineHijacksTest : public testing::Test {
  protected:
    void SetUp() override {
        file_ = LoadTestData(L"hijacks.reg");
        // The window tests expect no backup after No and exactly one after Yes, so backups left by
        // an earlier test would spoil the count.
        RemoveBackups();
    }

    // Must run before State, which has no keys to look at until this has filled keys_.
    void Infect() {
        ImportBlock(ForThisWindows(*file_.Find(L"infected")));
        // Tolvane.exe itself stands in for Task Manager: an existing program with a version resource.
        SetText(std::wstring(kImageOptions) + L"\\taskmgr.exe", L"Debugger", L"\"" + driver::DefaultAppPath() + L"\"");
        // This value and the Debugger above depend on where Windows and the exe are, so they are
        // built here and not read from the file. They are written after the import, so they stand
        // even if the block sets the same values.
        SetText(kWinlogon, L"Userinit", SystemFolderPath() + L"\\userinit.exe,C:\\evil\\ui.exe,");
        keys_ = KeysOf({&file_});
        // This key is written by code, so it is added by hand to be part of the snapshots whatever
        // keys the file names.
        keys_.push_back({HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\taskmgr.exe"});
    }

    // Before Infect this covers no keys, and comparing two such snapshots would prove nothing.
    Snapshot State() const { return TakeSnapshot(keys_); }

    RegFile file_;
    std::vector<KeyRef> keys_;
};

// Raw literals, so they may end in a backslash and a key name can be appended directly. The second
// is the 32-bit view's copy of the same place on 64-bit Windows.
const std::wstring kMachineNt = LR"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\)";
const std::wstring kMachineNt32 = LR"(HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Microsoft\Windows NT\CurrentVersion\)";

TEST_F(CommandLineHijacksTest, ACleanMachineListsNoHijack) {
    const std::wstring path = ReportPath(L"clean-hijacks.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + path + L"\"");
    const JsonValue report = ReadReport(path);
    // Without this a report that has no list of hijacks at all would look the same as one with an
    // empty list.
    ASSERT_TRUE(report[L"check"].Has(L"hijacks")) << ToUtf8(check.output);
    for (const JsonValue& hijack : report[L"check"][L"hijacks"].items) {
        // Reports every entry found instead of stopping at the first, so one failing run names
        // them all.
        ADD_FAILURE() << ToUtf8(hijack[L"item"].text) << ": " << ToUtf8(hijack[L"command"].text);
    }
    EXPECT_FALSE(Contains(check.output, L"Programs started in place of others")) << ToUtf8(check.output);
}

TEST_F(CommandLineHijacksTest, CheckListsEveryKindRemoveLeavesTheDefaultsAndUndoPutsThemBack) {
    Infect();
    // Taken once the entries are in place; both the check, which must change nothing, and the
    // final undo are measured against it.
    const Snapshot infected = State();

    const std::wstring checkPath = ReportPath(L"hijacks-check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"") << "the check changed the registry";
    EXPECT_TRUE(Contains(check.output, L"  Programs started in place of others:\r\n")) << ToUtf8(check.output);
    const std::map<std::wstring, JsonValue> found = ByItem(ReadReport(checkPath)[L"check"][L"hijacks"]);
    // The first two rows are used by position further down, as the existing program and the
    // missing one, so new rows belong after them.
    const std::pair<std::wstring, const wchar_t*> expected[] = {
        {kMachineNt + L"Image File Execution Options\\taskmgr.exe, value \"Debugger\"", L"debugger"},
        {kMachineNt + L"Image File Execution Options\\rstrui.exe, value \"Debugger\"", L"debugger"},
        {kMachineNt + L"Image File Execution Options\\msconfig.exe, values \"GlobalFlag\", \"VerifierDlls\"",
         L"verifier"},
        {kMachineNt + L"SilentProcessExit\\procexp.exe, value \"MonitorProcess\"", L"exit monitor"},
        {kMachineNt32 + L"SilentProcessExit\\avp.exe, value \"MonitorProcess\"", L"exit monitor"},
        {L"HKEY_CURRENT_USER\\Software\\Classes\\exefile", L"open command"},
        {L"HKEY_CURRENT_USER\\Software\\Classes\\.com", L"open command"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\exefile\\shell\\open\\command, value @", L"open command"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\regfile\\shell\\open\\command, value @", L"open command"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.bat, value @", L"open command"},
        {kMachineNt + L"Winlogon, value \"Shell\"", L"logon"},
        {kMachineNt + L"Winlogon, value \"Userinit\"", L"logon"},
        {kMachineNt32 + L"Winlogon, value \"Shell\"", L"logon"},
        {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon, value \"Shell\"", L"logon"},
        {kMachineNt + L"Windows, value \"AppInit_DLLs\"", L"DLL injection"},
        {kMachineNt32 + L"Windows, value \"AppInit_DLLs\"", L"DLL injection"},
    };
    // Three of the 16 rows lie under Wow6432Node, which leaves 13 on 32-bit Windows. The 3 has to
    // change along with the number of such rows.
    const size_t kinds = Windows64() ? std::size(expected) : std::size(expected) - 3;
    EXPECT_EQ(found.size(), kinds);
    for (const auto& [item, kind] : expected) {
        SCOPED_TRACE(ToUtf8(item));
        if (!Windows64() && item.find(L"Wow6432Node") != std::wstring::npos) {
            continue;
        }
        auto at = found.find(LowerCase(item));
        // Stops here if the entry is missing, as the lines below read through the iterator and the
        // found.at calls later would throw.
        ASSERT_NE(at, found.end()) << "not listed";
        EXPECT_EQ(at->second[L"kind"].text, kind);
        // The view follows from the path alone: rows under HKEY_CURRENT_USER, and all rows tested
        // on 32-bit Windows, are expected as "64-bit" too.
        EXPECT_EQ(at->second[L"view"].text, item.find(L"Wow6432Node") == std::wstring::npos ? L"64-bit" : L"32-bit");
        // rfind from position 0 can match just at the start, so a result of 0 means the text
        // begins with these words.
        EXPECT_EQ(at->second[L"text"].text.rfind(L"starts another program ", 0), 0u);
        EXPECT_TRUE(Contains(LowerCase(check.output), L"    " + LowerCase(item) + L": starts another program "));
    }
    const JsonValue& standIn = found.at(LowerCase(expected[0].first));
    // Compared without case, since the path in the report may be spelled differently from the
    // driver's.
    EXPECT_TRUE(SameText(standIn[L"program"].text, driver::DefaultAppPath())) << ToUtf8(standIn[L"program"].text);
    EXPECT_TRUE(standIn[L"programExists"].boolean);
    EXPECT_EQ(standIn[L"company"].text, L"Velmora");
    EXPECT_EQ(standIn[L"description"].text, L"Tolvane - repairs what malware leaves behind");
    const JsonValue& grab = found.at(LowerCase(expected[1].first));
    EXPECT_EQ(grab[L"program"].text, L"C:\\evil\\grab.exe");
    // The command keeps its arguments while the program above is the bare path: "-quiet" appears
    // here and not there.
    EXPECT_EQ(grab[L"command"].text, L"C:\\evil\\grab.exe -quiet");
    EXPECT_FALSE(grab[L"programExists"].boolean);
    EXPECT_EQ(grab[L"company"].text, L"");

    const std::wstring removePath = ReportPath(L"hijacks-remove.json");
    CommandLineRun remove = RunTolvane(L"/remove-hijacks /report \"" + removePath + L"\"");
    EXPECT_EQ(remove.exitCode, 0u) << ToUtf8(remove.output);
    const JsonValue removed = ReadReport(removePath);
    EXPECT_TRUE(removed[L"removeHijacks"][L"succeeded"].boolean);
    // Counts the report's raw items, unlike the map's size above, so an entry listed twice would
    // be caught here.
    EXPECT_EQ(removed[L"removeHijacks"][L"hijacks"].items.size(), kinds);
    for (const JsonValue& hijack : removed[L"removeHijacks"][L"hijacks"].items) {
        EXPECT_EQ(hijack[L"status"].text, L"removed") << ToUtf8(hijack[L"item"].text);
    }
    const std::wstring backup = removed[L"removeHijacks"][L"backup"].text;
    EXPECT_NE(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(backup);
    EXPECT_NE(backup.find(L" Remove Hijacks.reg"), std::wstring::npos) << ToUtf8(backup);
    EXPECT_EQ(JoinLines(Violations(ForThisWindows(*file_.Find(L"removed")))), L"");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit"), SystemFolderPath() + L"\\userinit.exe,");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\taskmgr.exe", L"Debugger"), std::nullopt);

    const std::wstring againPath = ReportPath(L"hijacks-again.json");
    RunTolvane(L"/check /report \"" + againPath + L"\"");
    // The checker itself has to agree that nothing is left, besides the comparison with the
    // "removed" block.
    EXPECT_TRUE(ReadReport(againPath)[L"check"][L"hijacks"].items.empty());

    CommandLineRun undo = RunTolvane(L"/undo");
    EXPECT_TRUE(Contains(undo.output, L"\"Remove Hijacks\"")) << ToUtf8(undo.output);
    if (UnderWine()) {
        // Wine shows no file as the administrators' (BackupTesting.h): each machine-wide item is
        // refused and named; the per-user entries come back.
        EXPECT_EQ(undo.exitCode, 4u) << ToUtf8(undo.output);
        EXPECT_TRUE(Contains(undo.output, L": not put back, in a file any user can write\r\n")) << ToUtf8(undo.output);
        // The comparison is narrowed to the per-user keys, because the refused machine-wide items
        // still differ from the infected state.
        EXPECT_EQ(PerUserDifferences(infected, State()), L"");
        return;
    }
    EXPECT_EQ(undo.exitCode, 0u) << ToUtf8(undo.output);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
}

// The check's box after the window is ready; the other actions it offers first are answered No
// until the question of the programs started in place of others, which is returned.
std::optional<driver::DialogInfo> HijackQuestion(driver::AppDriver& app) {
    // Relies on Infect having run, as the text below must name rstrui.exe and its missing program.
    // The function returns a value, so ASSERT macros cannot be used here; failures are added by
    // hand and nullopt tells the caller to stop.
    app.Start();
    EXPECT_TRUE(app.WaitUntilReady());
    std::optional<driver::DialogInfo> box = OpenCheckOfThisPc(app);
    if (!box) {
        ADD_FAILURE() << "no box";
        return std::nullopt;
    }
    EXPECT_TRUE(Contains(box->text, L"\r\n\r\nPrograms started in place of others:\r\n")) << ToUtf8(box->text);
    EXPECT_TRUE(Contains(LowerCase(box->text),
                         L"rstrui.exe, value \"debugger\": starts another program instead of "
                         L"rstrui.exe: c:\\evil\\grab.exe (no such file)"))
        << ToUtf8(box->text);
    EXPECT_TRUE(Contains(box->text, L"Velmora")) << ToUtf8(box->text);
    // Ends either at the removal question or when no further box comes, and the check after the
    // loop tells the two apart.
    while (box && !Contains(box->text, L"Remove these entries?")) {
        // The text after the last line break is the question, and the other offers have to begin
        // with "Run ". Answering No to anything else could hide an unexpected box.
        EXPECT_EQ(box->text.substr(box->text.rfind(L'\n') + 1).rfind(L"Run ", 0), 0u) << ToUtf8(box->text);
        const HWND previous = box->window;
        app.PressDialogButton(*box, IDNO);
        box = NextBox(app, previous);
    }
    if (!box) {
        ADD_FAILURE() << "the entries were not offered for removal";
        return std::nullopt;
    }
    // 25 is the length of the expected ending: 4 characters of line breaks and 21 of the question.
    EXPECT_EQ(box->text.substr(box->text.size() - 25), L"\r\n\r\nRemove these entries?") << ToUtf8(box->text);
    EXPECT_TRUE(Contains(box->text, L"rstrui.exe")) << ToUtf8(box->text);
    return box;
}

// Through the window: the check's box lists the entries and asks; No changes nothing.
TEST_F(CommandLineHijacksTest, TheWindowsCheckAsksAndNoChangesNothing) {
    Infect();
    const Snapshot infected = State();
    driver::AppDriver app;
    std::optional<driver::DialogInfo> box = HijackQuestion(app);
    ASSERT_TRUE(box.has_value());
    // Saved while the box is still open, before No is pressed.
    app.SaveScreenShot(driver::ExeFolder() + L"actions-check-hijacks.bmp");
    app.PressDialogButton(*box, IDNO);
    // After No the check must be over, with neither a result nor another question.
    EXPECT_FALSE(NextBox(app, box->window, 3000).has_value());
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    EXPECT_TRUE(BackupNames().empty()) << "No wrote a backup";
}

// Yes: the backup, then the entries go, and the usual result box.
TEST_F(CommandLineHijacksTest, TheWindowsCheckRemovesTheEntriesOnYes) {
    Infect();
    driver::AppDriver app;
    std::optional<driver::DialogInfo> box = HijackQuestion(app);
    ASSERT_TRUE(box.has_value());
    app.PressDialogButton(*box, IDYES);
    std::optional<driver::DialogInfo> result = NextBox(app, box->window);
    ASSERT_TRUE(result.has_value()) << "no result";
    EXPECT_EQ(result->text, L"Done Successfully");
    // The result box is answered before the registry and the backups are looked at, so no dialog
    // is left waiting if the ASSERT below ends the test.
    app.PressDialogButton(*result, IDOK);
    EXPECT_EQ(JoinLines(Violations(ForThisWindows(*file_.Find(L"removed")))), L"");
    // Exactly one backup, which also makes it valid to read the first name below.
    ASSERT_EQ(BackupNames().size(), 1u);
    EXPECT_NE(BackupNames()[0].find(L" Remove Hijacks"), std::wstring::npos) << ToUtf8(BackupNames()[0]);
}

}  // namespace
