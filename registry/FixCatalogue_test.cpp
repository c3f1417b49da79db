// The fix routines against the real registry of a throwaway Wine prefix. The expected effects
// live in testdata/fixed.reg, the infected machine in testdata/infected.reg.
#include "registry/FixCatalogue.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/RegistryLink.h"

namespace {

// In the order of the catalogue.
const wchar_t* const kRoutines[] = {
    L"FixSystemServices",       L"FixDrivers32",        L"FixFolderOption",    L"FixNoDrives",
    L"FixHiddenRunSearch",      L"FixTaskMgr",          L"FixShutDown",        L"FixLogOff",
    L"FixLegalNotice",          L"FixExecutionOptions", L"FixContextManage",   L"FixTaskbarStartMenu",
    L"FixMyComputerProperties", L"FixControlPanel",     L"FixChangePass",      L"FixContextMenu",
    L"FixDisplaySetting",       L"FixCommandPrompt",    L"FixShowHiddenFiles", L"FixNetAccess",
    L"FixIERestriction",        L"FixWinKeys",
};

void RunFix(const wchar_t* name) {
    RunRoutine(FindRoutine(name));
}

const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

std::wstring ErrorOf(const wchar_t* name) {
    try {
        RunFix(name);
    } catch (const RegistryError& error) {
        return error.Message();
    }
    return L"(no error)";
}

class FixCatalogueTest : public testing::Test {
  protected:
    void SetUp() override {
        infected_ = LoadTestData(L"infected.reg");
        fixed_ = LoadTestData(L"fixed.reg");
        keys_ = KeysOf({&infected_, &fixed_});
        ImportBlock(infected_.All());
    }
    void TearDown() override {
        SetFixVisitHook(nullptr);
        SetRepairOptions({.uacOn = false});
        TakeFixFailures();
    }

    // Records each visit's key; from the visit numbered readOnlyFrom (1-based) on, keys open read-only.
    void WatchVisits(size_t readOnlyFrom = 0) {
        SetFixVisitHook([this, readOnlyFrom](Registry& registry, const std::wstring& keyPath) {
            visits_.push_back(keyPath);
            if (readOnlyFrom != 0 && visits_.size() >= readOnlyFrom) {
                registry.SetAccess(KEY_READ);
            }
        });
    }

    RegFile infected_;
    RegFile fixed_;
    std::vector<KeyRef> keys_;
    std::vector<std::wstring> visits_;
};

// Each row says in the user's words what is wrong, short enough for one line of the check's box
// with its count; two rows share the words only where they make the same change.
TEST(FixCatalogueDescriptions, EveryRowDescribesItsOwnChangeOnOneLine) {
    const std::vector<FixRoutine>& routines = FixRoutines();
    ASSERT_EQ(routines.size(), std::size(kRoutines));
    for (size_t i = 0; i < routines.size(); ++i) {
        EXPECT_EQ(std::wstring(routines[i].name), kRoutines[i]) << "row " << i;
    }
    for (const FixRoutine& routine : routines) {
        SCOPED_TRACE(ToUtf8(routine.name));
        const std::wstring description = routine.description;
        EXPECT_FALSE(description.empty());
        EXPECT_LE(description.size(), 64u);
        EXPECT_EQ(description.find(L"Fix"), std::wstring::npos) << "a routine's name in the user's words";
        for (const FixRoutine& other : routines) {
            if (&other != &routine && other.description == description) {
                EXPECT_EQ(other.visits, routine.visits) << ToUtf8(other.name) << " has the same words";
            }
        }
    }
}

TEST_F(FixCatalogueTest, EveryRoutineMakesExactlyTheChangesOfItsBlock) {
    ASSERT_EQ(fixed_.blocks.size(), std::size(kRoutines)) << "one block per routine in fixed.reg";
    for (const wchar_t* routine : kRoutines) {
        SCOPED_TRACE(ToUtf8(routine));
        const RegBlock* block = fixed_.Find(routine);
        ASSERT_NE(block, nullptr) << "no block in fixed.reg";
        ImportBlock(infected_.All());
        ASSERT_NE(JoinLines(Violations(*block)), L"") << "the infected machine already looks fixed";

        Snapshot before = TakeSnapshot(keys_);
        RunFix(routine);
        Snapshot after = TakeSnapshot(keys_);
        EXPECT_EQ(JoinLines(Violations(*block)), L"");
        EXPECT_EQ(JoinLines(UnexplainedChanges(before, after, *block)), L"");
        EXPECT_TRUE(TakeFixFailures().empty()) << "a change that worked was noted as a failure";
    }
    // Everything deleted already: deletions that find nothing are no failures.
    for (const wchar_t* routine : kRoutines) {
        RunFix(routine);
    }
    EXPECT_TRUE(TakeFixFailures().empty());
}

TEST_F(FixCatalogueTest, AllRoutinesInTurnLeaveEveryBlockTrue) {
    RegBlock all = fixed_.All();
    Snapshot before = TakeSnapshot(keys_);
    for (const wchar_t* routine : kRoutines) {
        RunFix(routine);
    }
    EXPECT_EQ(JoinLines(Violations(all)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), all)), L"");
}

