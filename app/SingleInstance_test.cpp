#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/SingleInstance.h"

namespace {

struct NameCase {
    const wchar_t* path;
    const wchar_t* mutex;
};

TEST(ProgramNames, MutexNameFollowsTheExecutableName) {
    const NameCase cases[] = {
        {L"C:\\Program Files\\Tolvane\\Tolvane.exe", L"TOLVANE.EXE"},
        {L"C:\\x\\TOLVANE.EXE", L"TOLVANE.EXE"},
        {L"C:\\x\\tolvane.exe", L"TOLVANE.EXE"},
        {L"D:\\tools\\my.tool.v2.exe", L"MY.TOOL.V2.EXE"},
        {L"Repair-Kit_2.EXE", L"REPAIR-KIT_2.EXE"},
        {L"C:/forward/slash.exe", L"SLASH.EXE"},
        // Only a to z are upper-cased.
        {L"C:\\x\\\u00e4pfel.exe", L"\u00e4PFEL.EXE"},
        {L"C:\\x\\NoDot", L"NODOT"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(MutexName(c.path), c.mutex) << testing::PrintToString(std::wstring(c.path));
    }
}

// GetProcessImageFileName's device path as a drive path, as Windows XP needs it.
TEST(ProgramNames, DevicePathsMapToTheDriveOfTheWholeDeviceName) {
    const std::vector<std::pair<std::wstring, std::wstring>> drives = {
        {L"C:", L"\\Device\\HarddiskVolume1"},
        {L"D:", L"\\Device\\HarddiskVolume10"},
        {L"E:", L"\\Device\\Floppy0"},
        {L"S:", L"\\??\\C:\\tools"},  // a subst drive names a path, never a device
    };
    struct Case {
        const wchar_t* device;
        std::optional<std::wstring> path;
    };
    const Case cases[] = {
        {L"\\Device\\HarddiskVolume1\\x\\Tolvane.exe", L"C:\\x\\Tolvane.exe"},
        {L"\\Device\\HarddiskVolume10\\Tolvane.exe", L"D:\\Tolvane.exe"},  // not C: with "0\\..."
        {L"\\device\\harddiskvolume1\\Tolvane.exe", L"C:\\Tolvane.exe"},   // device names ignore case
        {L"\\Device\\Floppy0\\a.exe", L"E:\\a.exe"},
        {L"\\Device\\HarddiskVolume2\\Tolvane.exe", std::nullopt},  // no drive letter
        {L"\\Device\\HarddiskVolume1", std::nullopt},               // the volume itself
        {L"\\Device\\HarddiskVolume1x\\Tolvane.exe", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosPathOfDevicePath(c.device, drives), c.path) << testing::PrintToString(std::wstring(c.device));
    }
}

}  // namespace
