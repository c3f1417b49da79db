// EnumerateDrives against drives of chosen types in the test prefix (tests/fixtures/wine-drives.sh).
#include "drives/Drives.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/fixtures/WineDrives.h"

namespace {

using Roots = std::vector<std::wstring>;

// The prefix was given: A: floppy, C: hd, D: cdrom, E: floppy, Z: network.
TEST(EnumerateDrivesTest, ListsTheRemovableAndFixedDrivesOtherThanAAndBInOrder) {
    ASSERT_EQ(GetDriveTypeW(L"A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    ASSERT_EQ(GetDriveTypeW(L"D:\\"), static_cast<UINT>(DRIVE_CDROM));
    ASSERT_EQ(GetDriveTypeW(L"Z:\\"), static_cast<UINT>(DRIVE_REMOTE));
    std::optional<Roots> roots = EnumerateDrives();
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ(*roots, (Roots{L"C:\\", L"E:\\"}));
}

TEST(EnumerateDrivesTest, APluggedInDriveShowsOnTheNextCallOnce) {
    ASSERT_EQ(EnumerateDrives(), std::optional<Roots>(Roots{L"C:\\", L"E:\\"}));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'G', DRIVE_REMOVABLE));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'F', DRIVE_CDROM));
    Roots expected{L"C:\\", L"E:\\", L"G:\\"};
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(expected));
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(expected));
}

TEST(EnumerateDrivesTest, NeverListsAOrBAlsoWhenTheyAreFixedDisks) {
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'A', DRIVE_FIXED));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'B', DRIVE_FIXED));
    ASSERT_TRUE(tolvane_test::PlugInDrive(L'H', DRIVE_FIXED));
    ASSERT_EQ(GetDriveTypeW(L"A:\\"), static_cast<UINT>(DRIVE_FIXED));
    ASSERT_EQ(GetDriveTypeW(L"B:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(EnumerateDrives(), std::optional<Roots>(Roots{L"C:\\", L"E:\\", L"H:\\"}));
}

}  // namespace
