#pragma once

#include <windows.h>

#include <string>

// Starts the system's attrib clearing the hidden and system attributes of everything in the
// folder and below it, in a normally shown console window, without waiting. The folder is
// only ever the working directory, never part of a command line; a start that fails is not reported.
void RestoreHiddenFiles(const std::wstring& folder, HWND owner = nullptr);
