// EnumerateDrives against drives of chosen types in the test prefix (tests/fixtures/wine-drives.sh).
#include "drives/Drives.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/Text.h"
#include "drives/AutorunCleanup.h"
#include "drives/HiddenFileRestore.h"
#include "tests/fixtures/WineDrives.h"

namespace {

using Roots = std::vector<std::wstring>;

// The prefix was given: A: floppy, C: hd, D: cdrom, E: floppy, Z: network.
TEST(EnumerateDrivesTest, ListsTheRemovableAndFixedDrivesOtherThanAAndBInOrder) {
    // The types are asserted first, so a prefix set up differently fails here and not as a
    // puzzling list. A: is removable and is left out by its name alone, while D: and Z: drop out
    // by their type.
    ASSERT_EQ(GetDriveTypeW(L"A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    ASSERT_EQ(GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_CDROM));
    ASSERT_EQ(GetDriveTypeW(L"Z:\\"), static_cast<UINT>(DRIVE_REMOTE));
    std::optional<Roots> roots = EnumerateDrives();
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ(*roots, (Roots{L"C:\\", L"E:\\"}));
}

// EnumerateDrives builds its list afresh on each call, so G: appears without a restart and the
// repeated call must not add it twice. F: is plugged in as a CD-ROM and must stay out.
TEST(EnumerateDrivesTest, APluggedInDriveShowsOnTheNextCallOnce) {
    ASSERT_EQ(EnumerateDrives(), std::optional<Roots>(Roots{L"C:\\", L"E:\\"}));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'G', DRIVE_REMOVABLE));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'F', DRIVE_CDROM));
    Roots expected{L"C:\\", L"E:\\", L"G:\\"};
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(expected));
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(expected));
}