TEST_F(FixCatalogueTest, RoutinesCreateMissingKeys) {
    const std::wstring policies = LR"(Software\Microsoft\Windows\CurrentVersion\Policies)";
    RegDeleteTreeW(HKEY_CURRENT_USER, policies.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, policies.c_str());
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, policies));

    // Only deletions there, and nothing to delete: the visit has nothing to change, so it makes no key.
    RunFix(L"FixNoDrives");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, policies)) << "a key was made for nothing";

    RunFix(L"FixFolderOption");
    RunFix(L"FixCommandPrompt");
    EXPECT_EQ(JoinLines(Violations(*fixed_.Find(L"FixFolderOption"))), L"");
    EXPECT_EQ(JoinLines(Violations(*fixed_.Find(L"FixCommandPrompt"))), L"")
        << "DisableCMD = 0 although it was missing";
}

// The six routines the repair run leaves out while UAC is on do nothing then, wherever they are run.
TEST_F(FixCatalogueTest, WhileUacIsOnTheMachineWideRoutinesTouchNothingAndOnlyAntivirusHijacksGo) {
    SetRepairOptions({.uacOn = true});
    WatchVisits();
    Snapshot before = TakeSnapshot(keys_);
    for (const wchar_t* routine : {L"FixSystemServices", L"FixDrivers32", L"FixLegalNotice", L"FixControlPanel",
                                   L"FixShowHiddenFiles", L"FixIERestriction"}) {
        RunFix(routine);
    }
    EXPECT_TRUE(visits_.empty()) << "opened " << ToUtf8(visits_.front());
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), RegBlock{})), L"")
        << "no key created, no value changed";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, LR"(SYSTEM\CurrentControlSet\Services\ERSvc)"));

    RunFix(L"FixExecutionOptions");
    EXPECT_EQ(visits_.size(), 1u);
    struct Hijack {
        const wchar_t* name;
        bool removed;
    };
    for (const Hijack& hijack :
         {Hijack{L"ekrn.exe", true}, Hijack{L"egui.exe", true}, Hijack{L"nok32kui.exe", true},
          Hijack{L"nod32krn.exe", true}, Hijack{L"MMC.exe", false}, Hijack{L"Regedit.exe", false},
          Hijack{L"Ping.exe", false}, Hijack{L"cmd.exe", false}, Hijack{L"notepad.exe", false}}) {
        EXPECT_NE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\" + hijack.name), hijack.removed)
            << ToUtf8(hijack.name);
    }
}

