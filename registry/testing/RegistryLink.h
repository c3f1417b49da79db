#pragma once

// Registry symbolic links as malware plants them: a key created as a link whose
// "SymbolicLinkValue" (REG_LINK) holds the native path of the key it points to.

#include <windows.h>

#include <sddl.h>

#include <string>

#include "base/UniqueHandle.h"

namespace tolvane_test {

// The native path of HKEY_CURRENT_USER: \Registry\User\<the user's SID>.
inline std::wstring CurrentUserNativePath() {
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    BYTE buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
        return {};
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        return {};
    }
    std::wstring path = std::wstring(L"\\Registry\\User\\") + sid;
    LocalFree(sid);
    return path;
}

// Creates root\path as a link to the native path target; false when the system refused.
inline bool PlantRegistryLink(HKEY root, const std::wstring& path, const std::wstring& target) {
    HKEY link = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK,
                        nullptr, &link, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The target's bytes without a terminating NUL.
    LONG status = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                                 static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(link);
    return status == ERROR_SUCCESS;
}

// Whether root\path is there as a link itself (opened without following it).
inline bool LinkExists(HKEY root, const std::wstring& path) {
    HKEY link = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE, &link) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = REG_NONE;
    bool isLink = RegQueryValueExW(link, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
                  type == REG_LINK;
    RegCloseKey(link);
    return isLink;
}

}  // namespace tolvane_test
