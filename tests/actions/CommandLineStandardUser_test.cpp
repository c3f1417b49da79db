// Tolvane.exe with switches as a standard user runs it while User Account Control is on (the
// prefix's EnableLUA = 1): the machine-wide keys the repair still visits then, Image File
// Execution Options and the System policies, may only be read. What /check calls clean, /repair
// leaves without errors; what it says would change, /repair changes or names with its reason.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/FixCatalogue.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/RegistryLink.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/actions/CommandLineTesting.h"
#include "tests/fixtures/AutorunMapping.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

using namespace actions_test;
using tolvane_test::JsonValue;

const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
const wchar_t kSystemPolicies[] = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";

HKEY OpenForRights(const std::wstring& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              WRITE_DAC | KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << ToUtf8(path);
    return key;
}

class CommandLineStandardUserTest : public testing::Test {
  protected:
    // The infected machine repaired in full, vaccinated, and no autorun.inf on the drives.
    void SetUp() override {
        ImportBlock(LoadTestData(L"infected.reg").All());
        SetRepairOptions({.uacOn = false});
        for (const FixRoutine& routine : FixRoutines()) {
            RunRoutine(routine);
        }
        ASSERT_TRUE(TakeFixFailures().empty());
        // The notepad.exe Debugger that no fix touches is a program started in place of another.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\notepad.exe").c_str());
        HKEY mapping = OpenForRights(tolvane_test::kMappingKey);
        const wchar_t vaccine[] = L"@SYS:DoesNotExist";
        ASSERT_EQ(RegSetValueExW(mapping, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(vaccine), sizeof vaccine),
                  ERROR_SUCCESS);
        RegCloseKey(mapping);
    }

    // What a standard user may do with the machine-wide keys: read them.
    static void RestrictMachineKeys() {
        for (const wchar_t* path : {kIfeo, kSystemPolicies}) {
            HKEY key = OpenForRights(path);
            ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key)) << ToUtf8(path);
            RegCloseKey(key);
        }
    }

    static const JsonValue* Routine(const JsonValue& routines, const std::wstring& name) {
        for (const JsonValue& routine : routines.items) {
            if (routine[L"name"].text == name) {
                return &routine;
            }
        }
        ADD_FAILURE() << "no routine " << ToUtf8(name);
        return nullptr;
    }
};

