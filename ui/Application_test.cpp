/*
 * Runs two text helpers over tables of input and expected output: the text an error box shows for
 * a message, and the application title taken from an executable's path. EXPECT_EQ lets the loop go
 * on after a mismatch, so one run reports each failing row.
 */
#include <gtest/gtest.h>

#include "ui/Application.h"

namespace {

struct TextCase {
    const wchar_t* message;
    const wchar_t* shown;
};

TEST(ErrorBoxText, AddsFullStopOnlyAfterCharactersSortingAfterDot) {
    // The rows follow character codes: "!", ")", "-" and the blank come before "." and leave the
    // text alone, while "/" (0x2F, just after "." at 0x2E), digits and letters gain a full stop.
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
        EXPECT_EQ(ui::ErrorBoxText(c.message), c.shown)
            << "message: \"" << testing::PrintToString(std::wstring(c.message)) << "\"";
    }
}

struct TitleCase {
    const wchar_t* path;
    const wchar_t* title;
};

TEST(ProgramNames, TitleFollowsTheExecutableName) {
    // Either kind of slash ends the folder part, and the name is cut at its first dot, so
    // my.tool.v2.exe gives "my".
    const TitleCase cases[] = {
        {L"C:\\Program Files\\Tolvane\\Tolvane.exe", L"Tolvane"},
        {L"C:\\x\\TOLVANE.EXE", L"Tolvane"},
        {L"C:\\x\\tolvane.exe", L"tolvane"},
        {L"D:\\tools\\my.tool.v2.exe", L"my"},
        {L"Repair-Kit_2.EXE", L"Repair-kit_2"},
        {L"C:/forward/slash.exe", L"slash"},
        // The title lowers every letter after the first.
        {L"C:\\x\\\u00e4pfel.exe", L"\u00e4pfel"},
        {L"C:\\x\\NoDot", L"Nodot"},
    };
    for (const TitleCase& c : cases) {
        EXPECT_EQ(ui::ApplicationTitle(c.path), c.title) << testing::PrintToString(std::wstring(c.path));
    }
}

}  // namespace
