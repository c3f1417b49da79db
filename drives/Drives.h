#pragma once

#include <optional>
#include <string>
#include <vector>

// The roots ("C:\") of the removable and fixed drives other than A: and B:, in the system's
// order. No value when the system gives no drive list at all; throws AppError with the
// system's text for error 14 when the list does not fit the 129-character buffer.
std::optional<std::vector<std::wstring>> EnumerateDrives();

// What the check and the autorun cleanup say when the system gave no drive list: "The list of
// drives could not be read: <the system's reason>", the reason of the last
// EnumerateDrives without a list.
std::wstring DriveListUnreadable();
