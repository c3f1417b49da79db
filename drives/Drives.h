#pragma once

#include <optional>
#include <string>
#include <vector>

// The roots ("C:\") of the removable and fixed drives other than A: and B:, in the system's
// order. No value when the system gives no drive list at all; throws AppError with the
// system's text for error 14 when the list does not fit the 129-character buffer.
std::optional<std::vector<std::wstring>> EnumerateDrives();
