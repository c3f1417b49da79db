#pragma once

#include <functional>
#include <vector>

#include "base/ActionFailure.h"
#include "registry/FixCatalogue.h"
#include "registry/KeyVisit.h"

// What the full repair run shows and how it pauses; the window supplies both.
struct RepairRunHooks {
    std::function<void(int position)> setProgress;  // the bar's position, 0 to 100
    std::function<void(int waitMs)> wait;           // pauses the run, e.g. Sleep
};

// The schedule behind "Fix Entire Restrictions", read from the catalogue's rows: the routines of
// step 0 (the bar keeps its position meanwhile), the bar to 0, then for each of the twenty steps
// the bar to step * 5, the step's routines and a wait of 50 to 249 ms. Routines the UAC gate holds
// back do nothing (RunRoutine).
// A RegistryError from a fix ends the run where it is and passes to the caller. Returns the keys
// and values the run's fixes could not change (see TakeFixFailures); empty when all went well.
std::vector<ActionFailure> RunRepairSchedule(const RepairRunHooks& hooks);

// The routines the run makes with the UAC gate as it is now, in the run's order (FixContextManage
// and FixContextMenu both, as the run makes them).
std::vector<const FixRoutine*> RepairRunRoutines();

// The visits the run would make with the UAC gate as it is now, in the run's order: what the backup
// taken before it records.
std::vector<const KeyVisit*> RepairRunVisits();

// The two halves of the run: the machine-wide visits (HKEY_LOCAL_MACHINE) and the per-user ones,
// which a run for every profile makes once per user's hive.
enum class RepairHalf { MachineWide, PerUser };
// The routine's visits of that half, in order.
std::vector<const KeyVisit*> VisitsOfHalf(const FixRoutine& routine, RepairHalf half);
// The visits of that half the run would make with the UAC gate as it is now, in the run's order.
std::vector<const KeyVisit*> RepairRunVisits(RepairHalf half);
// Makes the run's visits of one half in the run's order, without bar or pauses, the per-user ones
// on the hive given. A RegistryError ends it and passes to the caller. Returns what could not be
// changed (see TakeFixFailures).
std::vector<ActionFailure> RunRepairHalf(RepairHalf half, const UserHive& user = UserHive{});
