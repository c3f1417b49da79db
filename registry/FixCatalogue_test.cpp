// The fix routines against the real registry of a throwaway Wine prefix. The expected effects
// live in testdata/fixed.reg, the infected machine in testdata/infected.reg.
#include "registry/FixCatalogue.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include "base/Text.h"
#include "probe/WindowsVersion.h"
#include "registry/testing/RegFile.h"

namespace {

struct Routine {
    const wchar_t* name;
    void (*run)();
};

// In the order of the catalogue.
const Routine kRoutines[] = {
    {L"FixSystemServices", FixSystemServices},
    {L"FixDrivers32", FixDrivers32},
    {L"FixFolderOption", FixFolderOption},
    {L"FixNoDrives", FixNoDrives},
    {L"FixHiddenRunSearch", FixHiddenRunSearch},
    {L"FixTaskMgr", FixTaskMgr},
    {L"FixShutDown", FixShutDown},
    {L"FixLogOff", FixLogOff},
    {L"FixLegalNotice", FixLegalNotice},
    {L"FixExecutionOptions", FixExecutionOptions},
    {L"FixContextManage", FixContextManage},
    {L"FixTaskbarStartMenu", FixTaskbarStartMenu},
    {L"FixMyComputerProperties", FixMyComputerProperties},
    {L"FixControlPanel", FixControlPanel},
    {L"FixChangePass", FixChangePass},
    {L"FixContextMenu", FixContextMenu},
    {L"FixDisplaySetting", FixDisplaySetting},
    {L"FixCommandPrompt", FixCommandPrompt},
    {L"FixShowHiddenFiles", FixShowHiddenFiles},
    {L"FixNetAccess", FixNetAccess},
    {L"FixIERestriction", FixIERestriction},
    {L"FixWinKeys", FixWinKeys},
};

const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";

std::wstring ErrorOf(void (*run)()) {
    try {
        run();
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
        UacOn = false;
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

TEST_F(FixCatalogueTest, EveryRoutineMakesExactlyTheChangesOfItsBlock) {
    ASSERT_EQ(fixed_.blocks.size(), std::size(kRoutines)) << "one block per routine in fixed.reg";
    for (const Routine& routine : kRoutines) {
        SCOPED_TRACE(ToUtf8(routine.name));
        const RegBlock* block = fixed_.Find(routine.name);
        ASSERT_NE(block, nullptr) << "no block in fixed.reg";
        ImportBlock(infected_.All());
        ASSERT_NE(JoinLines(Violations(*block)), L"") << "the infected machine already looks fixed";

        Snapshot before = TakeSnapshot(keys_);
        routine.run();
        Snapshot after = TakeSnapshot(keys_);
        EXPECT_EQ(JoinLines(Violations(*block)), L"");
        EXPECT_EQ(JoinLines(UnexplainedChanges(before, after, *block)), L"");
    }
}

TEST_F(FixCatalogueTest, AllRoutinesInTurnLeaveEveryBlockTrue) {
    RegBlock all = fixed_.All();
    Snapshot before = TakeSnapshot(keys_);
    for (const Routine& routine : kRoutines) {
        routine.run();
    }
    EXPECT_EQ(JoinLines(Violations(all)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), all)), L"");
}

TEST_F(FixCatalogueTest, RoutinesCreateMissingKeys) {
    const std::wstring policies = LR"(Software\Microsoft\Windows\CurrentVersion\Policies)";
    RegDeleteTreeW(HKEY_CURRENT_USER, policies.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, policies.c_str());
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, policies));

    FixFolderOption();
    FixCommandPrompt();
    EXPECT_EQ(JoinLines(Violations(*fixed_.Find(L"FixFolderOption"))), L"");
    EXPECT_EQ(JoinLines(Violations(*fixed_.Find(L"FixCommandPrompt"))), L"")
        << "DisableCMD = 0 although it was missing";
}

TEST_F(FixCatalogueTest, WhileUacIsOnServicesAndDriversTouchNothingAndOnlyAntivirusHijacksGo) {
    UacOn = true;
    WatchVisits();
    Snapshot before = TakeSnapshot(keys_);
    FixSystemServices();
    FixDrivers32();
    EXPECT_TRUE(visits_.empty()) << "opened " << ToUtf8(visits_.front());
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), RegBlock{})), L"")
        << "no key created, no value changed";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, LR"(SYSTEM\CurrentControlSet\Services\ERSvc)"));

    FixExecutionOptions();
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
        const Routine* routine = nullptr;
        for (const Routine& candidate : kRoutines) {
            if (std::wstring(candidate.name) == c.routine) {
                routine = &candidate;
            }
        }
        ASSERT_NE(routine, nullptr);
        ImportBlock(infected_.All());
        visits_.clear();
        WatchVisits(c.failingVisit);
        Snapshot before = TakeSnapshot(keys_);

        EXPECT_EQ(ErrorOf(routine->run), c.message);
        EXPECT_EQ(visits_.size(), c.failingVisit) << "a visit ran after the failed write";
        // Whatever changed was allowed by the routine's block, i.e. done by its earlier visits.
        EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), *fixed_.Find(c.routine))), L"");
        EXPECT_NE(JoinLines(Violations(*fixed_.Find(c.routine))), L"") << "the routine ran to its end";
    }
}

TEST_F(FixCatalogueTest, EarlierVisitsKeepTheirEffectWhenALaterWriteFails) {
    WatchVisits(5);
    EXPECT_EQ(ErrorOf(FixTaskbarStartMenu), L"Failed to set data for 'HideClock'");
    RegBlock firstFour;
    firstFour.keys.push_back(fixed_.Find(L"FixTaskbarStartMenu")->keys.front());
    firstFour.keys.front().values.resize(9);  // the six values of visit 1 and one each of visits 2 to 4
    EXPECT_EQ(JoinLines(Violations(firstFour)), L"");
}

// Wine enforces key security: a key that grants only reading cannot be opened with full access.
TEST_F(FixCatalogueTest, AKeyThatCannotBeOpenedSkipsOnlyItsVisit) {
    const std::wstring restrictions = LR"(Software\Policies\Microsoft\Internet Explorer\Restrictions)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, restrictions.c_str(), 0, WRITE_DAC | KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    RegCloseKey(key);
    LocalFree(descriptor);
    ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, restrictions.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS)
        << "the key still opens with full access";

    WatchVisits();
    Snapshot before = TakeSnapshot(keys_);
    FixIERestriction();
    EXPECT_EQ(visits_.size(), 3u);

    // Visits 2 and 3 took effect; visit 1 changed nothing.
    RegBlock laterVisits;
    const RegBlock& block = *fixed_.Find(L"FixIERestriction");
    laterVisits.keys.assign(block.keys.begin() + 1, block.keys.end());
    EXPECT_EQ(JoinLines(Violations(laterVisits)), L"");
    EXPECT_EQ(JoinLines(UnexplainedChanges(before, TakeSnapshot(keys_), laterVisits)), L"");
}

}  // namespace
