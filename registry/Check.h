#pragma once

// What the visits would change on this PC, read without writing: the check behind "Check This
// PC…" and the /check switch.

#include <string>
#include <vector>

#include "registry/KeyVisit.h"

// One value or key whose state differs from what the visits leave behind.
struct PendingChange {
    std::wstring item;     // as the failures name it: "HKEY_CURRENT_USER\...\Explorer, value \"NoRun\"" or a key
    std::wstring current;  // regedit's form of the data now ("dword:00000001"), "(no value)", "(key)" or
                           // "(link to \\REGISTRY\\...)" for a registry link, dangling or not
    std::wstring after;    // the same for what the visits leave: "dword:00000000", "(deleted)"
    bool isKey = false;
};

// Runs the visits in order on a copy of the places they touch, read in the view the visits use,
// operations the UAC gate skips left out, and returns each value and key whose end state
// differs from what is there now, in the order first met. A key the visits would create
// but leave empty is no change; a key that cannot be read counts as differing. Opens keys with
// read access only. The repair reads each visit through it before it changes anything, so that
// the two cannot disagree.
std::vector<PendingChange> CheckVisits(const std::vector<const KeyVisit*>& visits);
// The same with the per-user visits read from the user's hive given.
std::vector<PendingChange> CheckVisits(const std::vector<const KeyVisit*>& visits, const UserHive& user);
