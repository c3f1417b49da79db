// /check and /clean-autorun on typed test drives, with attrib.exe replaced by the recording
// stand-in and copies planted at the drives' roots: the same drives and the same single run of
// the system's attrib per drive as the window's "Fix Situation".
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/actions/CommandLineTesting.h"
#include "tests/fixtures/DriveFiles.h"

namespace {

using namespace actions_test;
using namespace tolvane_test;

TEST(CommandLineDrives, CheckListsTheCandidateFilesAndCleanAutorunDeletesThemWithoutAPlantedAttrib) {
    const wchar_t* const roots[] = {L"A:\\", L"C:\\", L"D:\\", L"E:\\", L"Z:\\"};
    for (const wchar_t* root : roots) {
        WriteFileWith(std::wstring(root) + L"autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    }
    PlantAttribIn(L"C:\\");
    PlantAttribIn(L"E:\\");

    const std::wstring checkPath = ReportPath(L"drives-check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_TRUE(Contains(check.output, L"C:\\autorun.inf would be quarantined (hidden, system, read-only)"))
        << ToUtf8(check.output);
    JsonValue found = ReadReport(checkPath)[L"check"][L"autorunFiles"];
    ASSERT_EQ(found.items.size(), 2u);
    EXPECT_EQ(found.items[0][L"file"].text, L"C:\\autorun.inf");
    EXPECT_EQ(found.items[1][L"file"].text, L"E:\\autorun.inf");
    EXPECT_EQ(found.items[1][L"attributes"].items.size(), 3u);
    EXPECT_TRUE(AttribRuns().empty()) << "the check ran attrib";
    EXPECT_EQ(Attributes(L"C:\\autorun.inf"), kHiddenSystemReadOnly);

    const std::wstring cleanPath = ReportPath(L"drives-clean.json");
    CommandLineRun clean = RunTolvane(L"/clean-autorun /report \"" + cleanPath + L"\"");
    EXPECT_EQ(clean.exitCode, 0u) << ToUtf8(clean.output);
    ExpectOnlyCandidateAutorunFilesCleaned();
    EXPECT_EQ(GetFileAttributesW(L"C:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"E:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    JsonValue report = ReadReport(cleanPath);
    const JsonValue& files = report[L"cleanAutorun"][L"files"];
    ASSERT_EQ(files.items.size(), 2u);
    for (const JsonValue& file : files.items) {
        EXPECT_EQ(file[L"status"].text, L"quarantined") << ToUtf8(file[L"file"].text);
        EXPECT_TRUE(EndsWith(file[L"copy"].text, L"autorun.inf.quarantined")) << ToUtf8(file[L"copy"].text);
    }
    EXPECT_TRUE(report[L"cleanAutorun"][L"succeeded"].boolean);
    EXPECT_TRUE(Contains(clean.output, L"Quarantined E:\\autorun.inf as ")) << ToUtf8(clean.output);
    const std::wstring backup = report[L"cleanAutorun"][L"backup"].text;
    EXPECT_TRUE(EndsWith(backup, L" Fix Situation.reg"));
    // The log has the backup and each file quarantined, with its copy; the check before it logged nothing.
    const std::wstring log = LogText();
    EXPECT_TRUE(Contains(log, L"  Fix Situation (autorun cleanup)  (command line, ")) << ToUtf8(log);
    EXPECT_TRUE(Contains(log, L"\r\n  backup: " + backup + L"\r\n  quarantined: C:\\autorun.inf as " +
                                  files.items[0][L"copy"].text + L"\r\n  quarantined: E:\\autorun.inf as " +
                                  files.items[1][L"copy"].text + L"\r\n  result: Done Successfully\r\n"))
        << ToUtf8(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), L'\n'), 5) << "more than the cleanup's entry";

    // /undo takes the cleanup's backup. Wine runs it as an administrator and shows no owner or DACL
    // that makes the backup trusted, so the files are named, not written back; where Windows trusts
    // the backup, or for a standard user, they are (drives/Quarantine_test.cpp).
    const std::wstring undoPath = ReportPath(L"drives-undo.json");
    CommandLineRun undo = RunTolvane(L"/undo /report \"" + undoPath + L"\"");
    JsonValue undone = ReadReport(undoPath)[L"undo"];
    EXPECT_EQ(undone[L"action"].text, L"Fix Situation");
    const std::vector<std::wstring> notPutBack = {L"C:\\autorun.inf: not put back, in a file any user can write",
                                                  L"E:\\autorun.inf: not put back, in a file any user can write"};
    ASSERT_EQ(undone[L"notPutBack"].items.size(), 2u) << ToUtf8(undo.output);
    EXPECT_EQ(undone[L"notPutBack"].items[0].text, notPutBack[0]);
    EXPECT_EQ(undone[L"notPutBack"].items[1].text, notPutBack[1]);
    EXPECT_EQ(undo.exitCode, 4u);
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
}

// A file that stays: the report says which and why, and the exit code is four.
TEST(CommandLineDrives, AnAutorunFileThatCannotBeDeletedEndsWithFour) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    HANDLE held = HoldInUse(L"E:\\autorun.inf");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring path = ReportPath(L"drives-held.json");
    CommandLineRun run = RunTolvane(L"/clean-autorun /report \"" + path + L"\"");
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 4u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"Not deleted: E:\\autorun.inf: ")) << ToUtf8(run.output);
    JsonValue report = ReadReport(path);
    const JsonValue& failures = report[L"cleanAutorun"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    EXPECT_EQ(failures.items[0][L"item"].text, L"E:\\autorun.inf");
    EXPECT_FALSE(failures.items[0][L"reason"].text.empty());
    EXPECT_EQ(report[L"exitCode"].number, 4);
}

// A Debugger on attrib.exe: the check lists the value as a hijack, and the cleanup starts
// nothing and fails with the reason.
TEST(CommandLineDrives, ARedirectedAttribIsACheckItemAndTheCleanupsFailure) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    AttribDebugger debugger(L"C:\\evil\\grab.exe");
    const std::wstring item = L"HKEY_LOCAL_MACHINE\\" + std::wstring(kAttribOptions) + L", value \"Debugger\"";

    const std::wstring checkPath = ReportPath(L"redirected-check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    // Among the programs started in place of others, which /remove-hijacks removes.
    EXPECT_TRUE(Contains(LowerCase(check.output), LowerCase(L"    " + item +
                                                            L": starts another program instead of attrib.exe: "
                                                            L"C:\\evil\\grab.exe (no such file)")))
        << ToUtf8(check.output);
    bool listed = false;
    const JsonValue checked = ReadReport(checkPath);
    for (const JsonValue& hijack : checked[L"check"][L"hijacks"].items) {
        if (LowerCase(hijack[L"item"].text) == LowerCase(item)) {
            listed = true;
            EXPECT_EQ(hijack[L"kind"].text, L"debugger");
        }
    }
    EXPECT_TRUE(listed) << "the value is not among the report's hijacks";

    const std::wstring cleanPath = ReportPath(L"redirected-clean.json");
    CommandLineRun clean = RunTolvane(L"/clean-autorun /report \"" + cleanPath + L"\"");
    EXPECT_EQ(clean.exitCode, 4u) << ToUtf8(clean.output);
    EXPECT_TRUE(Contains(clean.output, std::wstring(L"Not started: ") + kAttribRedirected)) << ToUtf8(clean.output);
    JsonValue report = ReadReport(cleanPath);
    const JsonValue& failures = report[L"cleanAutorun"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    EXPECT_EQ(failures.items[0][L"item"].text, item);
    EXPECT_EQ(failures.items[0][L"reason"].text, kAttribRedirected);
    EXPECT_FALSE(report[L"cleanAutorun"][L"succeeded"].boolean);
    EXPECT_TRUE(AttribRuns().empty()) << "attrib started";
    EXPECT_EQ(Attributes(L"E:\\autorun.inf"), kHiddenSystemReadOnly);
}

}  // namespace