// Fixed disks pass the type check, so only the comparison with the root names can keep A: and B:
// out. H:, plugged in the same way, shows that a new fixed disk is otherwise listed.
TEST(EnumerateDrivesTest, NeverListsAOrBAlsoWhenTheyAreFixedDisks) {
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'A', DRIVE_FIXED));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'B', DRIVE_FIXED));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'H', DRIVE_FIXED));
    ASSERT_EQ(GetDriveTypeW(L"A:\\"), static_cast<UINT>(DRIVE_FIXED));
    ASSERT_EQ(GetDriveTypeW(L"B:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(Roots{L"C:\\", L"E:\\", L"H:\\"}));
}

// The resolver Windows XP uses for the restore's final path, on a made-up disk: each entry is a
// link and its target as FSCTL_GET_REPARSE_POINT gives it.
TEST(ResolveLinksTest, FollowsEveryLinkOnThePathFromTheRootDown) {
    struct Disk {
        const wchar_t* link;
        LinkAt what;
    };
    const Disk disk[] = {
        {L"E:\\photos", {LinkAt::Link, L"\\??\\C:\\"}},               // a junction to the Windows drive
        {L"E:\\deep", {LinkAt::Link, L"\\??\\E:\\photos\\Windows"}},  // a junction to a junction
        {L"E:\\rel", {LinkAt::Link, L"..\\stick\\music", true}},      // a relative symbolic link
        {L"E:\\top", {LinkAt::Link, L"\\stick", true}},               // relative to the drive's root
        {L"E:\\loop", {LinkAt::Link, L"\\??\\E:\\loop2"}},
        {L"E:\\loop2", {LinkAt::Link, L"\\??\\E:\\loop"}},
        {L"E:\\volume", {LinkAt::Link, L"\\??\\Volume{0b1f9d4c-1111-2222-3333-444455556666}\\"}},
        {L"E:\\remote", {LinkAt::Link, L"\\??\\UNC\\host\\share"}},
        {L"E:\\broken", {LinkAt::Unknown}},
        {L"C:\\Windows", {LinkAt::NotALink}},
    };
    // Stands in for the disk lookup. It compares whole paths without regard to case, so a name
    // below a link does not match; ResolveLinks has to ask about each parent first.
    auto linkAt = [&](const std::wstring& path) {
        for (const Disk& entry : disk) {
            if (_wcsicmp(entry.link, path.c_str()) == 0) {
                return entry.what;
            }
        }
        // A path not in the table has to count as no link, or E:\plain\folder would not come back
        // unchanged.
        return LinkAt{};
    };
    struct Case {
        const wchar_t* path;
        // No value means that no path on a drive letter was found, which CheckRestoreFolder turns
        // into a refusal.
        std::optional<std::wstring> final;
    };
    // E:\deep\System32 takes two links: deep gives E:\photos\Windows\System32, and the walk starts
    // again at the root, where photos gives C:\Windows\System32. For E:\rel the ".." has nothing
    // above the root to remove, leaving E:\stick\music. E:\loop never settles and ends at the link
    // limit.
    const Case cases[] = {
        {L"E:\\", L"E:\\"},
        {L"E:\\plain\\folder", L"E:\\plain\\folder"},
        {L"E:\\photos", L"C:\\"},
        {L"E:\\photos\\Users\\x", L"C:\\Users\\x"},
        {L"E:\\deep\\System32", L"C:\\Windows\\System32"},
        {L"E:\\rel", L"E:\\stick\\music"},
        {L"E:\\top\\a", L"E:\\stick\\a"},
        {L"\\\\?\\E:\\photos", L"C:\\"},
        {L"E:\\loop", std::nullopt},
        {L"E:\\volume", std::nullopt},  // a volume without a drive letter
        {L"E:\\remote", std::nullopt},
        {L"E:\\broken\\x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResolveLinks(c.path, linkAt), c.final) << ToUtf8(c.path);
    }
}

// The reparse data buffer as NTFS fills it: tag, length, reserved, names' offsets and lengths,
// the flags of a symbolic link, then the names.
std::vector<BYTE> ReparseData(DWORD tag, const std::wstring& substitute, ULONG flags = 0) {
    // Differs from the substitute name, so a reader that took the wrong name would return "shown"
    // as the target.
    const std::wstring print = L"shown";
    std::vector<BYTE> data(8);
    std::memcpy(data.data(), &tag, 4);
    auto put16 = [&](size_t value) {
        USHORT v = static_cast<USHORT>(value);
        data.insert(data.end(), reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 2);
    };
    // Offsets and lengths count bytes, two per character, and offsets start at the first name. The
    // print name follows the substitute without a NUL, so its offset equals the substitute's
    // length.
    put16(0);
    put16(substitute.size() * 2);
    put16(substitute.size() * 2);
    put16(print.size() * 2);
    // These four bytes move the names from byte 16 to byte 20; a junction has no such field.
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        data.insert(data.end(), reinterpret_cast<BYTE*>(&flags), reinterpret_cast<BYTE*>(&flags) + 4);
    }
    const std::wstring names = substitute + print;
    data.insert(data.end(), reinterpret_cast<const BYTE*>(names.data()),
                reinterpret_cast<const BYTE*>(names.data()) + names.size() * 2);
    // Counts only what follows the 8-byte header, so it can be filled in only after the names are
    // appended.
    USHORT length = static_cast<USHORT>(data.size() - 8);
    std::memcpy(data.data() + 4, &length, 2);
    return data;
}

TEST(ResolveLinksTest, ReadsJunctionsAndSymbolicLinksAndNothingElseAsLinks) {
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        LinkAt::Kind kind;
        std::wstring target;
        bool relative;
    };
    // The whole buffer is 40 bytes: 16 before the names, 14 for the target and 10 for "shown". Cut
    // to 26, it ends inside the target, which needs 30. Removing only the last 10 bytes would
    // still leave a readable link.
    std::vector<BYTE> cut = ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\");
    cut.resize(cut.size() - 14);
    // The deduplicated file's tag lacks the name surrogate bit, so the file stands for itself. The
    // unknown surrogate has it but is neither a junction nor a symbolic link, so its target cannot
    // be read and the result is Unknown, which makes ResolveLinks give up.
    const Case cases[] = {
        {"junction", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\"), LinkAt::Link, L"\\??\\C:\\", false},
        {"absolute link", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\D:\\x"), LinkAt::Link, L"\\??\\D:\\x", false},
        {"relative link", ReparseData(IO_REPARSE_TAG_SYMLINK, L"..\\x", 1), LinkAt::Link, L"..\\x", true},
        {"deduplicated file", ReparseData(0x80000013, L"whatever"), LinkAt::NotALink, L"", false},
        {"unknown surrogate", ReparseData(0xA0000099, L"\\??\\C:\\"), LinkAt::Unknown, L"", false},
        {"cut short", cut, LinkAt::Unknown, L"", false},
        {"empty", {}, LinkAt::Unknown, L"", false},
    };
    for (const Case& c : cases) {
        // The empty case may pass a null pointer; the size check returns before anything is read
        // from it.
        LinkAt link = ReadReparseData(c.data.data(), c.data.size());
        EXPECT_EQ(link.kind, c.kind) << c.name;
        EXPECT_EQ(link.target, c.target) << c.name;
        EXPECT_EQ(link.relative, c.relative) << c.name;
    }
}

// Wine makes no file links (CreateSymbolicLinkW succeeds without one), so the cleanup's choice
// is shown here on the attributes Windows reports.
TEST(AutorunCleanupStepTest, ALinkIsRemovedItselfAndNeverGivenToAttrib) {
    struct Case {
        DWORD attributes;
        AutorunStep step;
    };
    // INVALID_FILE_ATTRIBUTES has every bit set, including those for directory and reparse point,
    // so it has to be recognised as a whole value before single bits are tested. With both of
    // those bits on a real entry, a junction for instance, the directory bit decides and the entry
    // is left alone.
    const Case cases[] = {
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, AutorunStep::AttribThenDelete},
        {FILE_ATTRIBUTE_ARCHIVE, AutorunStep::AttribThenDelete},
        {INVALID_FILE_ATTRIBUTES, AutorunStep::AttribThenDelete},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, AutorunStep::RemoveLink},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
         AutorunStep::RemoveLink},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, AutorunStep::LeaveAlone},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, AutorunStep::LeaveAlone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StepFor(c.attributes), c.step) << std::hex << c.attributes;
    }
}

}  // namespace
