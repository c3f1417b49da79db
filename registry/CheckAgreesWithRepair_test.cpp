// The check and the repair against the real registry of a throwaway Wine prefix, one machine
// state and UAC setting per test (each test runs in a fresh prefix, so key rights set here never
// leak). Every routine the repair makes is checked right before the repair runs it: "clean" must
// mean that the routine changed nothing and noted no failure, "would change" that it changed
// something or failed with a reason.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/Check.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/RegistryLink.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

const wchar_t kIfeo[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
const wchar_t kExplorerPolicies[] = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)";
const wchar_t kSystemPolicies[] = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";
const wchar_t kApplets[] = LR"(Software\Microsoft\Windows\CurrentVersion\Applets)";

// Each state is built from the same infected import; the later ones add repairs, links or
// restricted rights on top.
enum class State {
    Infected,
    Repaired,
    PartlyRepaired,
    DanglingLink,         // repaired, then links to nowhere named like keys the fixes delete
    ReadOnlyClean,        // repaired, then the keys a standard user may only read made so
    ReadOnlyNeedsChange,  // the same with a hijack and a restriction in those keys
};

struct Case {
    const char* name;
    State state;
    // Applies to the check and repair under test, not to the building of the state.
    bool uacOn;
};

// Found by GoogleTest through the argument's type, so a failing case is printed by name instead of
// as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

struct Verdict {
    bool wouldChange = false;
    std::vector<PendingChange> changes;
};

// The three members are separate signs that a repair did something: a routine may change some
// keys, note failures on others and still be stopped by an exception.
struct Outcome {
    std::vector<std::wstring> changed;  // differences in the routine's keys
    std::vector<ActionFailure> failures;
    std::wstring stopped;  // a write that threw
};

std::vector<const KeyVisit*> VisitsOf(const FixRoutine& routine) {
    std::vector<const KeyVisit*> visits;
    // Bound by reference so that the pointers lead to the routine's own visits and not to a loop
    // copy; they are good as long as those visits are.
    for (const KeyVisit& visit : *routine.visits) {
        visits.push_back(&visit);
    }
    return visits;
}

std::vector<KeyRef> KeysOf(const FixRoutine& routine) {
    std::vector<KeyRef> keys;
    for (const KeyVisit& visit : *routine.visits) {
        const std::wstring path = KeyPathOf(visit);
        keys.push_back({RootKeyOf(visit.hive), path});
        // The parent is watched as well as the visited key: Software\\A\\B also gives Software\\A.
        // A path without a backslash makes rfind return npos, and substr then yields the same path
        // again.
        keys.push_back({RootKeyOf(visit.hive), path.substr(0, path.rfind(L'\\'))});
    }
    return keys;
}

void RunEveryRoutine(bool everyOther = false) {
    bool run = true;
    for (const FixRoutine& routine : FixRoutines()) {
        if (run) {
            RunRoutine(routine);
        }
        // With everyOther the flag alternates, so the first, third and fifth routines run and the
        // second and fourth are left out. Without it the flag stays true.
        run = !everyOther || !run;
    }
    // A failure here would mean the machine is not in the state the test is named after.
    ASSERT_TRUE(TakeFixFailures().empty());
}

// Creates the key if it is absent, in the 64-bit view. The caller owns the handle and closes it;
// if opening fails the test is marked failed and null is returned.
HKEY OpenForRights(HKEY hive, const std::wstring& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, WRITE_DAC | KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << ToUtf8(path);
    return key;
}

// What a standard user meets on these keys: reading only.
void MakeReadOnly(HKEY hive, const std::wstring& path) {
    HKEY key = OpenForRights(hive, path);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key)) << ToUtf8(path);
    RegCloseKey(key);
    // Rights are checked when a key is opened, so only a fresh open after closing the old handle
    // shows that the restriction took hold.
    ASSERT_NE(RegOpenKeyExW(hive, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key), ERROR_SUCCESS)
        << ToUtf8(path) << " still opens for writing";
}

