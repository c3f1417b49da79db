#pragma once

// What the window and the command line share about the actions that change the registry.

#include "registry/Backup.h"
#include "registry/Hijacks.h"

// The actions' names, as their backups carry them.
inline constexpr wchar_t kRepairAction[] = L"Fix Entire Restrictions";
inline constexpr wchar_t kVaccineAction[] = L"Vaccinate For USB";
inline constexpr wchar_t kHijackAction[] = L"Remove Hijacks";

// Every visit an action can make, whatever UacOn: the places an undo may put back.
VisitList VisitsOfAllActions();
// Every visit the named action can make, whatever UacOn: the places an undo of its backup may
// put back. Nothing for a name that is no action's.
VisitList VisitsOfAction(const std::wstring& action);

// The places an undo of the opened backup may put back: its action's visits, and for a removal
// of hijacks the hijacking values of the keys the file names. The visits point into hijacks.
struct PlacesToUndo {
    HijackVisits hijacks;
    VisitList visits;
};
PlacesToUndo PlacesOfBackup(const std::wstring& action, const OpenedBackup& opened);

// Runs the environment probe, which sets WindowsDescription and UacOn, and hands the flag down to
// the repairs, which know nothing of the probe. The window and the command line start with it.
void ProbeEnvironment();
