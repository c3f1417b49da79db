// The drive actions against typed test drives, with attrib.exe replaced by a stand-in that
// applies every flag as Windows' attrib does and records each run (tests/fixtures).
// Drives: A: floppy, C: hd (this prefix's own), D: cdrom, E: floppy, Z: network.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "drives/AutorunCleanup.h"
#include "drives/CommandStarter.h"
#include "drives/HiddenFileRestore.h"
#include "drives/UsbVaccine.h"
#include "registry/Registry.h"
#include "tests/fixtures/AutorunMapping.h"
#include "tests/fixtures/DriveFiles.h"
#include "tests/fixtures/ReadOnlyKey.h"
#include "tests/fixtures/WineDrives.h"

namespace {

using namespace tolvane_test;

TEST(CommandStarterTest, SystemProgramPathIsInTheSystemDirectory) {
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(SystemProgramPath(L"attrib.exe"), std::wstring(system, length) + L"\\attrib.exe");
    EXPECT_EQ(SystemProgramPath(L"attrib.exe"), SystemAttrib());
}

TEST(CommandStarterTest, ProgramPathPutsOneBackslashBetweenAndNothingWithoutAFolder) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* path;
    };
    const Case cases[] = {
        {L"C:\\WINDOWS\\system32", L"C:\\WINDOWS\\system32\\attrib.exe"},
        {L"C:\\", L"C:\\attrib.exe"},  // a system folder at a drive's root ends in a backslash
        {L"", L""},                    // the lookup failed: no bare name that a search would find
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgramPathIn(c.folder, L"attrib.exe"), c.path) << ToUtf8(c.folder);
    }
}

TEST(AutorunCleanupTest, RemovesTheAutorunFilesOfTheFixedAndRemovableDrivesOnly) {
    const wchar_t* roots[] = {L"A:\\", L"C:\\", L"D:\\", L"E:\\", L"Z:\\"};
    for (const wchar_t* root : roots) {
        WriteFileWith(std::wstring(root) + L"autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    }
    ASSERT_TRUE(CleanAutorunFiles());

    ExpectOnlyCandidateAutorunFilesCleaned();
}

TEST(AutorunCleanupTest, NoAutorunFileAnywhereIsNoError) {
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->failures.empty());
    EXPECT_TRUE(result->linksRemoved.empty());
    EXPECT_FALSE(result->attribRedirected.has_value());
    EXPECT_EQ(AttribRuns().size(), 2u);
}

TEST(AutorunCleanupTest, AnAttribPlantedInADriveRootNeverRuns) {
    PlantAttribIn(L"C:\\");
    PlantAttribIn(L"E:\\");
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    ASSERT_TRUE(CleanAutorunFiles());
    RestoreHiddenFiles(L"E:\\");
    ASSERT_TRUE(ChildrenEnded(20000));

    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"C:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"E:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    std::vector<AttribRun> runs = AttribRuns();
    EXPECT_EQ(runs.size(), 3u);
    for (const AttribRun& run : runs) {
        EXPECT_EQ(run.exe, SystemAttrib()) << "ran in " << ToUtf8(run.directory);
    }
}

// An autorun.inf folder, as protection tools make it, is left alone; a file that is in use stays
// and comes back with the reason.
TEST(AutorunCleanupTest, AFolderIsLeftAloneAndAFileInUseIsAFailure) {
    MakeFolder(L"C:\\autorun.inf", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    HANDLE inUse = HoldInUse(L"E:\\autorun.inf");
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);

    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    CloseHandle(inUse);
    ASSERT_TRUE(result.has_value());
    const std::vector<ActionFailure> expected = {{L"E:\\autorun.inf", SysErrorMessage(ERROR_SHARING_VIOLATION)}};
    EXPECT_EQ(result->failures, expected);
    // Wine keeps no read-only bit on folders; hidden and system show that attrib left it alone.
    EXPECT_EQ(Attributes(L"C:\\autorun.inf"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY))
        << "the folder changed";
    EXPECT_EQ(Attributes(L"E:\\autorun.inf"), 0u) << "attrib did not run on the file";
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u) << "attrib ran beside the folder";
    EXPECT_EQ(runs[0].directory, L"E:\\");
}

// Ends every process this test started that still runs (a hung attrib).
void EndChildren() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && entry.th32ProcessID != GetCurrentProcessId()) {
            HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
            if (child) {
                TerminateProcess(child, 1);
                WaitForSingleObject(child, 10000);
                CloseHandle(child);
            }
        }
    }
    CloseHandle(snapshot);
}

