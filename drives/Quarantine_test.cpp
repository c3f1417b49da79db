// The quarantine of the autorun cleanup and its undo, on typed test drives with attrib.exe replaced
// by the recording stand-in. Drives: C: hd (this prefix's own), E: floppy, F: floppy, G: hd.
//
// Volume serial numbers: Windows gives each volume its own. Wine 8 gives each drive of these
// prefixes the serial number of its letter (F: 4600-0000) and an empty label; a ".windows-serial"
// file written into the drive's root while Wine runs, or a serial handed to its mount manager,
// did not change what it shows. The tests take the serial numbers the drives show.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "drives/AutorunCleanup.h"
#include "drives/Quarantine.h"
#include "registry/Backup.h"
#include "registry/testing/TrustedBackup.h"
#include "tests/fixtures/DriveFiles.h"
#include "tests/fixtures/WineDrives.h"

namespace {

using namespace tolvane_test;

// --- The manifest line, the copy's name and the rule for elevated runs ------------------------

QuarantineEntry SampleEntry() {
    QuarantineEntry entry;
    entry.path = L"E:\\autorun.inf";
    entry.copy = L"C:\\ProgramData\\Velmora\\Tolvane\\Quarantine\\2026-12-14 10-42-07 E autorun.inf.quarantined";
    entry.serial = 0x1234ABCD;
    entry.label = L"STICK \"A\" \\ B";
    entry.size = 1234567;
    entry.attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    entry.crc = 0x89abcdef;
    return entry;
}

TEST(QuarantineManifestTest, ALineNamesEveryFieldAndReadsBackTheSame) {
    const QuarantineEntry entry = SampleEntry();
    const std::wstring line = ManifestLine(entry);
    EXPECT_EQ(line,
              L"quarantined: file=\"E:\\\\autorun.inf\" copy=\"C:\\\\ProgramData\\\\Velmora\\\\Tolvane\\\\"
              L"Quarantine\\\\2026-12-14 10-42-07 E autorun.inf.quarantined\" serial=1234-ABCD "
              L"label=\"STICK \\\"A\\\" \\\\ B\" size=1234567 attributes=00000007 crc32=89abcdef");
    EXPECT_EQ(ParseManifestLine(line), entry);
    // As the registry file's parser hands the comment back: after the semicolon.
    EXPECT_EQ(ParseManifestLine(L" " + line), entry);
}

TEST(QuarantineManifestTest, ALineThatIsDamagedOrNamesAnotherPlaceIsNoEntry) {
    const std::wstring good = ManifestLine(SampleEntry());
    auto replaced = [&](const std::wstring& from, const std::wstring& to) {
        std::wstring line = good;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    const std::wstring bad[] = {
        L"not backed up: HKEY_CURRENT_USER\\X: denied",               // another comment of a backup
        replaced(L"E:\\\\autorun.inf", L"C:\\\\Windows\\\\win.ini"),  // a file the cleanup never touches
        replaced(L"E:\\\\autorun.inf", L"E:\\\\sub\\\\autorun.inf"),
        replaced(L"serial=1234-ABCD", L"serial=1234ABCD"),
        replaced(L"serial=1234-ABCD", L"serial=12G4-ABCD"),
        replaced(L"size=1234567", L"size=12a"),
        replaced(L"crc32=89abcdef", L"crc32=89abcde"),
        replaced(L" label=\"STICK \\\"A\\\" \\\\ B\"", L""),  // a field missing
        replaced(L"size=1234567", L"size=1 size=2"),          // a field twice
        good.substr(0, good.size() - 30) + L"\"",             // cut off inside a quoted value
    };
    for (const std::wstring& line : bad) {
        EXPECT_FALSE(ParseManifestLine(line).has_value()) << ToUtf8(line);
    }
}

// Nothing on a PC opens or runs a name ending in ".quarantined": no extension Windows runs or
// opens, and no program is registered for it.
TEST(QuarantineNameTest, TheCopysNameEndsInAnExtensionNothingOpensOrRuns) {
    const std::wstring name = QuarantineName(L"2026-12-14 10-42-07", L'E');
    EXPECT_EQ(name, L"2026-12-14 10-42-07 E autorun.inf.quarantined");
    EXPECT_EQ(QuarantineName(L"2026-12-14 10-42-07", L'E', 2), L"2026-12-14 10-42-07 E (2) autorun.inf.quarantined");
    const std::wstring extension = name.substr(name.rfind(L'.'));
    for (const wchar_t* runs : {L".com", L".exe", L".bat", L".cmd", L".vbs", L".vbe", L".js", L".jse", L".wsf", L".wsh",
                                L".msc", L".scr", L".pif", L".lnk", L".inf", L".url", L".hta", L".cpl"}) {
        EXPECT_NE(_wcsicmp(extension.c_str(), runs), 0) << ToUtf8(runs);
    }
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, extension.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << "a program is registered for " << ToUtf8(extension);
    if (key) {
        RegCloseKey(key);
    }
}

TEST(FileUndoRefusalTest, AnElevatedRunWritesFilesBackOnlyFromATrustedBackupAndASecuredFolder) {
    struct Case {
        bool elevated;
        const wchar_t* backupRefusal;
        bool copiesSecured;
        const wchar_t* refusal;
    };
    const Case cases[] = {
        {false, L"in a file any user can write", false, L""},  // the user's own rights: nothing to trust
        {true, L"", true, L""},
        {true, L"in a file any user can write", true, L"in a file any user can write"},
        {true, L"", false, L"its quarantined copy is in a folder any user can write"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUndoRefusal(c.elevated, c.backupRefusal, c.copiesSecured), c.refusal)
            << c.elevated << " " << ToUtf8(c.backupRefusal) << " " << c.copiesSecured;
    }
}

// --- The cleanup and its undo on real drives ---------------------------------------------------

struct Planted {
    wchar_t letter;
    std::string content;
    DWORD attributes;
};
const Planted kPlanted[] = {
    {L'E', "[autorun]\r\nopen=evil.exe\r\nshell\\open\\command=evil.exe\r\n", kHiddenSystemReadOnly},
    {L'F', "[autorun]\r\nlabel=Velmora Stick\r\nicon=stick.ico\r\n", FILE_ATTRIBUTE_READONLY},
    {L'G', std::string("[AutoRun]\r\nopen=setup.exe\r\n\0\x01\xff binary tail", 38), 0},
};

std::wstring Root(wchar_t letter) {
    return std::wstring(1, letter) + L":\\";
}
std::wstring AutorunOf(wchar_t letter) {
    return Root(letter) + L"autorun.inf";
}

std::string ReadAll(const std::wstring& path) {
    std::wstring reason;
    std::optional<FileBytes> bytes = ReadFileBytes(path, reason);
    EXPECT_TRUE(bytes.has_value()) << ToUtf8(path) << ": " << ToUtf8(reason);
    return bytes ? bytes->bytes : std::string();
}

class QuarantineTest : public ::testing::Test {
  protected:
    static DWORD SerialOf(wchar_t letter, std::wstring* label = nullptr) {
        DWORD serial = 0;
        wchar_t name[MAX_PATH + 1] = {};
        GetVolumeInformationW(Root(letter).c_str(), name, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0);
        if (label) {
            *label = name;
        }
        return serial;
    }

    static void PlantAll() {
        for (const Planted& drive : kPlanted) {
            WriteFileWith(AutorunOf(drive.letter), drive.content, drive.attributes);
        }
    }

    // The cleanup's backup, opened as Undo opens it, and its manifest.
    static std::vector<QuarantineEntry> ManifestOf(const AutorunCleanupResult& result) {
        EXPECT_TRUE(result.backup.has_value());
        if (!result.backup) {
            return {};
        }
        return QuarantineManifest(OpenedBackup(*result.backup));
    }
};

// What the tests below rest on: each drive answers with a serial number of its own.
TEST_F(QuarantineTest, EachDriveHasASerialNumberOfItsOwn) {
    EXPECT_NE(SerialOf(L'E'), SerialOf(L'F'));
    EXPECT_NE(SerialOf(L'F'), SerialOf(L'G'));
    EXPECT_NE(SerialOf(L'E'), SerialOf(L'G'));
}

TEST_F(QuarantineTest, TheCleanupQuarantinesEachFileAndUndoPutsEachBackWithItsBytesAndAttributes) {
    PlantAll();
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->failures.empty());
    ASSERT_EQ(result->quarantined.size(), 3u);

    const std::wstring folder = QuarantinePlaces(RunScope()).front().Folder();
    for (size_t i = 0; i < 3; ++i) {
        const Planted& drive = kPlanted[i];
        const QuarantineEntry& entry = result->quarantined[i];
        EXPECT_EQ(GetFileAttributesW(AutorunOf(drive.letter).c_str()), INVALID_FILE_ATTRIBUTES)
            << static_cast<char>(drive.letter) << ": the file is still there";
        EXPECT_EQ(entry.path, AutorunOf(drive.letter));
        EXPECT_EQ(entry.copy.substr(0, folder.size() + 1), folder + L"\\");
        EXPECT_TRUE(EndsWith(entry.copy, std::wstring(L" ") + drive.letter + L" autorun.inf.quarantined"))
            << ToUtf8(entry.copy);
        EXPECT_EQ(ReadAll(entry.copy), drive.content) << ToUtf8(entry.copy);
        EXPECT_EQ(entry.attributes & kHiddenSystemReadOnly, drive.attributes);
        std::wstring label;
        EXPECT_EQ(entry.serial, SerialOf(drive.letter, &label));
        EXPECT_EQ(entry.label, label);
        EXPECT_EQ(entry.size, drive.content.size());
    }
    // The backup names them, and is a backup Undo takes like any other.
    EXPECT_EQ(ManifestOf(*result), result->quarantined);
    std::optional<BackupFile> newest = NewestBackupToUndo();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->action, kAutorunAction);
    EXPECT_EQ(newest->path, *result->backup);

