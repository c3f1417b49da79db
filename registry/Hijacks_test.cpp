// Programs started in place of others: the rule of each kind as a table, then the scan, the
// removal, its backup and its undo on the real registry of a throwaway prefix.
#include "registry/Hijacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "base/Text.h"
#include "registry/Backup.h"
#include "registry/testing/BackupFiles.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/TrustedBackup.h"

namespace {

// Tests the hijack rules in memory and then the whole cycle on a live registry. The rule tests
// build registry values with Text and Dword and pass them to the pure predicates, so they need no
// registry. The fixture tests start from SetUp, which imports the infected block and adds two
// values that depend on the running PC; each test then scans, and some also remove or undo. Tests
// that compare the full list of findings need a prefix holding nothing beyond what SetUp wrote.
// Where removal is undone, the snapshot and the backup must come before the removal, because both
// record the state to return to.
std::optional<RegistryValue> Text(const wchar_t* text, DWORD type = REG_SZ) {
    // The size counts the terminating null, as a well-formed registry string does: L"a.dll" takes
    // 6 characters, 12 bytes on Windows. L"" still gives 2 bytes, so an empty text is a value that
    // is present, which the rules must tell from kNone.
    RegistryValue value{type, std::vector<BYTE>((std::wcslen(text) + 1) * sizeof(wchar_t))};
    std::memcpy(value.data.data(), text, value.data.size());
    return value;
}

// Copies the number's bytes in the machine's own order, as REG_DWORD holds them: 0x100 becomes 00
// 01 00 00 on a little-endian PC.
std::optional<RegistryValue> Dword(DWORD number) {
    RegistryValue value{REG_DWORD, std::vector<BYTE>(sizeof number)};
    std::memcpy(value.data.data(), &number, sizeof number);
    return value;
}

// Stands for a value that is absent, as opposed to one that is there but empty.
const std::optional<RegistryValue> kNone;

// 32-bit Windows keeps one view: there the fixture's Wow6432Node keys are left out.
bool Windows64() {
    // A 64-bit build runs only on 64-bit Windows, so the pointer size settles it; a 32-bit build
    // has to ask whether it runs under WOW64.
    return sizeof(void*) == 8 || Registry::RunningUnderWow64();
}

// Filters a copy, so the block inside the loaded file stays whole for later callers.
RegBlock ForThisWindows(const RegBlock& block) {
    RegBlock kept = block;
    if (!Windows64()) {
        std::erase_if(kept.keys, [](const RegKeyStatement& key) {
            // The path is lowered first, so the text searched for must stay in lower case or
            // nothing would match.
            return LowerCase(key.path).find(L"wow6432node") != std::wstring::npos;
        });
    }
    return kept;
}

// Registry paths and Windows file names ignore case, so a different spelling of the same item must
// not fail a test.
bool SameTextForTest(const std::wstring& a, const std::wstring& b) {
    return LowerCase(a) == LowerCase(b);
}

// The rule has already run when a row is built; the loop only compares its result and uses the
// name to say which row failed.
struct RuleRow {
    const char* name;
    bool found;
    bool expected;
};

TEST(HijackRules, EachKindCountsOnlyWhatStartsAnotherProgram) {
    // A fixed folder rather than this PC's own, so the Userinit rows give the same result
    // anywhere. One row spells it C:\WINDOWS to show that case does not count.
    const std::wstring system = L"C:\\Windows\\system32";
    // Rows come in near pairs that pin each rule's edge. 0x2300 is 0x2000 + 0x200 + 0x100, so it
    // holds the verifier bit, while 0x200 alone does not. For open commands a missing value is no
    // hijack, but one of another type is. For AppInit the switch is ignored before Vista, yet an
    // empty list still counts as nothing.
    const RuleRow rows[] = {
        {"debugger set", IsDebuggerHijack(Text(L"C:\\x.exe")), true},
        {"debugger empty", IsDebuggerHijack(Text(L"  ")), false},
        {"no debugger", IsDebuggerHijack(kNone), false},
        {"debugger as expandable text", IsDebuggerHijack(Text(L"%TEMP%\\x.exe", REG_EXPAND_SZ)), true},
        {"verifier bit and dlls", IsVerifierHijack(Dword(0x100), Text(L"a.dll")), true},
        {"verifier bit among others", IsVerifierHijack(Dword(0x2300), Text(L"a.dll")), true},
        {"verifier bit as text", IsVerifierHijack(Text(L"0x00000100"), Text(L"a.dll")), true},
        {"other flags only", IsVerifierHijack(Dword(0x200), Text(L"a.dll")), false},
        {"verifier bit, no dlls", IsVerifierHijack(Dword(0x100), kNone), false},
        {"verifier bit, empty dlls", IsVerifierHijack(Dword(0x100), Text(L"")), false},
        {"exit monitor", IsExitMonitorHijack(Text(L"C:\\m.exe")), true},
        {"no exit monitor", IsExitMonitorHijack(kNone), false},
        {"open command as Windows has it", DiffersFromDefault(Text(L"\"%1\" %*"), L"\"%1\" %*"), false},
        {"open command, other case and blanks", DiffersFromDefault(Text(L" \"%1\" %* "), L"\"%1\" %*"), false},
        {"open command elsewhere", DiffersFromDefault(Text(L"\"C:\\x.exe\" \"%1\" %*"), L"\"%1\" %*"), true},
        {"open command missing", DiffersFromDefault(kNone, L"\"%1\" %*"), false},
        {"open command of another type", DiffersFromDefault(Dword(1), L"\"%1\" %*"), true},
        {"shell as Windows has it", DiffersFromDefault(Text(L"Explorer.exe"), L"explorer.exe"), false},
        {"shell with a second program", DiffersFromDefault(Text(L"explorer.exe, x.exe"), L"explorer.exe"), true},
        {"userinit as Windows has it", IsUserinitHijack(Text(L"C:\\WINDOWS\\system32\\userinit.exe,"), system), false},
        {"userinit with a second program", IsUserinitHijack(Text(L"C:\\Windows\\system32\\userinit.exe,x.exe"), system),
         true},
        {"userinit missing", IsUserinitHijack(kNone, system), false},
        {"appinit on", IsAppInitHijack(Text(L"a.dll"), Dword(1), false), true},
        {"appinit switched off", IsAppInitHijack(Text(L"a.dll"), Dword(0), false), false},
        {"appinit without its switch", IsAppInitHijack(Text(L"a.dll"), kNone, false), false},
        {"appinit on XP needs no switch", IsAppInitHijack(Text(L"a.dll"), kNone, true), true},
        {"appinit empty", IsAppInitHijack(Text(L""), Dword(1), true), false},
    };
    for (const RuleRow& row : rows) {
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(row.found, row.expected) << row.name;
    }
}

TEST(HijackRules, TheProgramIsTheFirstOneTheCommandNames) {
    // An unquoted path may contain blanks: the second row must run on to ".exe" and not stop at
    // "C:\Program". A name without an extension ends at the first blank, so "  ntsd -d" gives
    // "ntsd" once the leading blanks are dropped. A quote that is never closed takes the rest of
    // the text.
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"\"C:\\Program Files\\x.exe\" -y", L"C:\\Program Files\\x.exe"},
        {L"C:\\Program Files\\x.exe -y", L"C:\\Program Files\\x.exe"},
        {L"C:\\evil\\grab.exe", L"C:\\evil\\grab.exe"},
        {L"  ntsd -d", L"ntsd"},
        {L"\"unclosed", L"unclosed"},
        {L"", L""},
    };
    for (const auto& [command, program] : rows) {
        EXPECT_EQ(ProgramOfCommand(command), program) << ToUtf8(command);
    }
}