// The first drive's attrib never ends: after the limit that drive is failed and its attrib left
// running, and the next drive is cleaned.
TEST(AutorunCleanupTest, AnAttribThatNeverEndsFailsItsDriveAndTheOthersAreStillCleaned) {
    WriteFileWith(L"C:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    WriteFileWith(L"C:\\attrib-never-ends", "");
    SetAttribWaitLimit(3000);
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    SetAttribWaitLimit(60000);
    const bool stillRunning = !ChildrenEnded(0);
    EndChildren();
    DeleteFileW(L"C:\\attrib-never-ends");

    ASSERT_TRUE(result.has_value());
    const std::vector<ActionFailure> expected = {{L"C:\\autorun.inf", L"attrib did not finish"}};
    EXPECT_EQ(result->failures, expected);
    EXPECT_TRUE(stillRunning) << "the hung attrib was ended";
    EXPECT_EQ(Attributes(L"C:\\autorun.inf"), kHiddenSystemReadOnly) << "C:'s file was touched";
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES) << "E: was not cleaned";
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].directory, L"C:\\");
    EXPECT_EQ(runs[1].directory, L"E:\\");
}

// Windows would start the debugger, elevated, in attrib's place; Wine ignores the value and
// would start attrib. Nothing starts at all, and the files stay as they are.
TEST(AttribRedirectTest, ARedirectedAttribIsNeverStartedByTheCleanupOrTheRestore) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    MakeFolder(L"E:\\docs");
    WriteFileWith(L"E:\\docs\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    {
        AttribDebugger debugger(L"C:\\evil\\grab.exe");
        const std::wstring text = kAttribRedirected;
        std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->attribRedirected, std::optional<std::wstring>(text));
        const std::vector<ActionFailure> expected = {
            {L"HKEY_LOCAL_MACHINE\\" + std::wstring(kAttribOptions) + L", value \"Debugger\"", text}};
        EXPECT_EQ(result->failures, expected);
        EXPECT_FALSE(RestoreHiddenFiles(L"E:\\docs"));
        ASSERT_TRUE(ChildrenEnded(20000));
        EXPECT_TRUE(AttribRuns().empty()) << "attrib started";
        EXPECT_EQ(Attributes(L"E:\\autorun.inf"), kHiddenSystemReadOnly);
        EXPECT_EQ(Attributes(L"E:\\docs\\hidden.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    }
    // The value gone, both run again.
    ASSERT_TRUE(CleanAutorunFiles().has_value());
    EXPECT_TRUE(RestoreHiddenFiles(L"E:\\docs"));
    ASSERT_TRUE(ChildrenEnded(20000));
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Attributes(L"E:\\docs\\hidden.txt"), 0u);
    EXPECT_EQ(AttribRuns().size(), 3u);
}

// attrib would follow a link named autorun.inf and clear the attributes of its target, here a
// file outside the drive's root. Wine makes no symbolic links: CreateSymbolicLinkW reports
// success and makes none, and a Unix link shows as a plain file; there the cleanup's choice is
// shown on the attributes Windows reports (drives_test, AutorunCleanupStepTest).
TEST(AutorunCleanupTest, AnAutorunLinkIsRemovedItselfAndItsTargetKeepsItsAttributes) {
    MakeFolder(L"C:\\outside");
    WriteFileWith(L"C:\\outside\\target.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    if (!CreateSymbolicLinkW(L"E:\\autorun.inf", L"C:\\outside\\target.inf", 0) ||
        GetFileAttributesW(L"E:\\autorun.inf") == INVALID_FILE_ATTRIBUTES ||
        !(GetFileAttributesW(L"E:\\autorun.inf") & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "no symbolic link could be made here (Wine makes none)";
    }
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->linksRemoved, std::vector<std::wstring>{L"E:\\autorun.inf"});
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES) << "the link is still there";
    EXPECT_EQ(Attributes(L"C:\\outside\\target.inf"), kHiddenSystemReadOnly) << "the target changed";
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].directory, L"C:\\");
}

