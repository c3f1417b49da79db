#pragma once

#include <string>

// What the restore makes of the folder text before it starts anything.
enum class RestoreFolder {
    Refused,         // not a full path of a folder that exists on a local fixed or removable drive
    OnWindowsDrive,  // such a folder on the drive that holds Windows: the user is asked first
    Accepted,
};

// Accepts only a drive root as the list shows it ("E:\") or a full path below one ("E:\photos",
// with or without a trailing backslash), written as Windows would write it. The drive's type is
// read now, not when the list was filled.
RestoreFolder CheckRestoreFolder(const std::wstring& text);

// Starts the system's attrib clearing the hidden and system attributes of everything in the
// folder and below it, in a normally shown console window, without waiting. The folder is
// only ever the working directory, never part of a command line; a folder CheckRestoreFolder
// refuses starts nothing, and a start that fails is not reported.
void RestoreHiddenFiles(const std::wstring& folder);
