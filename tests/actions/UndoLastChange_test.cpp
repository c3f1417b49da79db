// Backups and "Undo Last Change…" in the running program: the infected machine of
// registry/testdata/infected.reg repaired and undone from the window menu, or its backup imported
// with Wine's own reg.exe; the vaccine undone; a backup folder that cannot be written.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "tests/actions/BackupTesting.h"
#include "tests/actions/RepairRunTesting.h"
#include "tests/fixtures/AutorunMapping.h"

namespace {

using namespace actions_test;
using driver::KeptText;

// Compares whole registry snapshots taken before the repair, after it and after the undo, so the
// tests need no list of the items that the repair changes.
class UndoRepairTest : public FixEntireRestrictionsTest {
  protected:
    // Both snapshots of a comparison must come from the same arguments; a key covered by just one
    // of them would show as a difference.
    Snapshot State() const { return RegistryState(keys_, {&infected_, &fixed_}); }

    // "Fix Entire Restrictions" to its end; the one backup it wrote, and its time as shown.
    std::wstring Repair(std::wstring& shownTime) {
        // The click is posted, so this returns before the repair has run; the label's text tells
        // when it ends. KeptText reads that text without sending a message, which works even while
        // the handler holds the program's thread.
        app_.PostClick(L"suiButton4");
        EXPECT_TRUE(driver::WaitFor([&] { return KeptText(label22_) == kDone; }, kActionMs));
        std::wstring found;
        for (const std::wstring& name : BackupNames()) {
            // Matching on the action's title skips the backups of other actions, such as the
            // vaccine's in the test that makes both. The time comes back through shownTime, since
            // the texts expected from Undo quote it.
            if (IsBackupName(name, L"Fix Entire Restrictions", &shownTime)) {
                // EXPECT instead of ASSERT, because gtest's ASSERT macros need a function that
                // returns void. Callers therefore check for an empty name themselves before they
                // go on.
                EXPECT_TRUE(found.empty()) << "two backups";
                found = name;
            }
        }
        EXPECT_FALSE(found.empty()) << "no backup of the repair run";
        return found;
    }
};

TEST_F(UndoRepairTest, UndoPutsBackTheInfectedRegistryExactlyAndMarksTheBackup) {
    const Snapshot infected = State();
    StartReady();
    EXPECT_FALSE(UndoCanBeChosen(app_)) << "Undo with no backup";
    {
        // Nothing signals that a choice had no effect, so the test waits a fixed time before it
        // looks for a box. The block ends the menu object's life before the menu is opened again
        // for Undo.
        WindowMenu menu(app_);
        menu.ChooseFromBottom(kOpenFolderPlace);
        Sleep(kNoAnswerMs);
        menu.Close();
        // Chosen while the folder does not exist, the command would say so in an error box.
        EXPECT_FALSE(app_.FindDialog().has_value()) << "Open Backups Folder with no folder";
    }
    EXPECT_TRUE(app_.Running());

    std::wstring time;
    std::wstring name = Repair(time);
    ASSERT_FALSE(name.empty());
    // Without this a repair that did nothing would pass: the registry would equal the infected one
    // before any undo.
    ASSERT_NE(JoinLines(SnapshotDifferences(infected, State())), L"") << "the run changed nothing";
    std::string head(40, '\0');
    std::ifstream(std::filesystem::path(BackupsFolder() + L"\\" + name), std::ios::binary).read(head.data(), 40);
    // The six bytes are FF FE, the byte-order mark, then 57 00 and 69 00, which are W and i in
    // little-endian order. The length 6 is given because the zero bytes would otherwise end the
    // literal early.
    EXPECT_EQ(head.substr(0, 6), std::string("\xFF\xFEW\0i\0", 6)) << "UTF-16LE with its byte-order mark";

    // Under Wine the undo is expected to refuse the machine-wide items, put the per-user ones back
    // and keep the backup under its old name. On Windows everything comes back and the backup is
    // renamed.
    if (UnderWine()) {
        UndoFromMenuChecked(app_, L"Fix Entire Restrictions", time, BackupsFolder(), [&](const std::wstring& text) {
            ExpectMachineWideRefused(text, L"Fix Entire Restrictions", time);
        });
        // Read together with the next check: no per-user difference but still some difference
        // overall means that what remains is machine-wide.
        EXPECT_EQ(PerUserDifferences(infected, State()), L"");
        EXPECT_NE(JoinLines(SnapshotDifferences(infected, State())), L"") << "a machine-wide item was put back";
        EXPECT_EQ(BackupNames(), std::vector<std::wstring>{name}) << "the backup is kept";
    } else {
        UndoFromMenu(app_, L"Fix Entire Restrictions", time, EverythingPutBack(L"Fix Entire Restrictions", time));
        EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
        // Cutting four characters takes off ".reg", so "X.reg" becomes "X (undone).reg". The
        // comparison covers the whole list, so an extra backup or one left under the old name
        // fails too.
        EXPECT_EQ(BackupNames(), std::vector<std::wstring>{name.substr(0, name.size() - 4) + L" (undone).reg"});
        EXPECT_FALSE(UndoCanBeChosen(app_)) << "Undo with the only backup undone";
    }
    EXPECT_TRUE(app_.Running());

    // The folder exists now: the item starts Explorer on it without an error box. (Wine's
    // Explorer showed no window in the test prefixes, so the window is not looked for.)
    WindowMenu menu(app_);
    // The shot copies the screen, so the menu needs time to be painted first.
    Sleep(500);
    app_.SaveScreenShot(driver::ExeFolder() + L"actions-window-menu.bmp");
    menu.ChooseFromBottom(kOpenFolderPlace);
    // The closed menu shows that the choice was taken. Only then does the wait for an error box
    // that should not come mean anything.
    EXPECT_TRUE(driver::WaitFor([&] { return !menu.IsOpen(); }, kActionMs));
    std::optional<driver::DialogInfo> box = app_.WaitForDialog(kNoAnswerMs);
    EXPECT_FALSE(box.has_value()) << ToUtf8(box ? box->text : L"");
}

TEST_F(UndoRepairTest, RegImportOfTheBackupPutsBackTheInfectedRegistryExactly) {
    const Snapshot infected = State();
    StartReady();
    std::wstring time;
    std::wstring name = Repair(time);
    ASSERT_FALSE(name.empty());
    // With the program closed, reg.exe alone writes to the registry between the repair and the
    // comparison.
    app_.Close();
    // The path is quoted because the backup's name contains spaces; reg.exe would otherwise read
    // it as several arguments.
    ASSERT_EQ(RunReg(L"import \"" + BackupsFolder() + L"\\" + name + L"\""), 0u);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
}

// Two changes in one run; each Undo takes the newest one not yet undone.
TEST_F(UndoRepairTest, UndoTwiceTakesTheTwoNewestBackupsInTurn) {
    // The mapping goes before the snapshot and before noMapping is read, so both describe a
    // machine without the vaccine. The last undo is measured against that.
    tolvane_test::DeleteMapping();
    const Snapshot infected = State();
    const std::optional<std::wstring> noMapping = tolvane_test::MappingValue();
    StartReady();
    app_.PostClick(L"suiButton5");
    HWND label21 = app_.Control(L"Label21").window;
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label21) == kDone; }, kActionMs));
    ASSERT_TRUE(tolvane_test::MappingValue().has_value());
    std::wstring vaccineTime;
    std::vector<std::wstring> names = BackupNames();
    // Exactly one backup at this point makes names[0] the vaccine's for certain; the repair has
    // not run yet.
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(IsBackupName(names[0], L"Vaccinate For USB", &vaccineTime)) << ToUtf8(names[0]);
    // The next backup's name must sort after this one's.
    Sleep(1100);
    std::wstring repairTime;
    ASSERT_FALSE(Repair(repairTime).empty());

    if (UnderWine()) {
        // The repair's backup is kept, its machine-wide items refused; marked undone by hand, the
        // next Undo takes the vaccine's.
        UndoFromMenuChecked(
            app_, L"Fix Entire Restrictions", repairTime, BackupsFolder(),
            [&](const std::wstring& text) { ExpectMachineWideRefused(text, L"Fix Entire Restrictions", repairTime); });
        EXPECT_EQ(PerUserDifferences(infected, State()), L"");
        for (const std::wstring& name : BackupNames()) {
            if (IsBackupName(name, L"Fix Entire Restrictions")) {
                const std::wstring path = BackupsFolder() + L"\\" + name;
                // Does by hand what a complete undo does to the file's name. Just the repair's
                // backup is renamed, which leaves the vaccine's as the newest one not yet undone.
                ASSERT_TRUE(MoveFileW(path.c_str(), (path.substr(0, path.size() - 4) + L" (undone).reg").c_str()));
            }
        }
        UndoFromMenuChecked(app_, L"Vaccinate For USB", vaccineTime, BackupsFolder(), [&](const std::wstring& text) {
            ExpectMachineWideRefused(text, L"Vaccinate For USB", vaccineTime);
        });
        // The mapping is machine-wide, so the refused undo must leave the vaccine's value in
        // place.
        EXPECT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
        return;
    }
    UndoFromMenu(app_, L"Fix Entire Restrictions", repairTime,
                 EverythingPutBack(L"Fix Entire Restrictions", repairTime));
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    // The first undo belongs to the repair alone, so the older change must still be there.
    EXPECT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));

    UndoFromMenu(app_, L"Vaccinate For USB", vaccineTime, EverythingPutBack(L"Vaccinate For USB", vaccineTime));
    EXPECT_EQ(tolvane_test::MappingValue(), noMapping);
    // A missing value alone would not prove this, as an empty key has no value either. Undo has to
    // remove the key that the vaccine created.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, tolvane_test::kMappingKey)) << "the key the vaccine made stays";
    EXPECT_FALSE(UndoCanBeChosen(app_));
    for (const std::wstring& name : BackupNames()) {
        EXPECT_NE(name.find(L" (undone).reg"), std::wstring::npos) << ToUtf8(name);
    }
}