// Only a full path of a folder that exists on a local fixed or removable drive; the Windows
// drive only after a question. Drives: A: floppy, C: hd (Windows), D: cdrom, E: floppy, Z: network.
TEST(HiddenFileRestoreTest, OnlyAFullPathOfALocalFolderIsAccepted) {
    MakeFolder(L"E:\\photos");
    WriteFileWith(L"E:\\file.txt", "f");
    struct Case {
        std::wstring text;
        RestoreFolder expected;
    };
    const Case cases[] = {
        {L"", RestoreFolder::Refused},
        {L".", RestoreFolder::Refused},
        {L"windows", RestoreFolder::Refused},
        {L"C:", RestoreFolder::Refused},
        {L"E:photos", RestoreFolder::Refused},
        {L"\\\\host\\share\\x", RestoreFolder::Refused},
        {L"\\\\?\\E:\\photos", RestoreFolder::Refused},
        {L"\\photos", RestoreFolder::Refused},
        {L"Q:\\missing", RestoreFolder::Refused},
        {L"E:\\missing", RestoreFolder::Refused},
        {L"E:\\file.txt", RestoreFolder::Refused},
        {L"E:\\photos\\..", RestoreFolder::Refused},
        {L"E:\\\\photos", RestoreFolder::Refused},
        {L"E:/photos", RestoreFolder::Refused},
        {L"D:\\", RestoreFolder::Refused},
        {L"Z:\\", RestoreFolder::Refused},
        {std::wstring(10000, L'x'), RestoreFolder::Refused},
        {L"E:\\" + std::wstring(9997, L'a'), RestoreFolder::Refused},
        {L"E:\\", RestoreFolder::Accepted},
        {L"e:\\", RestoreFolder::Accepted},
        {L"E:\\photos", RestoreFolder::Accepted},
        {L"E:\\photos\\", RestoreFolder::Accepted},
        {L"A:\\", RestoreFolder::Accepted},
        {L"C:\\", RestoreFolder::OnWindowsDrive},
        {L"c:\\windows", RestoreFolder::OnWindowsDrive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckRestoreFolder(c.text), c.expected) << ToUtf8(c.text.substr(0, 40));
    }
    // The type is read when asked: a drive that turned into a network drive is refused.
    ASSERT_TRUE(PlugInDrive(L'G', DRIVE_REMOVABLE));
    EXPECT_EQ(CheckRestoreFolder(L"G:\\"), RestoreFolder::Accepted);
    ASSERT_TRUE(PlugInDrive(L'G', DRIVE_REMOTE));
    EXPECT_EQ(CheckRestoreFolder(L"G:\\"), RestoreFolder::Refused);
}

