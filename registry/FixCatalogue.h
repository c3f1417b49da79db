#pragma once

#include <string>
#include <vector>

#include "registry/KeyVisit.h"
#include "registry/Registry.h"  // RegistryError, which a routine throws

// The restriction fixes. Each one runs a fixed list of key visits (RunVisit): a visit first reads
// its key with read access; only when something there differs from what it leaves does it open
// the key for writing, creating what is missing, and run its operations. A key that then cannot be
// opened skips its visit, a failed write throws RegistryError and ends the routine there. Such
// keys and deletions that fail for another reason than "not found" are noted for TakeFixFailures.

// The steps of "Fix Entire Restrictions", each one twentieth of the bar.
constexpr int kRepairStepCount = 20;

// A routine of the catalogue: the one row that the repair run, the check, the backup, the undo
// and the report all read.
struct FixRoutine {
    const wchar_t* name;  // L"FixFolderOption", for scripts and the report
    // The step of the repair run that makes it, 1 to kRepairStepCount; 0 before the bar starts.
    int step;
    bool skippedWhileUacOn;  // the whole routine does nothing while UAC is on
    const std::vector<KeyVisit>* visits;
    // What the user notices while the routine has something to change, in the user's words
    // ("Task Manager is disabled"); says so where it resets a setting a user may have chosen.
    const wchar_t* description = L"";
};

// The twenty-two routines in the order of the catalogue, which is the order of the repair run.
const std::vector<FixRoutine>& FixRoutines();
// The routine of that name; throws std::logic_error for a name the catalogue lacks.
const FixRoutine& FindRoutine(const std::wstring& name);
// Makes the routine's visits in order, or nothing while the UAC gate holds the routine back.
void RunRoutine(const FixRoutine& routine);
