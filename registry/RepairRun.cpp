#include "registry/RepairRun.h"

#include <cstdint>
#include <random>
#include <vector>

#include "registry/FixCatalogue.h"

namespace {

bool UacOn() {
    return CurrentRepairOptions().uacOn;
}

struct ScheduledFix {
    void (*run)();
    bool skippedWhileUacOn = false;
};

// Fixes that write machine-wide keys, which a UAC-filtered token may not.
ScheduledFix UnlessUacOn(void (*run)()) {
    return {run, true};
}

const std::vector<ScheduledFix>& StepFixes(int step) {
    static const std::vector<ScheduledFix> kSchedule[kRepairStepCount] = {
        /*  1 */ {{FixFolderOption}},
        /*  2 */ {{FixNoDrives}},
        /*  3 */ {{FixHiddenRunSearch}},
        /*  4 */ {{FixTaskMgr}},
        /*  5 */ {{FixShutDown}, {FixLogOff}, UnlessUacOn(FixLegalNotice)},
        /*  6 */ {{FixExecutionOptions}},
        /*  7 */ {{FixContextManage}},
        /*  8 */ {},
        /*  9 */ {{FixTaskbarStartMenu}},
        /* 10 */ {{FixMyComputerProperties}},
        /* 11 */ {UnlessUacOn(FixControlPanel)},
        /* 12 */ {{FixChangePass}},
        /* 13 */ {{FixContextMenu}},
        /* 14 */ {{FixDisplaySetting}},
        /* 15 */ {{FixCommandPrompt}},
        /* 16 */ {UnlessUacOn(FixShowHiddenFiles)},
        /* 17 */ {{FixNetAccess}},
        /* 18 */ {UnlessUacOn(FixIERestriction)},
        /* 19 */ {},
        /* 20 */ {{FixWinKeys}},
    };
    return kSchedule[step - 1];
}

// The pre-steps and the twenty steps' fixes that run with UacOn as it is now, in order.
std::vector<void (*)()> ScheduledFixes() {
    std::vector<void (*)()> fixes;
    if (!UacOn()) {
        fixes.push_back(FixSystemServices);
        fixes.push_back(FixDrivers32);
    }
    for (int step = 1; step <= kRepairStepCount; ++step) {
        for (const ScheduledFix& fix : StepFixes(step)) {
            if (!(fix.skippedWhileUacOn && UacOn())) {
                fixes.push_back(fix.run);
            }
        }
    }
    return fixes;
}

}  // namespace

std::vector<const FixRoutine*> RepairRunRoutines() {
    std::vector<const FixRoutine*> routines;
    for (void (*fix)() : ScheduledFixes()) {
        const FixRoutine& routine = RoutineOf(fix);
        if (!(routine.skippedWhileUacOn && UacOn())) {
            routines.push_back(&routine);
        }
    }
    return routines;
}

std::vector<const KeyVisit*> RepairRunVisits() {
    std::vector<const KeyVisit*> visits;
    for (const FixRoutine* routine : RepairRunRoutines()) {
        for (const KeyVisit& visit : *routine->visits) {
            visits.push_back(&visit);
        }
    }
    return visits;
}

std::vector<const KeyVisit*> VisitsOfHalf(const FixRoutine& routine, RepairHalf half) {
    std::vector<const KeyVisit*> visits;
    for (const KeyVisit& visit : *routine.visits) {
        if ((visit.hive == Hive::HKLM) == (half == RepairHalf::MachineWide)) {
            visits.push_back(&visit);
        }
    }
    return visits;
}

std::vector<const KeyVisit*> RepairRunVisits(RepairHalf half) {
    std::vector<const KeyVisit*> visits;
    for (const FixRoutine* routine : RepairRunRoutines()) {
        for (const KeyVisit* visit : VisitsOfHalf(*routine, half)) {
            visits.push_back(visit);
        }
    }
    return visits;
}

std::vector<ActionFailure> RunRepairHalf(RepairHalf half, const UserHive& user) {
    TakeFixFailures();  // only this half's
    for (const KeyVisit* visit : RepairRunVisits(half)) {
        RunVisit(*visit, user);
    }
    return TakeFixFailures();
}

std::vector<ActionFailure> RunRepairSchedule(const RepairRunHooks& hooks) {
    TakeFixFailures();  // only this run's
    if (!UacOn()) {
        FixSystemServices();
    }
    if (!UacOn()) {
        FixDrivers32();
    }
    hooks.setProgress(0);

    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> extraMs(0, 199);
    for (uint8_t step = 1; step <= kRepairStepCount; ++step) {
        hooks.setProgress(step * 100 / kRepairStepCount);
        for (const ScheduledFix& fix : StepFixes(step)) {
            if (!(fix.skippedWhileUacOn && UacOn())) {
                fix.run();
            }
        }
        hooks.wait(50 + extraMs(generator));
    }
    return TakeFixFailures();
}
