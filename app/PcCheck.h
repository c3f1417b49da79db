#pragma once

// The check of this PC: what "Fix Entire Restrictions", the autorun cleanup and the vaccine
// would change, read without changing anything. Shared by the window's "Check This PC…" and
// the /check switch.

#include <optional>
#include <string>
#include <vector>

#include "drives/AutorunCleanup.h"
#include "registry/Check.h"
#include "registry/RepairRun.h"

struct RoutineCheck {
    std::wstring name;     // "FixFolderOption"
    bool skipped = false;  // the repair run leaves it out while UAC is on
    std::vector<PendingChange> changes;
};

struct PcCheck {
    std::vector<RoutineCheck> routines;  // the catalogue's order
    std::optional<std::vector<AutorunFile>> autorunFiles;  // none: the system gave no drive list
    std::wstring drivesNotChecked;  // without a drive list: "Drives not checked. The list of drives ..."
    bool vaccineSet = false;

    // False also when the drives could not be checked.
    bool NothingToChange() const;
};

enum class CheckOutcome {
    kNothingToChange,
    kWouldChange,
    kNotAllChecked,  // the drives could not be checked, whatever else was found
};
CheckOutcome OutcomeOf(const PcCheck& check);

// The catalogue's routines as the repair run would make them with UacOn as it is now.
std::vector<RoutineCheck> CheckRepairRoutines();

// The same for one half of the run's visits, the per-user ones read from the user's hive given;
// routines without a visit of that half are left out.
std::vector<RoutineCheck> CheckRepairRoutines(RepairHalf half, const UserHive& user = UserHive{});

// Reads the registry and the drives with UacOn as it is now.
PcCheck CheckThisPc();

// "3 values", "1 key", "2 values, 1 key".
std::wstring CountOfChanges(const std::vector<PendingChange>& changes);

// The text of the window's box: one line per routine that would change something with its
// count, then the drives and the vaccine; "Nothing to change" when there is nothing.
std::wstring CheckSummary(const PcCheck& check);
