#pragma once

#include <optional>
#include <vector>

#include "base/ActionFailure.h"

// For each candidate drive, in order: clears the hidden, system and read-only attributes of
// the root's "autorun.inf" with the system's attrib (hidden, waited for), then deletes the file.
// An "autorun.inf" folder is left alone. No value when the system gives no drive list at all;
// otherwise the files still there after their delete, each with the delete's reason. The
// enumeration's error propagates.
std::optional<std::vector<ActionFailure>> CleanAutorunFiles();
