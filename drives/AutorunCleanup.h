#pragma once

#include <windows.h>

// For each candidate drive, in order: clears the hidden, system and read-only attributes of
// the root's "autorun.inf" with the system's attrib (hidden window, waited for), then deletes
// the file, ignoring failures. False when the system gives no drive list at all; the
// enumeration's error propagates. owner: the window that owns what the shell shows.
bool CleanAutorunFiles(HWND owner = nullptr);