TEST(HijackRules, TheRepairsEightNamesAreLeftToTheRepair) {
    // The mixed case is deliberate: image names must match whatever their spelling.
    for (const wchar_t* name : {L"ekrn.exe", L"EGUI.EXE", L"nok32kui.exe", L"nod32krn.exe", L"MMC.exe", L"regedit.exe",
                                L"Ping.exe", L"cmd.exe"}) {
        EXPECT_TRUE(RepairCoversImage(name)) << ToUtf8(name);
    }
    // "cmd.exe2" begins with a covered name, so it shows that the whole name is compared and not
    // just its start.
    for (const wchar_t* name : {L"taskmgr.exe", L"attrib.exe", L"cmd.exe2"}) {
        EXPECT_FALSE(RepairCoversImage(name)) << ToUtf8(name);
    }
}

// What a clean prefix holds is no hijack: Wine's own defaults are not flagged.
TEST(HijackScan, ACleanMachineHasNone) {
    // Each entry found is reported as its own failure, so the output names what was flagged. This
    // holds only in a prefix where the fixture's entries have not been written.
    for (const Hijack& hijack : FindHijacks()) {
        ADD_FAILURE() << ToUtf8(hijack.Item()) << ": " << ToUtf8(hijack.command);
    }
}

const wchar_t kImageOptions[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
const wchar_t kWinlogon[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)";

// The test program's own path serves as a hijacking program that certainly exists while the tests
// run, which lets programExists be expected true.
std::wstring ThisExe() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The folder comes back without a trailing backslash, so callers add one before the file name.
std::wstring SystemFolderPath() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

// Creates the key when it is missing. ASSERT_EQ needs a function returning void, and on failure it
// leaves only this helper, not the test that called it. No view flag is passed, so the write goes
// to the process's default view.
void SetText(HKEY hive, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Gives nullopt when the key or the value is missing, and also when the data does not fit the
// buffer, so a test comparing with nullopt accepts any of these.
std::optional<std::wstring> ReadText(HKEY hive, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t text[512] = {};
    // One character is held back from the size offered. The buffer starts zeroed, so the text ends
    // in a null even if the stored data has none.
    DWORD size = sizeof text - sizeof(wchar_t);
    const LONG status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::optional<std::wstring>(text) : std::nullopt;
}

class HijackFixture : public ::testing::Test {
  protected:
    // The import comes first and the two SetText calls after it, because their data names this
    // PC's paths and cannot be written in a fixed .reg file.
    void SetUp() override {
        file_ = LoadTestData(L"hijacks.reg");
        ImportBlock(ForThisWindows(*file_.Find(L"infected")));
        // A Process Explorer stand-in for Task Manager: an existing program with a version resource.
        SetText(HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\taskmgr.exe", L"Debugger",
                L"\"" + ThisExe() + L"\" /e");
        SetText(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit", SystemFolderPath() + L"\\userinit.exe,C:\\evil\\ui.exe,");
        keys_ = KeysOf({&file_});
        // This key is written by code above, so it is added by hand; without it the snapshots
        // would not be sure to cover the Debugger value.
        keys_.push_back({HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\taskmgr.exe"});
        RemoveBackups();
    }

    // Indexes the findings by lower-case item. The pointers lead into the vector passed in, so
    // that vector must outlive the map and stay unchanged; passing a temporary would leave them
    // dangling.
    std::map<std::wstring, const Hijack*> ByItem(const std::vector<Hijack>& found) const {
        std::map<std::wstring, const Hijack*> items;
        for (const Hijack& hijack : found) {
            // emplace does not replace an existing entry and returns false in second, which is how
            // an item listed twice shows up.
            EXPECT_TRUE(items.emplace(LowerCase(hijack.Item()), &hijack).second) << "twice: " << ToUtf8(hijack.Item());
        }
        return items;
    }

    // Kept for the whole test, since the removal test later looks up the "removed" block in it.
    RegFile file_;
    // The keys that snapshots record and compare.
    std::vector<KeyRef> keys_;
};

// These prefixes end in a backslash, unlike kImageOptions and kWinlogon, so key names are appended
// to them directly.
const std::wstring kMachine = L"HKEY_LOCAL_MACHINE\\";
const std::wstring kUser = L"HKEY_CURRENT_USER\\";
const std::wstring kNt = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\)";
const std::wstring kNt32 = LR"(SOFTWARE\Wow6432Node\Microsoft\Windows NT\CurrentVersion\)";

struct Expected {
    std::wstring item;
    HijackKind kind;
    std::wstring program;
    bool exists;
};

TEST_F(HijackFixture, EveryKindIsFoundOnceWithItsProgram) {
    const std::vector<Hijack> found = FindHijacks();
    const std::map<std::wstring, const Hijack*> items = ByItem(found);
    // The taskmgr.exe row must stay first: the checks after the loops reach it as expected[0].
    // Per-user classes appear as a bare key because the whole key is the entry, while machine-wide
    // ones name a value. For an extension, the program expected is the class it points to, such as
    // "evilfile".
    const Expected expected[] = {
        {kMachine + kNt + L"Image File Execution Options\\taskmgr.exe, value \"Debugger\"", HijackKind::Debugger,
         ThisExe(), true},
        {kMachine + kNt + L"Image File Execution Options\\rstrui.exe, value \"Debugger\"", HijackKind::Debugger,
         L"C:\\evil\\grab.exe", false},
        {kMachine + kNt + L"Image File Execution Options\\msconfig.exe, values \"GlobalFlag\", \"VerifierDlls\"",
         HijackKind::Verifier, L"evilhook.dll", false},
        {kMachine + kNt + L"SilentProcessExit\\procexp.exe, value \"MonitorProcess\"", HijackKind::ExitMonitor,
         L"C:\\evil\\monitor.exe", false},
        {kMachine + kNt32 + L"SilentProcessExit\\avp.exe, value \"MonitorProcess\"", HijackKind::ExitMonitor,
         L"C:\\evil\\monitor32.exe", false},
        {kUser + L"Software\\Classes\\exefile", HijackKind::OpenCommand, L"C:\\evil\\open.exe", false},
        {kUser + L"Software\\Classes\\.com", HijackKind::OpenCommand, L"evilfile", false},
        {kMachine + L"SOFTWARE\\Classes\\exefile\\shell\\open\\command, value @", HijackKind::OpenCommand,
         L"C:\\evil\\machine-open.exe", false},
        {kMachine + L"SOFTWARE\\Classes\\regfile\\shell\\open\\command, value @", HijackKind::OpenCommand,
         L"C:\\evil\\reg.exe", false},
        {kMachine + L"SOFTWARE\\Classes\\.bat, value @", HijackKind::OpenCommand, L"evilbat", false},
        {kMachine + kNt + L"Winlogon, value \"Shell\"", HijackKind::Logon, L"C:\\evil\\shell.exe", false},
        {kMachine + kNt + L"Winlogon, value \"Userinit\"", HijackKind::Logon, L"C:\\evil\\ui.exe", false},
        {kMachine + kNt32 + L"Winlogon, value \"Shell\"", HijackKind::Logon, L"shell32-evil.exe", false},
        {kUser + L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon, value \"Shell\"", HijackKind::Logon,
         L"C:\\evil\\user-shell.exe", false},
        {kMachine + kNt + L"Windows, value \"AppInit_DLLs\"", HijackKind::DllInjection, L"C:\\evil\\inject.dll", false},
        {kMachine + kNt32 + L"Windows, value \"AppInit_DLLs\"", HijackKind::DllInjection, L"C:\\evil\\inject32.dll",
         false},
    };
    // Every finding starts as unseen and is marked when a row matches it. Together with the "not
    // found" check this proves both directions: no expected entry is missing and no extra one is
    // listed.
    std::map<std::wstring, bool> listed;
    for (const auto& [item, hijack] : items) {
        listed[LowerCase(item)] = false;
    }
    for (const Expected& entry : expected) {
        SCOPED_TRACE(ToUtf8(entry.item));
        if (!Windows64() && entry.item.find(L"Wow6432Node") != std::wstring::npos) {
            continue;
        }
        auto at = std::find_if(found.begin(), found.end(),
                               [&](const Hijack& hijack) { return SameTextForTest(hijack.Item(), entry.item); });
        // Must be ASSERT: the lines below dereference the iterator, which would be invalid at the
        // end of the vector.
        ASSERT_NE(at, found.end()) << "not found";
        listed[LowerCase(at->Item())] = true;
        EXPECT_EQ(at->kind, entry.kind);
        EXPECT_TRUE(SameTextForTest(at->program, entry.program)) << ToUtf8(at->program);
        EXPECT_EQ(at->programExists, entry.exists);
        EXPECT_EQ(at->view32, entry.item.find(L"Wow6432Node") != std::wstring::npos);
        EXPECT_NE(at->What().find(L"starts another program "), std::wstring::npos);
    }
    for (const auto& [item, seen] : listed) {
        EXPECT_TRUE(seen) << "listed beyond the fixture: " << ToUtf8(item);
    }
    // Checked first because at() throws when the item is absent.
    ASSERT_EQ(items.count(LowerCase(expected[0].item)), 1u);
    const Hijack* standIn = items.at(LowerCase(expected[0].item));
    // These texts come from the version resource of this test program, which the Debugger value
    // points to, so a change to that resource needs the same change here.
    EXPECT_EQ(standIn->company, L"Sysinternals - www.sysinternals.com");
    EXPECT_EQ(standIn->description, L"Sysinternals Process Explorer");
    EXPECT_EQ(standIn->image, L"taskmgr.exe");
    EXPECT_EQ(standIn->What(), L"starts another program instead of taskmgr.exe");
}

// Wine keeps the 32-bit view's Image File Execution Options as a link to the 64-bit key (Windows
// keeps a copy under Wow6432Node): one key, listed once whichever view wrote it.
TEST_F(HijackFixture, AKeyBothViewsShareIsListedOnce) {
    SetText(HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\sharedview.exe", L"Debugger", L"C:\\evil\\both.exe");
    // This probe only prints which layout the system has. The test expects a count of one either
    // way.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kImageOptions) + L"\\sharedview.exe").c_str(), 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        std::cout << "The 32-bit view shows the 64-bit Image File Execution Options here (Wine)." << std::endl;
    }
    size_t count = 0;
    for (const Hijack& hijack : FindHijacks()) {
        count += hijack.Item().find(L"sharedview.exe") != std::wstring::npos ? 1 : 0;
    }
    EXPECT_EQ(count, 1u);
}

TEST_F(HijackFixture, RemovalLeavesWindowsDefaultsAndTheImagesOtherSettingsAndUndoBringsTheFixtureBack) {
    // Taken before anything changes, as the state the undo must reproduce.
    const Snapshot before = TakeSnapshot(keys_);
    const std::vector<Hijack> found = FindHijacks();
    // The fixture makes 16 entries; three of them (avp.exe, the 32-bit Shell and the 32-bit
    // AppInit_DLLs) lie under Wow6432Node and are left out on 32-bit Windows, giving 13.
    const size_t kinds = Windows64() ? 16u : 13u;
    ASSERT_EQ(found.size(), kinds);
    // Kept in a named variable because List returns pointers into it. The backup has to be written
    // before RemoveHijacks runs, or it would record values already gone.
    HijackVisits visits = RemovalVisits(found);
    const WrittenBackup backup = WriteBackup(L"Remove Hijacks", visits.List());
    EXPECT_TRUE(backup.notBackedUp.empty());

    const std::vector<ActionFailure> failures = RemoveHijacks(found);
    for (const ActionFailure& failure : failures) {
        ADD_FAILURE() << ToUtf8(failure.item) << ": " << ToUtf8(failure.reason);
    }
    // The "removed" block describes what must hold afterwards. Joining the violations into one
    // text makes a failure print them all.
    EXPECT_EQ(JoinLines(Violations(ForThisWindows(*file_.Find(L"removed")))), L"");
    // Checked in code because the system folder differs between PCs; the trailing comma belongs to
    // Windows' default.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit"), SystemFolderPath() + L"\\userinit.exe,");
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, std::wstring(kImageOptions) + L"\\taskmgr.exe", L"Debugger"), std::nullopt);
    for (const Hijack& left : FindHijacks()) {
        ADD_FAILURE() << "still listed: " << ToUtf8(left.Item());
    }

    // The undo reads the backup from its file, so this also proves that what was written to disk
    // is enough to restore everything.
    TrustedBackup opened(backup.path);
    const HijackVisits places = HijackUndoPlaces(opened.Document());
    for (const std::wstring& failure : opened.Restore(places.List())) {
        ADD_FAILURE() << "not put back: " << ToUtf8(failure);
    }
    // Compares every recorded key with its state before the removal, so a value lost, changed or
    // added by the round trip shows as a difference.
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeSnapshot(keys_))), L"");
    EXPECT_EQ(FindHijacks().size(), kinds);
}