TEST(HiddenFileRestoreTest, UnhidesEveryFileAndFolderBelowTheRootInAShownWindow) {
    MakeFolder(L"E:\\docs", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    MakeFolder(L"E:\\docs\\sub", FILE_ATTRIBUTE_HIDDEN);
    WriteFileWith(L"E:\\top.txt", "t", FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(L"E:\\docs\\a.txt", "a", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(L"E:\\docs\\sub\\deep", "d", kHiddenSystemReadOnly);

    RestoreHiddenFiles(L"E:\\");
    ASSERT_TRUE(ChildrenEnded(20000));

    EXPECT_EQ(Attributes(L"E:\\docs"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(Attributes(L"E:\\docs\\sub"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(Attributes(L"E:\\top.txt"), 0u);
    EXPECT_EQ(Attributes(L"E:\\docs\\a.txt"), 0u);
    EXPECT_EQ(Attributes(L"E:\\docs\\sub\\deep"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) << "read-only stays";
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].exe, SystemAttrib());
    EXPECT_EQ(runs[0].directory, L"E:\\");
    EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
    EXPECT_TRUE(EndsWith(runs[0].commandLine, L" *.* -h -s /s /d")) << ToUtf8(runs[0].commandLine);
}

TEST(HiddenFileRestoreTest, ATypedFolderLimitsTheRestoreToIt) {
    MakeFolder(L"E:\\inside");
    MakeFolder(L"E:\\outside");
    WriteFileWith(L"E:\\inside\\x.txt", "x", FILE_ATTRIBUTE_HIDDEN);
    WriteFileWith(L"E:\\outside\\y.txt", "y", FILE_ATTRIBUTE_HIDDEN);
    RestoreHiddenFiles(L"E:\\inside");
    ASSERT_TRUE(ChildrenEnded(20000));
    EXPECT_EQ(Attributes(L"E:\\inside\\x.txt"), 0u);
    EXPECT_EQ(Attributes(L"E:\\outside\\y.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// The text is only ever the working directory: shell characters stay part of a folder name,
// and a text that names no folder starts nothing.
TEST(HiddenFileRestoreTest, ShellCharactersInTheTextNeverRunAnythingButAttrib) {
    const std::wstring folders[] = {L"E:\\a & b %TOLVANE_NOT_SET% !x!", L"E:\\Gr\u00f6\u00dfe \u65e5\u672c"};
    for (const std::wstring& folder : folders) {
        MakeFolder(folder);
        WriteFileWith(folder + L"\\hidden.txt", "h", FILE_ATTRIBUTE_HIDDEN);
    }
    const std::wstring texts[] = {
        folders[0],
        folders[1],
        L"E:\\\" & echo pwned> C:\\pwned.txt & \"",
        L"E:\\ & echo pwned> C:\\pwned.txt",
        L"%COMSPEC% /c echo pwned> C:\\pwned.txt",
        L"\"E:\\\" /c echo pwned> C:\\pwned.txt",
        std::wstring(10000, L'x'),
        L"E:\\" + std::wstring(9997, L'%'),
    };
    for (const std::wstring& text : texts) {
        RestoreHiddenFiles(text);
        ASSERT_TRUE(ChildrenEnded(20000));
    }
    EXPECT_EQ(GetFileAttributesW(L"C:\\pwned.txt"), INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& folder : folders) {
        EXPECT_EQ(Attributes(folder + L"\\hidden.txt"), 0u) << ToUtf8(folder);
    }
    std::vector<AttribRun> runs = AttribRuns();
    std::string ran;
    for (const AttribRun& run : runs) {
        ran += "\n  in \"" + ToUtf8(run.directory.substr(0, 80)) + "\": " + ToUtf8(run.commandLine);
    }
    ASSERT_EQ(runs.size(), 2u) << "only the two real folders start attrib; runs:" << ran;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].exe, SystemAttrib());
        EXPECT_EQ(ToUtf8(runs[i].directory), ToUtf8(folders[i])) << "non-ASCII and shell characters intact";
        EXPECT_TRUE(EndsWith(runs[i].commandLine, L" *.* -h -s /s /d")) << ToUtf8(runs[i].commandLine);
    }
}

TEST(HiddenFileRestoreTest, RunsMayOverlap) {
    MakeFolder(L"E:\\one");
    MakeFolder(L"E:\\two");
    WriteFileWith(L"E:\\one\\1.txt", "1", FILE_ATTRIBUTE_HIDDEN);
    WriteFileWith(L"E:\\two\\2.txt", "2", FILE_ATTRIBUTE_HIDDEN);
    RestoreHiddenFiles(L"E:\\one");
    RestoreHiddenFiles(L"E:\\two");
    ASSERT_TRUE(ChildrenEnded(20000));
    EXPECT_EQ(Attributes(L"E:\\one\\1.txt"), 0u);
    EXPECT_EQ(Attributes(L"E:\\two\\2.txt"), 0u);
    EXPECT_EQ(AttribRuns().size(), 2u);
}

using tolvane_test::kMappingKey;
using tolvane_test::MappingValue;

TEST(UsbVaccineTest, MapsAutorunInfToANonExistentLocationAndWritesAgain) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, KEY_WOW64_64KEY, 0);
    ASSERT_FALSE(MappingValue().has_value());
    EXPECT_FALSE(VaccinateForUSB().has_value());
    EXPECT_EQ(MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
    // Another mapping in its place (a worm's, or a user's): the second run writes its own again.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    const wchar_t other[] = L"@SYS:Other";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
    RegCloseKey(key);
    ASSERT_EQ(MappingValue(), std::optional<std::wstring>(L"@SYS:Other"));
    EXPECT_FALSE(VaccinateForUSB().has_value());
    EXPECT_EQ(MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
}

// A standard user cannot open the machine-wide key: nothing is written, nothing is raised, and
// the key comes back as the failure.
TEST(UsbVaccineTest, AKeyThatCannotBeOpenedWritesNothingAndIsTheFailure) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key, nullptr);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key));
    RegCloseKey(key);
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMappingKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "Wine granted full access despite a read-only DACL; Windows refuses it.";
    }
    std::optional<ActionFailure> failure;
    EXPECT_NO_THROW(failure = VaccinateForUSB());
    EXPECT_FALSE(MappingValue().has_value());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->item, L"HKEY_LOCAL_MACHINE\\" + std::wstring(kMappingKey));
    EXPECT_EQ(failure->reason, SysErrorMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