// The visit that opens read-only fails its first write for real and ends the routine there.
TEST_F(FixCatalogueTest, AFailedWriteEndsTheRoutineWithItsMessage) {
    struct Case {
        const wchar_t* routine;
        size_t failingVisit;
        const wchar_t* message;
    };
    for (const Case& c : {Case{L"FixHiddenRunSearch", 2, L"Failed to set data for 'NoRun'"},
                          Case{L"FixTaskbarStartMenu", 5, L"Failed to set data for 'HideClock'"},
                          Case{L"FixLegalNotice", 1, L"Failed to set data for 'LegalNoticeCaption'"},
                          Case{L"FixCommandPrompt", 1, L"Failed to set data for 'DisableCMD'"},
                          Case{L"FixWinKeys", 2, L"Failed to set data for 'sTimeFormat'"},
                          Case{L"FixSystemServices", 3, L"Failed to set data for 'Start'"}}) {
        SCOPED_TRACE(ToUtf8(c.routine));
        ImportBlock(infected_.All());
        visits_.clear();
        WatchVisits(c.failingVisit);
        Snapshot before = TakeSnapshot(keys_);

        EXPECT_EQ(ErrorOf(c.routine), c.message);
        EXPECT_EQ(visits_.size(), c.failingVisit) << "a visit ran after the failed write";
        // Whatever changed was allowed by the routine's block, i.e. done by its earlier visits.
        EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), *fixed_.Find(c.routine))), L"");
        EXPECT_NE(JoinLines(Violations(*fixed_.Find(c.routine))), L"") << "the routine ran to its end";
    }
}

TEST_F(FixCatalogueTest, EarlierVisitsKeepTheirEffectWhenALaterWriteFails) {
    WatchVisits(5);
    EXPECT_EQ(ErrorOf(L"FixTaskbarStartMenu"), L"Failed to set data for 'HideClock'");
    RegBlock firstFour;
    firstFour.keys.push_back(fixed_.Find(L"FixTaskbarStartMenu")->keys.front());
    firstFour.keys.front().values.resize(9);  // the six values of visit 1 and one each of visits 2 to 4
    EXPECT_EQ(JoinLines(Violations(firstFour)), L"");
}

// Lets everyone only read the key; Wine enforces key security, so a full-access open then fails.
void MakeReadOnly(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC | KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(descriptor);
    ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS)
        << "the key still opens with full access";
}

const std::wstring kAccessDenied = SysErrorMessage(ERROR_ACCESS_DENIED);

TEST_F(FixCatalogueTest, AKeyThatCannotBeOpenedSkipsOnlyItsVisitAndIsNoted) {
    const std::wstring restrictions = LR"(Software\Policies\Microsoft\Internet Explorer\Restrictions)";
    MakeReadOnly(restrictions);

    WatchVisits();
    Snapshot before = TakeSnapshot(keys_);
    RunFix(L"FixIERestriction");
    EXPECT_EQ(visits_.size(), 3u);

    // Visits 2 and 3 took effect; visit 1 changed nothing.
    RegBlock laterVisits;
    const RegBlock& block = *fixed_.Find(L"FixIERestriction");
    laterVisits.keys.assign(block.keys.begin() + 1, block.keys.end());
    EXPECT_EQ(JoinLines(Violations(laterVisits)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), laterVisits)), L"");

    // Noted once, also when the key is visited again.
    RunFix(L"FixIERestriction");
    const std::vector<ActionFailure> expected = {{L"HKEY_CURRENT_USER\\" + restrictions, kAccessDenied}};
    EXPECT_EQ(TakeFixFailures(), expected);
    EXPECT_TRUE(TakeFixFailures().empty()) << "taking the failures empties the list";
}

