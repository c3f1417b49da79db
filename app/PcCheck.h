#pragma once

// The check of this PC: what "Fix Entire Restrictions", the autorun cleanup and the vaccine
// would change, read without changing anything. Shared by the window's "Check This PC…" and
// the /check switch.

#include <optional>
#include <string>
#include <vector>

#include "drives/AutorunCleanup.h"
#include "registry/Check.h"
#include "registry/Hijacks.h"
#include "registry/RepairRun.h"

struct RoutineCheck {
    std::wstring name;     // "FixFolderOption"
    bool skipped = false;  // the repair run leaves it out while UAC is on
    std::vector<PendingChange> changes;
    std::wstring description;  // what the user notices: "Task Manager is disabled"
    bool byRepair = true;      // "Fix Entire Restrictions" changes it
};

struct PcCheck {
    std::vector<RoutineCheck> routines;                    // the catalogue's order
    std::optional<std::vector<AutorunFile>> autorunFiles;  // none: the system gave no drive list
    std::wstring drivesNotChecked;  // without a drive list: "Drives not checked. The list of drives ..."
    bool vaccineSet = false;
    std::vector<Hijack> hijacks;  // programs started in place of others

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

// The text of the window's box: one line per routine that would change something, its
// description with the count in brackets (routines of the same description share a line), then
// the drives and the vaccine; past kMaxListLines the first lines and how many more there are.
// "Nothing to change" when there is nothing. Routine names are for scripts and not shown. The
// programs started in place of others come last, one line each.
inline constexpr size_t kMaxListLines = 20;
std::wstring CheckSummary(const PcCheck& check);

// The window's actions that the check's box can offer to run, in the window's order.
enum class CheckOffer { kRepair, kVaccinate, kCleanAutorun, kRemoveHijacks };

// Which of the window's action buttons can be clicked now.
struct AvailableActions {
    bool repair = false;
    bool vaccinate = false;
    bool cleanAutorun = false;
};

// The actions that would change something the check found and whose buttons can be clicked, in
// the window's order.
std::vector<CheckOffer> CheckOffers(const PcCheck& check, const AvailableActions& available);

// "Run Fix Entire Restrictions now?"; "Remove these entries?" for the hijacks.
std::wstring OfferQuestion(CheckOffer offer);

// One hijack as the window and the console show it: "<item>: starts another program instead of
// taskmgr.exe: C:\x.exe (no such file)".
std::wstring HijackLine(const Hijack& hijack);
// "Programs started in place of others:", an empty line and one line for each.
std::wstring HijackSection(const std::vector<Hijack>& hijacks);

// The summary, and at its end the question of the first offer, when there is one.
std::wstring CheckBoxText(const PcCheck& check, const std::vector<CheckOffer>& offers);
