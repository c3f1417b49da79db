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

// Runs Tolvane with /check and /clean-autorun against autorun.inf files the tests write, and
// judges each run by its exit code, console text, JSON report and what is left on the drives. The
// tests cover a cleanup that succeeds, one blocked by an open handle and one refused because
// attrib is redirected. Where a test runs both switches the check goes first, as it must leave the
// files and their attributes for the cleanup to find. The expected exit codes are 1 for a check
// with findings, 0 for a finished cleanup and 4 for a failed one.
TEST(CommandLineDrives, CheckListsTheCandidateFilesAndCleanAutorunDeletesThemWithoutAPlantedAttrib) {
    const wchar_t* const roots[] = {L"A:\\", L"C:\\", L"D:\\", L"E:\\", L"Z:\\"};
    for (const wchar_t* root : roots) {
        // All five roots get the same file, yet the report must list two, C: and E:, so a drive
        // wrongly taken as a candidate shows up in the counts below.
        WriteFileWith(std::wstring(root) + L"autorun.inf", "[autorun]\r\nopen=evil.exe\r\n", kHiddenSystemReadOnly);
    }
    PlantAttribIn(L"C:\\");
    PlantAttribIn(L"E:\\");

    const std::wstring checkPath = ReportPath(L"drives-check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_TRUE(Contains(check.output, L"C:\\autorun.inf would be deleted (hidden, system, read-only)"))
        << ToUtf8(check.output);
    // Copied out of the report, because the value ReadReport returns is gone at the end of this
    // statement.
    JsonValue found = ReadReport(checkPath)[L"check"][L"autorunFiles"];
    // An ASSERT, since the lines below index items 0 and 1 and must not run on a shorter list.
    ASSERT_EQ(found.items.size(), 2u);
    EXPECT_EQ(found.items[0][L"file"].text, L"C:\\autorun.inf");
    EXPECT_EQ(found.items[1][L"file"].text, L"E:\\autorun.inf");
    // Three attributes, one each for hidden, system and read-only.
    EXPECT_EQ(found.items[1][L"attributes"].items.size(), 3u);
    EXPECT_TRUE(AttribRuns().empty()) << "the check ran attrib";
    // The attributes must survive the check unchanged, which also leaves the cleanup the hard case
    // of a hidden, system, read-only file.
    EXPECT_EQ(Attributes(L"C:\\autorun.inf"), kHiddenSystemReadOnly);

    const std::wstring cleanPath = ReportPath(L"drives-clean.json");
    CommandLineRun clean = RunTolvane(L"/clean-autorun /report \"" + cleanPath + L"\"");
    EXPECT_EQ(clean.exitCode, 0u) << ToUtf8(clean.output);
    ExpectOnlyCandidateAutorunFilesCleaned();
    // These files are the trace of a planted attrib having run, so their absence at both roots
    // shows that neither copy was started.
    EXPECT_EQ(GetFileAttributesW(L"C:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"E:\\planted-ran.txt"), INVALID_FILE_ATTRIBUTES);
    JsonValue report = ReadReport(cleanPath);
    const JsonValue& files = report[L"cleanAutorun"][L"files"];
    ASSERT_EQ(files.items.size(), 2u);
    for (const JsonValue& file : files.items) {
        EXPECT_EQ(file[L"status"].text, L"deleted") << ToUtf8(file[L"file"].text);
    }
    EXPECT_TRUE(report[L"cleanAutorun"][L"succeeded"].boolean);
    EXPECT_TRUE(Contains(clean.output, L"Deleted E:\\autorun.inf"));
    // The log has each file deleted; the check before it logged nothing.
    const std::wstring log = LogText();
    EXPECT_TRUE(Contains(log, L"  Fix Situation (autorun cleanup)  (command line, ")) << ToUtf8(log);
    EXPECT_TRUE(Contains(log, L"\r\n  deleted: C:\\autorun.inf\r\n  deleted: E:\\autorun.inf\r\n  result: Done "
                              L"Successfully\r\n"))
        << ToUtf8(log);
    // Four line ends make one entry: the heading, two "deleted" lines and the result. A fifth
    // would mean that the check, or something else, had logged too.
    EXPECT_EQ(std::count(log.begin(), log.end(), L'\n'), 4) << "more than the cleanup's entry";
}

// A file that stays: the report says which and why, and the exit code is four.
TEST(CommandLineDrives, AnAutorunFileThatCannotBeDeletedEndsWithFour) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    // The handle has to stay open for the whole run, as it is what keeps the file from being
    // deleted.
    HANDLE held = HoldInUse(L"E:\\autorun.inf");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring path = ReportPath(L"drives-held.json");
    CommandLineRun run = RunTolvane(L"/clean-autorun /report \"" + path + L"\"");
    // Closed before the expectations, so that an ASSERT that ends the test early cannot leave the
    // file held.
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 4u) << ToUtf8(run.output);
    EXPECT_TRUE(Contains(run.output, L"Not deleted: E:\\autorun.inf: ")) << ToUtf8(run.output);
    JsonValue report = ReadReport(path);
    const JsonValue& failures = report[L"cleanAutorun"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    EXPECT_EQ(failures.items[0][L"item"].text, L"E:\\autorun.inf");
    // The wording of the reason is left open; the report just has to give one.
    EXPECT_FALSE(failures.items[0][L"reason"].text.empty());
    // The report repeats the process's exit code, so the two must agree.
    EXPECT_EQ(report[L"exitCode"].number, 4);
}

// A Debugger on attrib.exe: the check lists the value as a change, and the cleanup starts
// nothing and fails with the reason.
TEST(CommandLineDrives, ARedirectedAttribIsACheckItemAndTheCleanupsFailure) {
    WriteFileWith(L"E:\\autorun.inf", "[autorun]\r\n", kHiddenSystemReadOnly);
    // A named local, so that it lives through both the check and the cleanup.
    AttribDebugger debugger(L"C:\\evil\\grab.exe");
    // The same spelling of the value is expected in the console text, in the check's changes and
    // as the cleanup's failed item.
    const std::wstring item = L"HKEY_LOCAL_MACHINE\\" + std::wstring(kAttribOptions) + L", value \"Debugger\"";

    const std::wstring checkPath = ReportPath(L"redirected-check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    EXPECT_TRUE(Contains(check.output, L"    " + item + L": \"C:\\evil\\grab.exe\" -> (deleted)"))
        << ToUtf8(check.output);
    // The expectation in the loop runs just for a matching change, so without this flag a report
    // that lacks the value would pass unnoticed.
    bool listed = false;
    const JsonValue checked = ReadReport(checkPath);
    for (const JsonValue& routine : checked[L"check"][L"routines"].items) {
        for (const JsonValue& change : routine[L"changes"].items) {
            if (change[L"item"].text == item) {
                listed = true;
                EXPECT_EQ(routine[L"status"].text, L"would change");
            }
        }
    }
    EXPECT_TRUE(listed) << "the value is not in the report's check";

    const std::wstring cleanPath = ReportPath(L"redirected-clean.json");
    CommandLineRun clean = RunTolvane(L"/clean-autorun /report \"" + cleanPath + L"\"");
    EXPECT_EQ(clean.exitCode, 4u) << ToUtf8(clean.output);
    EXPECT_TRUE(Contains(clean.output, std::wstring(L"Not started: ") + kAttribRedirected)) << ToUtf8(clean.output);
    JsonValue report = ReadReport(cleanPath);
    const JsonValue& failures = report[L"cleanAutorun"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    // The failure names the registry value that blocked the cleanup, not the autorun.inf that
    // stays behind.
    EXPECT_EQ(failures.items[0][L"item"].text, item);
    EXPECT_EQ(failures.items[0][L"reason"].text, kAttribRedirected);
    EXPECT_FALSE(report[L"cleanAutorun"][L"succeeded"].boolean);
    EXPECT_TRUE(AttribRuns().empty()) << "attrib started";
    EXPECT_EQ(Attributes(L"E:\\autorun.inf"), kHiddenSystemReadOnly);
}

}  // namespace