// A key that is not there and cannot be created, where the visit has values to write: the check
// lists them, so the repair names the key with its reason. Below a volatile key only volatile keys
// can be made, so the fix's keys cannot be created there.
TEST_F(FixCatalogueTest, AMissingKeyThatCannotBeCreatedIsNotedWithItsReason) {
    const std::wstring explorer = LR"(Software\Policies\Microsoft\Internet Explorer)";
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, explorer.c_str()), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, explorer.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    WatchVisits();
    RunFix(L"FixIERestriction");
    EXPECT_EQ(visits_.size(), 3u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, explorer + L"\\Restrictions")) << "the key could be created after all";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, explorer + L"\\Control Panel"));
    const std::wstring reason = SysErrorMessage(ERROR_CHILD_MUST_BE_VOLATILE);
    const std::vector<ActionFailure> expected = {{L"HKEY_CURRENT_USER\\" + explorer + L"\\Restrictions", reason},
                                                 {L"HKEY_CURRENT_USER\\" + explorer + L"\\Control Panel", reason}};
    EXPECT_EQ(TakeFixFailures(), expected);
}

// Keys opened for reading only through the access seam: every delete of something that is there
// fails and is noted with its reason; what is not there is no failure.
TEST_F(FixCatalogueTest, DeletionsThatFailAreNotedWithTheirReason) {
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\egui.exe\\PerfOptions\\Deeper").c_str(),
                              KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\egui.exe\\PerfOptions").c_str(),
                              KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kIfeo) + L"\\egui.exe").c_str(), KEY_WOW64_64KEY, 0),
              ERROR_SUCCESS);
    WatchVisits(1);
    Snapshot before = TakeSnapshot(keys_);
    RunFix(L"FixExecutionOptions");
    RunFix(L"FixNoDrives");
    RunFix(L"FixTaskMgr");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), RegBlock{})), L"") << "something was deleted";

    const std::wstring ifeo = std::wstring(L"HKEY_LOCAL_MACHINE\\") + kIfeo + L"\\";
    std::vector<ActionFailure> expected;
    for (const wchar_t* hijack :
         {L"ekrn.exe", L"nok32kui.exe", L"nod32krn.exe", L"MMC.exe", L"Regedit.exe", L"Ping.exe", L"cmd.exe"}) {
        expected.push_back({ifeo + hijack, kAccessDenied});
    }
    const wchar_t* const policies = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies";
    expected.push_back(
        {L"HKEY_CURRENT_USER" + std::wstring(policies) + L"\\Explorer, value \"NoDrives\"", kAccessDenied});
    expected.push_back(
        {L"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System, value \"DisableTaskMgr\"",
         kAccessDenied});
    expected.push_back(
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System, value "
         L"\"DisableTaskMgr\"",
         kAccessDenied});
    std::vector<ActionFailure> noted = TakeFixFailures();
    std::wstring listed;
    for (const ActionFailure& failure : noted) {
        listed += failure.item + L": " + failure.reason + L"\n";
    }
    EXPECT_EQ(noted, expected) << ToUtf8(listed);
}

// A registry link planted at a key FixSystemServices deletes, pointing at another tree of the
// user's: the link goes, the tree it points to stays whole.
TEST_F(FixCatalogueTest, APlantedLinkIsDeletedAsALinkAndItsTargetStays) {
    const std::wstring victim = LR"(Software\Victim)";
    const std::wstring applets = LR"(Software\Microsoft\Windows\CurrentVersion\Applets)";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (victim + L"\\Documents\\Deep").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"Precious", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, (applets + L"\\dl").c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(tolvane_test::PlantRegistryLink(HKEY_CURRENT_USER, applets + L"\\dl",
                                                tolvane_test::CurrentUserNativePath() + L"\\" + victim));
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, applets + L"\\dl\\Documents\\Deep")) << "the link leads nowhere";

    RunFix(L"FixSystemServices");
    EXPECT_FALSE(tolvane_test::LinkExists(HKEY_CURRENT_USER, applets + L"\\dl")) << "the link is still there";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, applets + L"\\dl"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, victim + L"\\Documents\\Deep")) << "the victim tree was deleted";
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (victim + L"\\Documents\\Deep").c_str(), 0, KEY_READ, &deep),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(deep, L"Precious", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(deep);
    EXPECT_TRUE(TakeFixFailures().empty());
    RegDeleteTreeW(HKEY_CURRENT_USER, victim.c_str());
}

}  // namespace