    // Wine shows no owner or DACL that makes the backup trusted, and runs as an administrator:
    // there, Undo refuses to write the files back, as Windows would for a file any user can write.
    std::vector<QuarantineEntry> manifest = ManifestOf(*result);
    if (UnderWine()) {
        EXPECT_EQ(FileUndoRefusal(OpenedBackup(*result->backup), manifest), L"in a file any user can write");
    }
    // As a standard user's Undo, or an elevated one from the secured folders of Windows.
    EXPECT_EQ(PutBackFiles(manifest, L""), std::vector<std::wstring>{});
    for (const Planted& drive : kPlanted) {
        EXPECT_EQ(ReadAll(AutorunOf(drive.letter)), drive.content) << static_cast<char>(drive.letter);
        EXPECT_EQ(Attributes(AutorunOf(drive.letter)), drive.attributes) << static_cast<char>(drive.letter);
    }
    // A second undo finds each file already back and says nothing.
    EXPECT_EQ(PutBackFiles(manifest, L""), std::vector<std::wstring>{});
}

TEST_F(QuarantineTest, UndoWithTheStickRemovedPutsBackTheOthersAndNamesIt) {
    PlantAll();
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    std::vector<QuarantineEntry> manifest = ManifestOf(*result);
    ASSERT_EQ(manifest.size(), 3u);
    // The stick pulled out: its drive mapping is gone.
    const DWORD serial = SerialOf(L'F');
    ASSERT_TRUE(UnplugDrive(L'F'));
    ASSERT_EQ(GetDriveTypeW(L"F:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));

    const std::vector<std::wstring> expected = {L"F:\\autorun.inf: not put back, drive F: with serial " +
                                                SerialText(serial) + L" is not present"};
    EXPECT_EQ(PutBackFiles(manifest, L""), expected);
    EXPECT_EQ(ReadAll(AutorunOf(L'E')), kPlanted[0].content);
    EXPECT_EQ(ReadAll(AutorunOf(L'G')), kPlanted[2].content);
    EXPECT_EQ(ReadAll(manifest[1].copy), kPlanted[1].content) << "the removed stick's copy is gone";
}

TEST_F(QuarantineTest, UndoLeavesANewAutorunFileAndNamesTheOldOne) {
    PlantAll();
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    std::vector<QuarantineEntry> manifest = ManifestOf(*result);
    ASSERT_EQ(manifest.size(), 3u);
    WriteFileWith(AutorunOf(L'E'), "[autorun]\r\nlabel=New\r\n");

    const std::vector<std::wstring> expected = {L"E:\\autorun.inf: not put back, a file is already there"};
    EXPECT_EQ(PutBackFiles(manifest, L""), expected);
    EXPECT_EQ(ReadAll(AutorunOf(L'E')), "[autorun]\r\nlabel=New\r\n");
    EXPECT_EQ(ReadAll(AutorunOf(L'F')), kPlanted[1].content);
    EXPECT_EQ(ReadAll(AutorunOf(L'G')), kPlanted[2].content);
}

// Another program holds the file open and lets nobody read it: it cannot be copied, so it is not
// deleted, and attrib leaves it alone; the other drives are cleaned.
TEST_F(QuarantineTest, AnUnreadableFileIsNotDeletedAndIsListed) {
    PlantAll();
    UniqueFileHandle held(CreateFileW(AutorunOf(L'F').c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    held.reset();
    ASSERT_TRUE(result.has_value());

    const std::vector<ActionFailure> expected = {
        {AutorunOf(L'F'), L"not quarantined: " + SysErrorMessage(ERROR_SHARING_VIOLATION)}};
    EXPECT_EQ(result->failures, expected);
    EXPECT_EQ(ReadAll(AutorunOf(L'F')), kPlanted[1].content);
    EXPECT_EQ(Attributes(AutorunOf(L'F')), kPlanted[1].attributes);
    ASSERT_EQ(result->quarantined.size(), 2u);
    EXPECT_EQ(result->quarantined[0].path, AutorunOf(L'E'));
    EXPECT_EQ(result->quarantined[1].path, AutorunOf(L'G'));
    EXPECT_EQ(ManifestOf(*result).size(), 2u);
    for (const AttribRun& run : AttribRuns()) {
        EXPECT_NE(run.directory, L"F:\\") << "attrib ran on the file that was not quarantined";
    }
}

// Files in the way of both quarantine folders: nothing can be copied, so nothing is deleted, and
// each file is listed with the reasons.
TEST_F(QuarantineTest, WithNoQuarantineFolderNothingIsDeletedAndEachFileIsListed) {
    for (const BackupPlace& place : QuarantinePlaces(RunScope())) {
        std::wstring folder;
        for (const std::wstring& level : place.levels) {
            if (!folder.empty()) {
                MakeFolder(place.base + folder);
            }
            folder += L"\\" + level;
        }
        WriteFileWith(place.Folder(), "in the way");
    }
    PlantAll();
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->failures.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Planted& drive = kPlanted[i];
        EXPECT_EQ(result->failures[i].item, AutorunOf(drive.letter));
        EXPECT_EQ(result->failures[i].reason.rfind(L"not quarantined: the copy could not be written to ", 0), 0u)
            << ToUtf8(result->failures[i].reason);
        EXPECT_EQ(ReadAll(AutorunOf(drive.letter)), drive.content) << static_cast<char>(drive.letter);
        EXPECT_EQ(Attributes(AutorunOf(drive.letter)), drive.attributes) << static_cast<char>(drive.letter);
    }
    EXPECT_TRUE(result->quarantined.empty());
    EXPECT_FALSE(result->backup.has_value());
    // C: has no autorun.inf: attrib runs there as it always did, and nowhere else.
    std::vector<AttribRun> runs = AttribRuns();
    ASSERT_EQ(runs.size(), 1u) << "attrib ran on a file that was not quarantined";
    EXPECT_EQ(runs[0].directory, L"C:\\");
}

TEST_F(QuarantineTest, AnAutorunFolderIsStillLeftAloneAndNothingIsQuarantined) {
    MakeFolder(AutorunOf(L'E'), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    WriteFileWith(AutorunOf(L'E') + L"\\inside.txt", "kept");
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->failures.empty());
    EXPECT_TRUE(result->quarantined.empty());
    EXPECT_FALSE(result->backup.has_value()) << "a backup of nothing";
    EXPECT_EQ(Attributes(AutorunOf(L'E')),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(ReadAll(AutorunOf(L'E') + L"\\inside.txt"), "kept");
}

// The quarantined copy is never opened by the shell: no program is associated with its name.
TEST_F(QuarantineTest, TheShellFindsNoProgramForAQuarantinedCopy) {
    PlantAll();
    std::optional<AutorunCleanupResult> result = CleanAutorunFiles();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->quarantined.empty());
    wchar_t program[MAX_PATH] = {};
    HINSTANCE found = FindExecutableW(result->quarantined[0].copy.c_str(), nullptr, program);
    EXPECT_LE(reinterpret_cast<INT_PTR>(found), 32) << "opened with " << ToUtf8(program);
}

}  // namespace
