/*
 * Turns the fix catalogue into ordered lists of key visits and runs them, either as a paced
 * schedule with progress and waits or as one half without them. The UAC gate is asked anew on each
 * listing, so a list taken earlier can differ from a later run. Failures gather in a store shared
 * by both runs, which is emptied at the start and collected at the end.
 */
#include "registry/RepairRun.h"

#include <random>
#include <vector>

#include "registry/FixCatalogue.h"

std::vector<const FixRoutine*> RepairRunRoutines() {
    std::vector<const FixRoutine*> routines;
    for (const FixRoutine& routine : FixRoutines()) {
        if (PassesUacGate(routine.skippedWhileUacOn)) {
            // Points into the catalogue, so the result is valid only as long as the catalogue
            // stays in place.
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
        // True when both sides agree: HKLM for the machine-wide half, any other hive for the
        // per-user half.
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
    const std::vector<FixRoutine>& routines = FixRoutines();
    auto next = routines.begin();
    // The catalogue stands in the order of the run: each step makes the rows that name it.
    auto runStep = [&](int step) {
        // The cursor is shared by all steps and never goes back. With rows of steps 1, 3, 2 the
        // last would never run.
        for (; next != routines.end() && next->step == step; ++next) {
            RunRoutine(*next);
        }
    };
    runStep(0);
    hooks.setProgress(0);

    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> extraMs(0, 199);
    for (int step = 1; step <= kRepairStepCount; ++step) {
        hooks.setProgress(step * 100 / kRepairStepCount);
        runStep(step);
        hooks.wait(50 + extraMs(generator));
    }
    return TakeFixFailures();
}