void SetDword(HKEY hive, const std::wstring& path, const wchar_t* name, DWORD number) {
    HKEY key = OpenForRights(hive, path);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class CheckAgreesWithRepair : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // The gate is off while the state is built, otherwise operations skipped under UAC would
        // leave the repaired states incomplete. The case's own setting comes last.
        SetRepairOptions({.uacOn = false});
        ImportBlock(LoadTestData(L"infected.reg").All());
        switch (GetParam().state) {
            case State::Infected:
                break;
            case State::Repaired:
                RunEveryRoutine();
                break;
            case State::PartlyRepaired:
                // Leaves a mix of repaired and untouched routines, so one run meets both verdicts.
                RunEveryRoutine(true);
                break;
            case State::DanglingLink:
                // Repairing first leaves the two planted links as the differences to be found.
                RunEveryRoutine();
                ASSERT_TRUE(tolvane_test::PlantRegistryLink(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\ekrn.exe",
                                                            L"\\Registry\\Machine\\Software\\Nowhere"));
                ASSERT_TRUE(
                    tolvane_test::PlantRegistryLink(HKEY_CURRENT_USER, std::wstring(kApplets) + L"\\dl",
                                                    tolvane_test::CurrentUserNativePath() + L"\\Software\\Nowhere"));
                // KeyExists follows the link, so false here proves that the target is missing, not
                // that the link is.
                ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\ekrn.exe")) << "not dangling";
                break;
            case State::ReadOnlyClean:
                RunEveryRoutine();
                // Must follow the repair, which needs to write to these very keys.
                RestrictKeys();
                break;
            case State::ReadOnlyNeedsChange: {
                RunEveryRoutine();
                // The hijack and the restriction are planted before the rights are cut, because
                // OpenForRights asks for full access and would be refused afterwards.
                HKEY hijack = OpenForRights(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\ekrn.exe");
                const wchar_t debugger[] = L"C:\\evil.exe";
                // sizeof counts bytes with the terminating NUL: 11 characters and the NUL make 24
                // bytes.
                ASSERT_EQ(RegSetValueExW(hijack, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(debugger),
                                         sizeof debugger),
                          ERROR_SUCCESS);
                RegCloseKey(hijack);
                SetDword(HKEY_CURRENT_USER, kExplorerPolicies, L"NoFolderOptions", 1);
                RestrictKeys();
                break;
            }
        }
        // Drops whatever the setup noted, so that the first routine tested is not charged with it.
        TakeFixFailures();
        SetRepairOptions({.uacOn = GetParam().uacOn});
    }
    // The options and the failure list are shared beyond the fixture, so both are put back for
    // whatever runs next in the process.
    void TearDown() override {
        SetRepairOptions({.uacOn = false});
        TakeFixFailures();
    }

    static void RestrictKeys() {
        MakeReadOnly(HKEY_LOCAL_MACHINE, kIfeo);
        MakeReadOnly(HKEY_LOCAL_MACHINE, kSystemPolicies);
        MakeReadOnly(HKEY_CURRENT_USER, kExplorerPolicies);
    }

    // Checks each routine of the run, then runs it, in the run's order: each is checked on the
    // machine it meets (FixContextMenu finds the value its twin FixContextManage wrote).
    void CheckThenRepair() {
        for (const FixRoutine* routine : RepairRunRoutines()) {
            Verdict verdict;
            // The verdict has to be taken before RunRoutine, since afterwards the registry already
            // holds the end state.
            verdict.changes = CheckVisits(VisitsOf(*routine));
            verdict.wouldChange = !verdict.changes.empty();

            const std::vector<KeyRef> keys = KeysOf(*routine);
            // The two snapshots enclose just the repair, so their differences belong to this
            // routine alone.
            const Snapshot before = TakeSnapshot(keys);
            Outcome outcome;
            try {
                RunRoutine(*routine);
            } catch (const RegistryError& error) {
                outcome.stopped = error.Message();
            }
            // Taken after each routine so that failures are filed under the one that caused them.
            outcome.failures = TakeFixFailures();
            outcome.changed = SnapshotDifferences(before, TakeSnapshot(keys));
            verdicts_[routine->name] = verdict;
            outcomes_[routine->name] = outcome;
            // Keeps the order of the run, which the maps, sorted by name, do not.
            ran_.push_back(routine->name);
        }
    }

    std::map<std::wstring, Verdict> verdicts_;
    std::map<std::wstring, Outcome> outcomes_;
    std::vector<std::wstring> ran_;
};