// Files where both backup folders should be: the box asks whether to change the registry without
// a backup, No by default; No changes nothing and keeps the button, Yes runs the action.
TEST_F(UndoRepairTest, WhenNoBackupCanBeWrittenTheWindowAsksAndNoChangesNothing) {
    // A file with the folder's own name stops a folder from being made there, while the parent
    // must exist for that file to be created. For C:\\A\\B the substr gives C:\\A. Both places are
    // blocked, since the second would otherwise take the backup.
    for (const std::wstring& folder : {BackupsFolder(), SecondBackupsFolder()}) {
        SHCreateDirectoryExW(nullptr, folder.substr(0, folder.rfind(L'\\')).c_str(), nullptr);
        std::ofstream(std::filesystem::path(folder)) << "in the way";
    }
    tolvane_test::DeleteMapping();
    const Snapshot infected = State();
    StartReady();

    // Presses the button and checks the question in three pieces: its start with the first folder,
    // the second folder in the middle, and the end. The system's reasons between them are left
    // uncompared. The box is returned open, so the caller has to answer it.
    auto question = [&](const wchar_t* button) {
        app_.PostClick(button);
        std::optional<driver::DialogInfo> box = app_.WaitForDialog(kActionMs);
        EXPECT_TRUE(box.has_value()) << "no question";
        if (!box) {
            return box;
        }
        EXPECT_EQ(box->caption, L"Tolvane");
        const std::wstring start =
            L"No backup could be written (the backup could not be written to " + BackupsFolder() + L". ";
        const std::wstring end = L"). Change the registry without a backup?";
        EXPECT_EQ(box->text.substr(0, start.size()), start) << ToUtf8(box->text);
        EXPECT_NE(box->text.find(L"; the backup could not be written to " + SecondBackupsFolder() + L". "),
                  std::wstring::npos)
            << ToUtf8(box->text);
        // The min keeps the subtraction from wrapping below zero. The ending has 40 characters;
        // for a text of 10 the position is 0 and the comparison simply fails, whereas 10 - 40
        // would give a huge position and make substr throw.
        EXPECT_EQ(box->text.substr(box->text.size() - std::min(box->text.size(), end.size())), end);
        return box;
    };
    for (const wchar_t* button : {L"suiButton4", L"suiButton5"}) {
        SCOPED_TRACE(ToUtf8(button));
        std::optional<driver::DialogInfo> box = question(button);
        ASSERT_TRUE(box.has_value());
        Shot(app_, L"backup-refused");
        // Enter takes the default button: No.
        PostMessageW(box->window, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(box->window, WM_KEYUP, VK_RETURN, 0);
        ASSERT_TRUE(driver::WaitFor([&] { return !app_.FindDialog().has_value(); }, 10000));
        // A started action hides its button, so a button still visible and enabled shows that No
        // was taken and that the user can try again.
        EXPECT_TRUE(app_.Control(button).visible) << "the action started";
        EXPECT_TRUE(app_.Control(button).enabled);
    }
    EXPECT_FALSE(app_.Control(L"Label22").visible);
    EXPECT_FALSE(app_.Control(L"ProgressBar3").visible);
    EXPECT_EQ(JoinLines(SnapshotDifferences(infected, State())), L"");
    EXPECT_FALSE(tolvane_test::MappingValue().has_value());

    // Yes: the repair runs without a backup.
    std::optional<driver::DialogInfo> box = question(L"suiButton4");
    ASSERT_TRUE(box.has_value());
    // The same button could be pressed a second time because the earlier No left it in place.
    app_.PressDialogButton(*box, IDYES);
    EXPECT_TRUE(driver::WaitFor([&] { return KeptText(label22_) == kDone; }, kActionMs));
    // Compared with the repaired state itself, not with a snapshot: going on without a backup must
    // not shorten the repair.
    EXPECT_EQ(JoinLines(Violations(fixed_.All())), L"");
}

// A program without admin rights plants a backup among the user's, named as the newest: Undo
// from the window writes none of its machine-wide items, names each with the reason, and puts
// the per-user item back.
TEST_F(UndoRepairTest, APlantedPerUserBackupWritesNoMachineWideItem) {
    // Clears machine-wide items first, so that anything the planted backup managed to write there
    // would stand out against the snapshot taken below.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kIfeoRegedit);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kSystemPolicies, L"DisableTaskMgr");
    const DWORD zero = 0;
    // Starts from 0 so that the 1 expected at the end can be told from a value that was simply
    // left alone.
    RegSetKeyValueW(HKEY_CURRENT_USER, kExplorerPoliciesKey, L"NoFolderOptions", REG_DWORD, &zero, sizeof zero);
    const Snapshot before = TakeTreeSnapshot(
        {{HKEY_LOCAL_MACHINE, kIfeoRegedit}, {HKEY_LOCAL_MACHINE, kDrivers32}, {HKEY_LOCAL_MACHINE, kSystemPolicies}});
    PlantBackup();
    StartReady();

    std::wstring answer = L"Not everything that \"Fix Entire Restrictions\" of " + std::wstring(kPlantedTime) +
                          L" changed could be put back. These were not:\r\n";
    for (const std::wstring& line : PlantedRefusals()) {
        // The heading already ends in a line break, so the break before the first refusal makes a
        // blank line; the later ones just start a new line.
        answer += L"\r\n" + line;
    }
    answer += L"\r\n\r\nThe backup is kept, so that Undo can be tried again.";
    UndoFromMenu(app_, L"Fix Entire Restrictions", kPlantedTime, answer, PerUserBackupsFolder());
    EXPECT_EQ(JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_LOCAL_MACHINE, kIfeoRegedit},
                                                                      {HKEY_LOCAL_MACHINE, kDrivers32},
                                                                      {HKEY_LOCAL_MACHINE, kSystemPolicies}}))),
              L"");
    DWORD number = 0;
    DWORD size = sizeof number;
    // RRF_RT_REG_DWORD makes the read fail for any other type, so the type is checked along with
    // the number.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kExplorerPoliciesKey, L"NoFolderOptions", RRF_RT_REG_DWORD, nullptr,
                           &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 1u) << "the per-user item is not put back";
}