// A backup naming places no removal changes: undo leaves them as they are.
TEST_F(HijackFixture, UndoPutsBackOnlyHijackingValues) {
    RegDocument document;
    RegKeyStatement winlogon;
    winlogon.hive = HKEY_LOCAL_MACHINE;
    winlogon.path = kWinlogon;
    // The data is left empty because this test looks only at which value names are allowed, not at
    // what would be written.
    winlogon.values.push_back({L"Shell", false, REG_SZ, {}});
    winlogon.values.push_back({L"LegalNoticeText", false, REG_SZ, {}});
    RegKeyStatement image;
    image.hive = HKEY_LOCAL_MACHINE;
    // One level below an image's key, where no hijacking value lives, so the undo places must not
    // take it in.
    image.path = std::wstring(kImageOptions) + L"\\rstrui.exe\\PerfOptions";
    document.keys = {winlogon, image};
    const HijackVisits places = HijackUndoPlaces(document);
    std::set<std::wstring> allowed;
    for (const KeyVisit* visit : places.List()) {
        for (const KeyOperation& operation : visit->operations) {
            // Path and value name are joined and lowered into one entry, so the lookups below have
            // to be lowered too.
            allowed.insert(LowerCase(KeyPathOf(*visit) + L"|" + operation.name));
        }
    }
    EXPECT_EQ(allowed.count(LowerCase(std::wstring(kWinlogon) + L"|Shell")), 1u);
    EXPECT_EQ(allowed.count(LowerCase(std::wstring(kWinlogon) + L"|LegalNoticeText")), 0u);
    for (const std::wstring& entry : allowed) {
        EXPECT_EQ(entry.find(L"perfoptions"), std::wstring::npos) << ToUtf8(entry);
    }
}