// Gives one line for each change, failure or stop, for use in a failed assertion's message; an
// outcome with none of them gives an empty text.
std::wstring Listed(const Outcome& outcome) {
    std::wstring text;
    for (const std::wstring& change : outcome.changed) {
        text += L"  changed: " + change + L"\n";
    }
    for (const ActionFailure& failure : outcome.failures) {
        text += L"  failed: " + failure.item + L": " + failure.reason + L"\n";
    }
    if (!outcome.stopped.empty()) {
        text += L"  stopped: " + outcome.stopped + L"\n";
    }
    return text;
}

// Works in two passes: first every routine's verdict is held against its outcome, then the set of
// routines with a "would change" verdict is held against what the state is known to contain.
TEST_P(CheckAgreesWithRepair, EachRoutinesVerdictIsTheRepairsOutcome) {
    CheckThenRepair();
    ASSERT_FALSE(ran_.empty());
    for (const std::wstring& name : ran_) {
        SCOPED_TRACE(ToUtf8(name));
        const Verdict& verdict = verdicts_[name];
        const Outcome& outcome = outcomes_[name];
        const bool failed = !outcome.failures.empty() || !outcome.stopped.empty();
        if (!verdict.wouldChange) {
            EXPECT_TRUE(outcome.changed.empty() && !failed) << "checked clean, yet the repair:\n"
                                                            << ToUtf8(Listed(outcome));
            // The checks below are for routines that were expected to act.
            continue;
        }
        // A failure counts as much as a change: on a read-only key the repair can alter nothing,
        // yet the check was right to announce a difference.
        EXPECT_TRUE(!outcome.changed.empty() || failed) << "would change, yet the repair did nothing";
        for (const ActionFailure& failure : outcome.failures) {
            EXPECT_FALSE(failure.reason.empty()) << ToUtf8(failure.item) << " failed without a reason";
        }
    }

    // What each state must show, so that the table cannot pass by finding nothing anywhere.
    auto wouldChange = [&](const wchar_t* name) { return verdicts_[name].wouldChange; };
    std::set<std::wstring> changing;
    for (const auto& [name, verdict] : verdicts_) {
        if (verdict.wouldChange) {
            changing.insert(name);
        }
    }
    // Built by the system at run time, so the comparison does not depend on the language of its
    // messages.
    const std::wstring accessDenied = SysErrorMessage(ERROR_ACCESS_DENIED);
    switch (GetParam().state) {
        case State::Infected:
            // A lower bound, not an exact count, so the fixture and the catalogue can grow without
            // breaking the test.
            EXPECT_GE(changing.size(), 10u);
            EXPECT_TRUE(wouldChange(L"FixExecutionOptions"));
            break;
        case State::PartlyRepaired:
            EXPECT_GE(changing.size(), 4u);
            // Required only with UAC off; with UAC on, either verdict passes.
            EXPECT_TRUE(wouldChange(L"FixDrivers32") || GetParam().uacOn);
            EXPECT_FALSE(wouldChange(L"FixFolderOption")) << "repaired before";
            break;
        case State::Repaired:
        case State::ReadOnlyClean:
            // The streamed part is evaluated only when the expectation fails, that is when the set
            // has a first element to show.
            EXPECT_TRUE(changing.empty()) << ToUtf8(*changing.begin());
            break;
        case State::DanglingLink: {
            // The link under Image File Execution Options is expected under both settings, whereas
            // FixSystemServices drops out with UAC on.
            const std::set<std::wstring> expected =
                GetParam().uacOn ? std::set<std::wstring>{L"FixExecutionOptions"}
                                 : std::set<std::wstring>{L"FixSystemServices", L"FixExecutionOptions"};
            EXPECT_EQ(changing, expected);
            // Asserted, not just expected, because the next line takes element 0.
            ASSERT_EQ(verdicts_[L"FixExecutionOptions"].changes.size(), 1u);
            const PendingChange& link = verdicts_[L"FixExecutionOptions"].changes[0];
            EXPECT_EQ(link.item, std::wstring(L"HKEY_LOCAL_MACHINE\\") + kIfeo + L"\\ekrn.exe");
            EXPECT_EQ(link.current, L"(link to \\Registry\\Machine\\Software\\Nowhere)");
            EXPECT_EQ(link.after, L"(deleted)");
            EXPECT_TRUE(link.isKey);
            // Asks for the link itself. KeyExists would follow it to the missing target and return
            // false even if the link were still there.
            EXPECT_FALSE(tolvane_test::LinkExists(HKEY_LOCAL_MACHINE, std::wstring(kIfeo) + L"\\ekrn.exe"))
                << "the repair left the link";
            break;
        }
        case State::ReadOnlyNeedsChange: {
            // Two routines for the two planted values. The System policies key is read-only too,
            // but nothing in it needs changing, so no routine is expected for it.
            EXPECT_EQ(changing, (std::set<std::wstring>{L"FixFolderOption", L"FixExecutionOptions"}));
            // One failure is expected, and it names the Image File Execution Options key itself
            // although the planted value sits in its ekrn.exe subkey.
            const std::vector<ActionFailure> ifeo = {{std::wstring(L"HKEY_LOCAL_MACHINE\\") + kIfeo, accessDenied}};
            EXPECT_EQ(outcomes_[L"FixExecutionOptions"].failures, ifeo);
            const std::vector<ActionFailure> explorer = {
                {std::wstring(L"HKEY_CURRENT_USER\\") + kExplorerPolicies, accessDenied}};
            EXPECT_EQ(outcomes_[L"FixFolderOption"].failures, explorer);
            // The key is read-only for this routine as well, but with nothing to change it must
            // finish without noting a refused write.
            EXPECT_TRUE(outcomes_[L"FixNoDrives"].failures.empty()) << "a clean routine on the same key failed";
            break;
        }
    }
}

// Pairs each of the six states with UAC off and on, twelve cases in all. The case name becomes
// part of the test name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, CheckAgreesWithRepair,
                         testing::Values(Case{"Infected_UacOff", State::Infected, false},
                                         Case{"Infected_UacOn", State::Infected, true},
                                         Case{"Repaired_UacOff", State::Repaired, false},
                                         Case{"Repaired_UacOn", State::Repaired, true},
                                         Case{"PartlyRepaired_UacOff", State::PartlyRepaired, false},
                                         Case{"PartlyRepaired_UacOn", State::PartlyRepaired, true},
                                         Case{"DanglingLink_UacOff", State::DanglingLink, false},
                                         Case{"DanglingLink_UacOn", State::DanglingLink, true},
                                         Case{"ReadOnlyClean_UacOff", State::ReadOnlyClean, false},
                                         Case{"ReadOnlyClean_UacOn", State::ReadOnlyClean, true},
                                         Case{"ReadOnlyNeedsChange_UacOff", State::ReadOnlyNeedsChange, false},
                                         Case{"ReadOnlyNeedsChange_UacOn", State::ReadOnlyNeedsChange, true}),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
