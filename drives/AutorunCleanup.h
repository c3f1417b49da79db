#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ActionFailure.h"

// For each candidate drive, in order: clears the hidden, system and read-only attributes of
// the root's "autorun.inf" with the system's attrib (hidden, waited for), then deletes the file.
// An "autorun.inf" folder is left alone. No value when the system gives no drive list at all;
// otherwise the files still there after their delete, each with the delete's reason. The
// enumeration's error propagates.
std::optional<std::vector<ActionFailure>> CleanAutorunFiles();

// An "autorun.inf" file at the root of a candidate drive, as the cleanup would meet it.
struct AutorunFile {
    std::wstring path;  // "E:\autorun.inf"
    DWORD attributes = 0;
};

// The files the cleanup would delete, read without changing anything, in the drives' order; an
// "autorun.inf" folder is left out as the cleanup leaves it alone. No value when the system
// gives no drive list at all.
std::optional<std::vector<AutorunFile>> FindAutorunFiles();

// The attributes the cleanup clears, as words: "hidden, system, read-only"; empty when none.
std::wstring AttributeWords(DWORD attributes);
