/*
 * Lists the PC's user profiles and gives access to each one's registry hive. ListUserProfiles
 * reads the profile list, keeps the SIDs IsUserProfileSid accepts and adds folder and account
 * name. A ProfileHive built from such an entry opens the hive in place or, when it is not there,
 * enables the privileges and loads it from the profile folder; Unload, also run by the destructor,
 * closes the handle and then undoes the load. The last two functions serve runs under the SYSTEM
 * account.
 */
#include "registry/Profiles.h"

#include <sddl.h>

#include <cstring>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/Registry.h"

namespace {

// The leading backslash also joins the path to the hive name in the error message of
// ListUserProfiles.
constexpr wchar_t kProfileList[] = LR"(\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList)";

// Enables a privilege the token holds; the reason when it holds none of that name.
std::wstring EnablePrivilege(HANDLE token, const wchar_t* name) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        return std::wstring(name) + L": " + SysErrorMessage(GetLastError());
    }
    // Succeeds also when the token lacks the privilege; the last error tells.
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS) {
        return std::wstring(name) + L": " + SysErrorMessage(GetLastError());
    }
    return {};
}

// Both privileges RegLoadKey and RegUnLoadKey need, enabled once for the process; the reason
// when they cannot be.
const std::wstring& HivePrivilegesRefused() {
    // The lambda runs on the first call only. Its result is kept for the life of the process, so a
    // refusal is repeated for each later profile without another try.
    static const std::wstring refused = [] {
        UniqueKernelHandle token;
        HANDLE opened = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
            return SysErrorMessage(GetLastError());
        }
        token.reset(opened);
        std::wstring reason = EnablePrivilege(token.get(), SE_RESTORE_NAME);
        // The second privilege is tried only after the first was granted, so the reason names the
        // first one that failed.
        if (reason.empty()) {
            reason = EnablePrivilege(token.get(), SE_BACKUP_NAME);
        }
        return reason;
    }();
    return refused;
}

}  // namespace

