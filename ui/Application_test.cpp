#include <gtest/gtest.h>

#include "ui/Application.h"
#include "ui/SingleInstance.h"

namespace {

struct TextCase {
    const wchar_t* message;
    const wchar_t* shown;
};

TEST(ErrorBoxText, AddsFullStopOnlyAfterCharactersSortingAfterDot) {
    const TextCase cases[] = {
        {L"Failed to set data for 'NoRun'", L"Failed to set data for 'NoRun'"},  // "'" sorts before "."
        {L"Not enough storage is available to complete this operation",
         L"Not enough storage is available to complete this operation."},
        {L"Invalid data type for Start", L"Invalid data type for Start."},
        {L"Already done.", L"Already done."},
        {L"Disk full!", L"Disk full!"},
        {L"Value (x)", L"Value (x)"},
        {L"Count 5", L"Count 5."},
        {L"Path C:/", L"Path C:/."},
        {L"Item -", L"Item -"},
        {L"Trailing blank ", L"Trailing blank "},
        {L"", L""},
        {L"Umlaut \u00fc", L"Umlaut \u00fc."},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ui::ErrorBoxText(c.message), c.shown) << "message: \"" << testing::PrintToString(std::wstring(c.message)) << "\"";
    }
}

struct NameCase {
    const wchar_t* path;
    const wchar_t* title;
    const wchar_t* mutex;
};

TEST(ProgramNames, TitleAndMutexNameFollowTheExecutableName) {
    const NameCase cases[] = {
        {L"C:\\Program Files\\Tolvane\\Tolvane.exe", L"Tolvane", L"TOLVANE.EXE"},
        {L"C:\\x\\TOLVANE.EXE", L"Tolvane", L"TOLVANE.EXE"},
        {L"C:\\x\\tolvane.exe", L"tolvane", L"TOLVANE.EXE"},
        {L"D:\\tools\\my.tool.v2.exe", L"my", L"MY.TOOL.V2.EXE"},
        {L"Repair-Kit_2.EXE", L"Repair-kit_2", L"REPAIR-KIT_2.EXE"},
        {L"C:/forward/slash.exe", L"slash", L"SLASH.EXE"},
        // Only a to z are upper-cased in the mutex name; the title lowers every letter after the first.
        {L"C:\\x\\\u00e4pfel.exe", L"\u00e4pfel", L"\u00e4PFEL.EXE"},
        {L"C:\\x\\NoDot", L"Nodot", L"NODOT"},
    };
    for (const NameCase& c : cases) {
        std::wstring title = ui::ApplicationTitle(c.path);
        EXPECT_EQ(title, c.title) << testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(ui::MutexName(c.path), c.mutex) << testing::PrintToString(std::wstring(c.path));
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
        {L"\\device\\harddiskvolume1\\Tolvane.exe", L"C:\\Tolvane.exe"},    // device names ignore case
        {L"\\Device\\Floppy0\\a.exe", L"E:\\a.exe"},
        {L"\\Device\\HarddiskVolume2\\Tolvane.exe", std::nullopt},           // no drive letter
        {L"\\Device\\HarddiskVolume1", std::nullopt},                         // the volume itself
        {L"\\Device\\HarddiskVolume1x\\Tolvane.exe", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::DosPathOfDevicePath(c.device, drives), c.path) << testing::PrintToString(std::wstring(c.device));
    }
}

}  // namespace
