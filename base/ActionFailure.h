#pragma once

#include <string>

// Something an action could not change, and why, as the user reads it in the warning box.
struct ActionFailure {
    std::wstring item;    // a registry key or value, a file
    std::wstring reason;  // the system's text for the error
    bool operator==(const ActionFailure&) const = default;
};