// A key reached through a registry link is listed but never changed: the link's target stays.
TEST_F(HijackFixture, ALinkedImageKeyIsNotChanged) {
    // The target lies outside Image File Execution Options, so the scan can reach it only through
    // the link.
    const std::wstring target = L"SOFTWARE\\TolvaneLinkTarget";
    SetText(HKEY_LOCAL_MACHINE, target, L"Debugger", L"C:\\evil\\linked.exe");
    HKEY link = nullptr;
    // The option makes the new key itself a link; KEY_ALL_ACCESS includes the right to create one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kImageOptions) + L"\\linked.exe").c_str(), 0, nullptr,
                              REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, &link, nullptr),
              ERROR_SUCCESS);
    // A link target is written as a kernel path, in which HKEY_LOCAL_MACHINE is \REGISTRY\MACHINE.
    const std::wstring kernelTarget = L"\\REGISTRY\\MACHINE\\" + target;
    // The link's data is stored without a terminating null, so the size leaves out the extra
    // character that SetText adds.
    RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(kernelTarget.c_str()),
                   static_cast<DWORD>(kernelTarget.size() * sizeof(wchar_t)));
    RegCloseKey(link);

    // Only the linked entry is copied out and handed to the removal, so the single failure
    // expected below can come from nothing else.
    std::vector<Hijack> linked;
    for (const Hijack& hijack : FindHijacks()) {
        if (hijack.Item().find(L"linked.exe") != std::wstring::npos) {
            linked.push_back(hijack);
        }
    }
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_FALSE(linked[0].linkTo.empty());
    const std::vector<ActionFailure> failures = RemoveHijacks(linked);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].reason.find(L"registry link"), std::wstring::npos) << ToUtf8(failures[0].reason);
    // Read through the target's own path, not the link, to prove that the value itself was left in
    // place.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, target, L"Debugger"), L"C:\\evil\\linked.exe");
}

}  // namespace
