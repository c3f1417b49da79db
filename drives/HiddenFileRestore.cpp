#include "drives/HiddenFileRestore.h"

#include <windows.h>

#include "drives/CommandStarter.h"

namespace {

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t UpperDriveLetter(wchar_t c) {
    return c >= L'a' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    if (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

}  // namespace

RestoreFolder CheckRestoreFolder(const std::wstring& text) {
    // Empty, relative, drive-relative ("C:"), UNC and device paths all fail here: the program's
    // own current folder, or one on another machine, is never what the user chose.
    if (text.size() < 3 || text.size() >= MAX_PATH || !IsDriveLetter(text[0]) || text[1] != L':' ||
        text[2] != L'\\') {
        return RestoreFolder::Refused;
    }
    // Written as Windows writes it: no "." or ".." parts, no doubled backslashes, no trailing dots.
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH ||
        WithoutTrailingBackslash(std::wstring(full, length)) != WithoutTrailingBackslash(text)) {
        return RestoreFolder::Refused;
    }
    // A stick may have been swapped for a network drive since the list was filled.
    const std::wstring root = text.substr(0, 3);
    UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
        return RestoreFolder::Refused;
    }
    DWORD attributes = GetFileAttributesW(text.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return RestoreFolder::Refused;
    }
    // Unknown counts as the Windows drive: asking once too often is harmless.
    wchar_t windows[MAX_PATH];
    UINT windowsLength = GetWindowsDirectoryW(windows, MAX_PATH);
    if (windowsLength == 0 || windowsLength >= MAX_PATH ||
        UpperDriveLetter(windows[0]) == UpperDriveLetter(text[0])) {
        return RestoreFolder::OnWindowsDrive;
    }
    return RestoreFolder::Accepted;
}

void RestoreHiddenFiles(const std::wstring& folder) {
    if (CheckRestoreFolder(folder) == RestoreFolder::Refused) {
        return;
    }
    // Full path for the same reason as the autorun cleanup: the folder may hold its own attrib.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"*.* -h -s /s /d", SW_SHOWNORMAL, false);
    attrib.SetDefaultDir(folder);
    attrib.Run();
}
