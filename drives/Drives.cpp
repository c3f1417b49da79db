#include "drives/Drives.h"

#include <windows.h>

#include <cstring>

#include "base/AppError.h"
#include "base/SystemError.h"

namespace {

constexpr DWORD kBufferLength = 129;
// Every entry of the system's list is "X:\" and its NUL.
constexpr size_t kEntryStride = 4;

// The error of the last call that gave no list, kept for the words that report it.
DWORD driveListError = ERROR_SUCCESS;

}  // namespace

std::optional<std::vector<std::wstring>> EnumerateDrives() {
    wchar_t buffer[kBufferLength + 1] = {};
    DWORD written = GetLogicalDriveStringsW(kBufferLength, buffer);
    if (written == 0) {
        driveListError = GetLastError();
        return std::nullopt;
    }
    if (written > kBufferLength) {
        throw AppError(SysErrorMessage(ERROR_OUTOFMEMORY));
    }
    std::vector<std::wstring> candidates;
    for (size_t position = 0; position < kBufferLength && buffer[position] != L'\0'; position += kEntryStride) {
        const wchar_t* root = buffer + position;
        UINT type = GetDriveTypeW(root);
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) {
            continue;
        }
        if (std::wcscmp(root, L"A:\\") != 0 && std::wcscmp(root, L"B:\\") != 0) {
            candidates.emplace_back(root);
        }
    }
    return candidates;
}

std::wstring DriveListUnreadable() {
    // No drive at all sets no error.
    const std::wstring reason =
        driveListError == ERROR_SUCCESS ? L"the system lists no drive" : SysErrorMessage(driveListError);
    return L"The list of drives could not be read: " + reason;
}