// Works on the text alone, without asking the system. S-1-5-21-1-2-3-1001 has three dashes after
// the prefix, so parts goes from 1 to 4 and it passes; S-1-5-21-1-2-3 stops at 3 and fails. The
// prefix is compared without regard to case.
bool IsUserProfileSid(const std::wstring& sid) {
    const std::wstring prefix = L"S-1-5-21-";
    if (sid.size() <= prefix.size() || _wcsnicmp(sid.c_str(), prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    // Sub-authorities: digits between single dashes, at least the domain's three and the RID.
    size_t parts = 1;
    bool digit = false;
    for (size_t i = prefix.size(); i < sid.size(); ++i) {
        if (sid[i] == L'-') {
            // No digit since the last dash means an empty part, as in 1--2.
            if (!digit) {
                return false;
            }
            ++parts;
            digit = false;
        } else if (sid[i] >= L'0' && sid[i] <= L'9') {
            digit = true;
        } else {
            return false;
        }
    }
    // The digit test rejects a SID that ends in a dash.
    return digit && parts >= 4;
}

std::wstring AccountNameOf(const std::wstring& sid) {
    // ConvertStringSidToSidW allocates the binary SID with LocalAlloc, so it needs an owner that
    // frees it on each return.
    UniqueLocalMemory<void> binary;
    if (!ConvertStringSidToSidW(sid.c_str(), binary.put())) {
        return {};
    }
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    const BOOL found = LookupAccountSidW(nullptr, binary.get(), name, &nameLength, domain, &domainLength, &use);
    if (!found) {
        return {};
    }
    return domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

std::optional<std::vector<UserProfile>> ListUserProfiles(std::wstring& error) {
    Registry list;
    list.SetRootKey(HKEY_LOCAL_MACHINE);
    list.SetAccess(KEY_READ);
    if (!list.OpenKey(kProfileList, false)) {
        error = L"HKEY_LOCAL_MACHINE" + std::wstring(kProfileList) + L": " +
                SysErrorMessage(static_cast<unsigned long>(list.LastError()));
        return std::nullopt;
    }
    std::vector<UserProfile> profiles;
    for (const std::wstring& sid : list.SubKeyNames()) {
        if (!IsUserProfileSid(sid)) {
            continue;
        }
        UserProfile profile;
        profile.sid = sid;
        Registry entry;
        entry.SetRootKey(HKEY_LOCAL_MACHINE);
        entry.SetAccess(KEY_READ);
        // If the entry or its path value cannot be read, the profile is still listed, with an
        // empty profilePath. ProfileHive can then open it only while its hive is already present.
        if (entry.OpenKey(std::wstring(kProfileList) + L"\\" + sid, false)) {
            if (std::optional<RegistryValue> path = entry.ReadValue(L"ProfileImagePath");
                path && (path->type == REG_SZ || path->type == REG_EXPAND_SZ)) {
                // The data is counted in bytes: 10 bytes make 5 characters, and an odd last byte
                // is dropped.
                std::wstring text(path->data.size() / sizeof(wchar_t), L'\0');
                std::memcpy(text.data(), path->data.data(), text.size() * sizeof(wchar_t));
                // Registry strings may be stored with or without a terminating null, so the text
                // is cut at the first null, if there is one.
                text.resize(wcsnlen(text.c_str(), text.size()));
                wchar_t expanded[MAX_PATH * 2];
                const DWORD length = ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH * 2);
                // The length includes the terminator; 0 means failure, and more than the buffer
                // holds means the result did not fit. In both cases the unexpanded text is kept.
                profile.profilePath = length > 0 && length <= MAX_PATH * 2 ? std::wstring(expanded) : text;
            }
        }
        profile.user = AccountNameOf(sid);
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::wstring ProfileHiveName(const std::wstring& sid) {
    return L"HKEY_USERS\\" + sid;
}

std::wstring TemporaryHiveName(const std::wstring& sid) {
    return L"Tolvane " + sid;
}

ProfileHive::ProfileHive(const UserProfile& profile) : sid_(profile.sid), keyName_(profile.sid) {
    // A 32-bit process on 64-bit Windows asks for the 64-bit view.
    const REGSAM access = KEY_ALL_ACCESS | (Registry::RunningUnderWow64() ? KEY_WOW64_64KEY : 0);
    LONG status = RegOpenKeyExW(HKEY_USERS, sid_.c_str(), 0, access, root_.put());
    if (status == ERROR_SUCCESS) {
        return;  // signed in: changed in place
    }
    // Only a missing key leads on to loading the file. With any other error, such as access
    // denied, the constructor stops here and reports it.
    if (status != ERROR_FILE_NOT_FOUND) {
        failure_ =
            ProfileHiveName(sid_) + L" could not be opened: " + SysErrorMessage(static_cast<unsigned long>(status));
        return;
    }
    if (profile.profilePath.empty()) {
        failure_ = L"The profile names no folder (ProfileImagePath), so its hive cannot be loaded";
        return;
    }
    const std::wstring file = profile.profilePath + L"\\NTUSER.DAT";
    if (const std::wstring& refused = HivePrivilegesRefused(); !refused.empty()) {
        failure_ =
            L"Its hive " + file + L" could not be loaded: the privilege to load hives is missing (" + refused + L")";
        return;
    }
    keyName_ = TemporaryHiveName(sid_);
    status = RegLoadKeyW(HKEY_USERS, keyName_.c_str(), file.c_str());
    if (status != ERROR_SUCCESS) {
        failure_ =
            L"Its hive " + file + L" could not be loaded: " + SysErrorMessage(static_cast<unsigned long>(status));
        return;
    }
    // Set as soon as the load succeeds, so that Unload takes the hive out again even if opening it
    // fails next.
    fromFile_ = true;
    status = RegOpenKeyExW(HKEY_USERS, keyName_.c_str(), 0, access, root_.put());
    if (status != ERROR_SUCCESS) {
        failure_ = L"Its hive " + file + L" was loaded but could not be opened: " +
                   SysErrorMessage(static_cast<unsigned long>(status));
        Unload();
    }
}

ProfileHive::~ProfileHive() {
    Unload();
}

// A second call does nothing and returns an empty string. The destructor discards the reason, so a
// caller who wants it must call this first. The root handed out by Hive() is no longer valid
// afterwards.
std::wstring ProfileHive::Unload() {
    // Every handle into the hive must be closed first, or Windows refuses to unload it.
    root_.reset();
    if (!fromFile_) {
        return {};
    }
    // Cleared before the attempt, so a failed unload is not tried again by the destructor.
    fromFile_ = false;
    const LONG status = RegUnLoadKeyW(HKEY_USERS, keyName_.c_str());
    if (status != ERROR_SUCCESS) {
        return L"HKEY_USERS\\" + keyName_ + L" could not be unloaded: " +
               SysErrorMessage(static_cast<unsigned long>(status));
    }
    return {};
}

bool RunningAsSystem() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        return false;
    }
    UniqueKernelHandle token(opened);
    // TokenUser returns a TOKEN_USER whose Sid points to bytes further on in the same buffer,
    // hence room for the structure plus the longest SID.
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    DWORD length = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &length)) {
        return false;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
        return false;
    }
    // The comparison must come before FreeSid releases the SID built above.
    const bool same = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, system) != FALSE;
    FreeSid(system);
    return same;
}

std::wstring SystemAccountNote(bool runningAsSystem, bool allUsers, bool perUserSwitches) {
    // The note appears for one combination only: running as SYSTEM, without all users, and with
    // per-user switches.
    if (!runningAsSystem || allUsers || !perUserSwitches) {
        return {};
    }
    return L"running as SYSTEM: the per-user fixes change SYSTEM's own settings; add /all-users to repair the PC's "
           L"users.";
}