TEST_F(CommandLineStandardUserTest, ACleanMachineChecksCleanAndRepairsWithoutErrors) {
    RestrictMachineKeys();
    const std::wstring checkPath = ReportPath(L"check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 0u) << ToUtf8(check.output);
    EXPECT_TRUE(Contains(check.output, L"\r\nNothing to change\r\n")) << ToUtf8(check.output);
    JsonValue checked = ReadReport(checkPath);
    ASSERT_TRUE(checked[L"uacOn"].boolean) << "the prefix does not have UAC on";
    EXPECT_EQ(RoutinesWithStatus(checked[L"check"][L"routines"], L"would change"), std::set<std::wstring>{});

    const std::wstring repairPath = ReportPath(L"repair.json");
    CommandLineRun repair = RunTolvane(L"/repair /report \"" + repairPath + L"\"");
    EXPECT_EQ(repair.exitCode, 0u) << ToUtf8(repair.output);
    EXPECT_TRUE(Contains(repair.output, L"  Done Successfully")) << ToUtf8(repair.output);
    JsonValue repaired = ReadReport(repairPath);
    EXPECT_TRUE(repaired[L"repair"][L"succeeded"].boolean);
    EXPECT_TRUE(repaired[L"repair"][L"failures"].items.empty());
    EXPECT_EQ(RoutinesWithStatus(repaired[L"repair"][L"routines"], L"clean"),
              RoutinesWithStatus(checked[L"check"][L"routines"], L"clean"));
}

// The window's "Fix Entire Restrictions" on the same machine ends as the switch does.
TEST_F(CommandLineStandardUserTest, TheWindowsRunEndsDoneSuccessfully) {
    RestrictMachineKeys();
    driver::AppDriver app;
    app.Start();
    ASSERT_NO_FATAL_FAILURE(ConfirmUacWarning(app));
    ASSERT_TRUE(app.WaitUntilReady());
    const HWND label22 = app.Control(L"Label22").window;
    app.PostClick(L"suiButton4");
    ASSERT_TRUE(driver::WaitFor(
        [&] {
            const std::wstring text = driver::KeptText(label22);
            return text == kDone || text == L"Done With Errors";
        },
        kActionMs));
    EXPECT_EQ(driver::KeptText(label22), kDone);
    const std::optional<driver::DialogInfo> box = app.FindDialog();
    EXPECT_FALSE(box.has_value()) << "a box: " << ToUtf8(box ? box->text : L"");
}

// While UAC is on "Vaccinate For USB" is disabled, and the check's box lists the missing vaccine
// without offering it: only "Fix Situation" is asked for, and No leaves everything as it was.
TEST_F(CommandLineStandardUserTest, TheWindowsCheckDoesNotOfferTheDisabledVaccine) {
    tolvane_test::DeleteMapping();
    HANDLE file =
        CreateFileW(L"E:\\autorun.inf", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    driver::AppDriver app;
    app.Start();
    ASSERT_NO_FATAL_FAILURE(ConfirmUacWarning(app));
    ASSERT_TRUE(app.WaitUntilReady());
    EXPECT_FALSE(app.Control(L"suiButton5").enabled);

    std::optional<driver::DialogInfo> box = OpenCheckOfThisPc(app);
    ASSERT_TRUE(box.has_value()) << "no box";
    const std::wstring list =
        L"These would be changed:\r\n\r\nE:\\autorun.inf (hidden)\r\nUSB Infection Prevention is not set\r\n\r\n";
    EXPECT_EQ(box->text.substr(0, list.size()), list) << ToUtf8(box->text);
    const std::wstring question = L"\r\n\r\nRun Fix Situation now?";
    ASSERT_GT(box->text.size(), question.size());
    EXPECT_EQ(box->text.substr(box->text.size() - question.size()), question) << ToUtf8(box->text);
    app.PressDialogButton(*box, IDNO);
    const std::optional<driver::DialogInfo> next = NextBox(app, box->window, 3000);
    EXPECT_FALSE(next.has_value()) << "asked: " << ToUtf8(next ? next->text : L"");

    EXPECT_NE(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());
    EXPECT_TRUE(app.Control(L"suiButton6").visible);
}

// A hijack in a key the user may only read: the check lists it, the repair names the key and why.
TEST_F(CommandLineStandardUserTest, AChangeInAKeyThatCannotBeWrittenFailsWithItsReason) {
    HKEY hijack = OpenForRights(std::wstring(kIfeo) + L"\\ekrn.exe");
    const wchar_t debugger[] = L"C:\\evil.exe";
    ASSERT_EQ(RegSetValueExW(hijack, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(debugger), sizeof debugger),
              ERROR_SUCCESS);
    RegCloseKey(hijack);
    RestrictMachineKeys();

    const std::wstring checkPath = ReportPath(L"check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    const JsonValue checked = ReadReport(checkPath);
    EXPECT_EQ(RoutinesWithStatus(checked[L"check"][L"routines"], L"would change"),
              std::set<std::wstring>{L"FixExecutionOptions"});

    const std::wstring repairPath = ReportPath(L"repair.json");
    CommandLineRun repair = RunTolvane(L"/repair /report \"" + repairPath + L"\"");
    EXPECT_EQ(repair.exitCode, 4u) << ToUtf8(repair.output);
    const JsonValue repaired = ReadReport(repairPath);
    EXPECT_EQ(RoutinesWithStatus(repaired[L"repair"][L"routines"], L"failed"),
              std::set<std::wstring>{L"FixExecutionOptions"});
    const JsonValue& failures = repaired[L"repair"][L"failures"];
    ASSERT_EQ(failures.items.size(), 1u);
    EXPECT_EQ(failures.items[0][L"item"].text, std::wstring(L"HKEY_LOCAL_MACHINE\\") + kIfeo);
    EXPECT_EQ(failures.items[0][L"reason"].text, SysErrorMessage(ERROR_ACCESS_DENIED));
}

// A link to nowhere named like a hijack the repair deletes: a link to remove, and removed.
TEST_F(CommandLineStandardUserTest, ADanglingLinkNamedLikeAHijackIsFoundAndRemoved) {
    const std::wstring link = std::wstring(kIfeo) + L"\\ekrn.exe";
    ASSERT_TRUE(tolvane_test::PlantRegistryLink(HKEY_LOCAL_MACHINE, link, L"\\Registry\\Machine\\Software\\Nowhere"));
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, link)) << "the link leads somewhere";

    const std::wstring checkPath = ReportPath(L"check.json");
    CommandLineRun check = RunTolvane(L"/check /report \"" + checkPath + L"\"");
    EXPECT_EQ(check.exitCode, 1u) << ToUtf8(check.output);
    const std::wstring item = std::wstring(L"HKEY_LOCAL_MACHINE\\") + kIfeo + L"\\ekrn.exe";
    EXPECT_TRUE(
        Contains(check.output, L"    " + item + L": (link to \\Registry\\Machine\\Software\\Nowhere) -> (deleted)"))
        << ToUtf8(check.output);
    const JsonValue checked = ReadReport(checkPath);
    const JsonValue* routine = Routine(checked[L"check"][L"routines"], L"FixExecutionOptions");
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ((*routine)[L"status"].text, L"would change");

    const std::wstring repairPath = ReportPath(L"repair.json");
    CommandLineRun repair = RunTolvane(L"/repair /report \"" + repairPath + L"\"");
    EXPECT_EQ(repair.exitCode, 0u) << ToUtf8(repair.output);
    EXPECT_FALSE(tolvane_test::LinkExists(HKEY_LOCAL_MACHINE, link));
    const JsonValue repaired = ReadReport(repairPath);
    EXPECT_EQ(RoutinesWithStatus(repaired[L"repair"][L"routines"], L"changed"),
              std::set<std::wstring>{L"FixExecutionOptions"});
}

}  // namespace