// An empty before means that the mapping key does not exist at the start; otherwise it is the text
// of the key's default value.
struct VaccineCase {
    const char* what;
    std::optional<std::wstring> before;
};

class UndoVaccineTest : public testing::TestWithParam<VaccineCase> {};

// The mapping key comes back as it was: absent, or holding another value beside a value of its own.
TEST_P(UndoVaccineTest, UndoPutsTheMappingKeyBack) {
    tolvane_test::DeleteMapping();
    if (GetParam().before) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, tolvane_test::kMappingKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring& text = *GetParam().before;
        // A null name addresses the key's default value. The size counts bytes with the closing
        // null: %SystemRoot%\\own.ini has 20 characters, so 21 * 2 = 42 bytes.
        RegSetValueExW(key, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        // A second value that the vaccine has no business with; the snapshot comparison fails if
        // undo drops or changes it.
        DWORD other = 5;
        RegSetValueExW(key, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), sizeof other);
        RegCloseKey(key);
    }
    // Taken before the program starts, so it holds the key as the vaccine will find it.
    const Snapshot before = TakeTreeSnapshot({{HKEY_LOCAL_MACHINE, tolvane_test::kMappingKey}});

    driver::AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    app.PostClick(L"suiButton5");
    HWND label21 = app.Control(L"Label21").window;
    ASSERT_TRUE(driver::WaitFor([&] { return KeptText(label21) == kDone; }, kActionMs));
    ASSERT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
    std::vector<std::wstring> names = BackupNames();
    ASSERT_EQ(names.size(), 1u);
    std::wstring time;
    ASSERT_TRUE(IsBackupName(names[0], L"Vaccinate For USB", &time));

    if (UnderWine()) {
        UndoFromMenuChecked(app, L"Vaccinate For USB", time, BackupsFolder(), [&](const std::wstring& text) {
            ExpectMachineWideRefused(text, L"Vaccinate For USB", time);
        });
        EXPECT_EQ(tolvane_test::MappingValue(), std::optional<std::wstring>(L"@SYS:DoesNotExist"));
        return;
    }
    UndoFromMenu(app, L"Vaccinate For USB", time, EverythingPutBack(L"Vaccinate For USB", time));
    EXPECT_EQ(
        JoinLines(SnapshotDifferences(before, TakeTreeSnapshot({{HKEY_LOCAL_MACHINE, tolvane_test::kMappingKey}}))),
        L"");
    // The key must exist afterwards exactly when it did before: undo deletes one that the vaccine
    // made and keeps one that was already there.
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, tolvane_test::kMappingKey), GetParam().before.has_value());
}

INSTANTIATE_TEST_SUITE_P(Mapping, UndoVaccineTest,
                         testing::Values(VaccineCase{"absent", std::nullopt},
                                         VaccineCase{"another value", std::wstring(L"%SystemRoot%\\own.ini")}),
                         [](const testing::TestParamInfo<VaccineCase>& param) {
                             // gtest allows no spaces in test names, so the case's own wording
                             // "another value" could not serve here.
                             return param.param.before ? "AnotherValue" : "Absent";
                         });

}  // namespace
