#pragma once

// What the window and the command line share about the actions that change the registry.

#include "drives/Quarantine.h"
#include "registry/Backup.h"

// The actions' names, as their backups carry them.
inline constexpr wchar_t kRepairAction[] = L"Fix Entire Restrictions";
inline constexpr wchar_t kVaccineAction[] = L"Vaccinate For USB";

// Every visit an action can make, whatever UacOn: the places an undo may put back.
VisitList VisitsOfAllActions();
// Every visit the named action can make, whatever UacOn: the places an undo of its backup may
// put back. Nothing for a name that is no action's.
VisitList VisitsOfAction(const std::wstring& action);

// Puts back what the backup of the action holds: its registry places and the files it quarantined;
// one line for each item not put back. `files` gets the backup's quarantined files.
std::vector<std::wstring> PutBackAll(const OpenedBackup& backup, const std::wstring& action,
                                     std::vector<QuarantineEntry>& files);

// Runs the environment probe, which sets WindowsDescription and UacOn, and hands the flag down to
// the repairs, which know nothing of the probe. The window and the command line start with it.
void ProbeEnvironment();
