/*
 * Chooses the folder for a backup, writes the file there, and opens and checks a backup that is to
 * be put back. Writing tries the places in order: each is prepared level by level, the records go
 * to a temporary file, and a rename gives it its final name; a refusal moves on to the next place,
 * and the reasons are joined if none is left. Machine-wide folders get a fixed owner and DACL,
 * per-user ones inherit theirs. Opening gathers facts about folder and file, from which
 * MachineWideRefusal decides, and then checks the CRC-32 before parsing.
 */
#include "registry/Backup.h"

#include <aclapi.h>
#include <shlobj.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/BackupInternal.h"

using namespace backup_internal;

namespace {

std::wstring WhyNot(const std::wstring& where, DWORD code) {
    return L"the backup could not be written to " + where + L". " + SysErrorMessage(code);
}

// A place that cannot take the backup; the next one is tried.
struct PlaceRefused {
    std::wstring reason;
};

// --- Security of the machine-wide folders --------------------------------------------------

struct SidDeleter {
    void operator()(PSID sid) const { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidDeleter>;

// The count says how many of the numbers belong to the SID: one gives S-1-5-18 for SYSTEM, two
// give S-1-5-32-544 for Administrators. Null when it cannot be made.
UniqueSid NtSid(DWORD first, DWORD second = 0, int count = 1) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, static_cast<BYTE>(count), first, second, 0, 0, 0, 0, 0, 0, &sid)) {
        return nullptr;
    }
    return UniqueSid(sid);
}

// Built from the well-known numbers rather than account names, which differ with the language of
// Windows. Ok must hold before the SIDs are used.
struct Sids {
    UniqueSid system = NtSid(SECURITY_LOCAL_SYSTEM_RID);
    UniqueSid admins = NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2);
    UniqueSid users = NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2);

    bool Ok() const { return system && admins && users; }
    bool IsTrusted(PSID sid) const { return sid && (EqualSid(sid, system.get()) || EqualSid(sid, admins.get())); }
};

// DELETE, WRITE_DAC and WRITE_OWNER count as changing because their holder can replace the object
// or grant itself the rest. FILE_DELETE_CHILD on a folder lets its files be removed whatever their
// own DACLs say. The generic rights are listed since inheritable entries can carry them unmapped.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// Whether the DACL lets anyone but SYSTEM and Administrators change the object; inherit-only
// entries count only for a folder, whose new files get them.
bool OthersMayChange(PACL dacl, const Sids& sids, bool folder) {
    // A missing DACL grants everyone full access, unlike an empty one, which grants nothing and
    // passes the loop below.
    if (!dacl) {
        return true;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        // An entry that cannot be read counts as one that lets others in.
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) {
            return true;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        if (!folder && (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        // SidStart is the first part of the SID stored inside the entry, so its address is the
        // SID's.
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        if ((ace->Mask & kChangingRights) && !sids.IsTrusted(&ace->SidStart)) {
            return true;
        }
    }
    return false;
}

// Owner Administrators, SYSTEM and Administrators full control, Users read, nothing inherited.
class FolderSecurity {
  public:
    // The descriptor points to the ACL and the SIDs, and the attributes point to the descriptor.
    // The object must therefore stay where it was built, and the Sids must outlive it.
    explicit FolderSecurity(const Sids& sids) : sids_(sids) {
        const DWORD sidBytes =
            GetLengthSid(sids.system.get()) + GetLengthSid(sids.admins.get()) + GetLengthSid(sids.users.get());
        // Each ACCESS_ALLOWED_ACE already includes the first four bytes of its SID, so this is
        // slightly more than needed: 8 + 3 * 12 + (12 + 16 + 16) = 88 bytes, of which 76 are
        // filled.
        acl_.resize(sizeof(ACL) + 3 * sizeof(ACCESS_ALLOWED_ACE) + sidBytes);
        PACL acl = Acl();
        // New files and folders below inherit the entries.
        const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        // Stops at the first call that fails and leaves ok_ false. The protected flag at the end
        // keeps the parent folder's entries from being merged in.
        ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.system.get()) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.admins.get()) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                    sids.users.get()) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorOwner(&descriptor_, sids.admins.get(), FALSE) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }

    bool Ok() const { return ok_; }
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }
    const Sids& sids() const { return sids_; }

  private:
    const Sids& sids_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

// The owner and DACL of an open file or folder; false when they cannot be read.
bool ReadSecurity(HANDLE handle, const Sids& sids, bool folder, bool& trustedOwner, bool& othersMayChange,
                  bool* protectedDacl = nullptr) {
    // Both will point into the descriptor's memory, so they may be used only while it lives.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    UniqueLocalMemory<void> descriptor;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
        return false;
    }
    trustedOwner = sids.IsTrusted(owner);
    othersMayChange = OthersMayChange(dacl, sids, folder);
    if (protectedDacl) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        *protectedDacl =
            GetSecurityDescriptorControl(descriptor.get(), &control, &revision) && (control & SE_DACL_PROTECTED);
    }
    return true;
}

// Lets this process take the ownership of what it has no right to open otherwise.
void EnableTakeOwnership() {
    // Failures are passed over here; the open for WRITE_OWNER that follows shows whether it
    // worked. A privilege can only be enabled if the token already holds it, and it then stays
    // enabled for the whole process.
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) {
        return;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &privileges.Privileges[0].Luid)) {
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all.
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so that a change of security never lands on
// its target.
UniqueFileHandle OpenFolder(const std::wstring& path, DWORD access) {
    HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return UniqueFileHandle(handle);
}

// A path that does not exist is no reparse point.
bool IsReparsePoint(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The base folder and every folder above it up to the root: none may be a reparse point.
std::optional<std::wstring> ReparsePointAbove(const std::wstring& base) {
    // Starting at 3 skips the backslash of "C:\". For "C:\ProgramData\X" the parts are
    // "C:\ProgramData", then the whole path, since substr with npos takes everything; after that
    // part the loop ends.
    for (size_t slash = base.find(L'\\', 3);; slash = base.find(L'\\', slash + 1)) {
        std::wstring part = base.substr(0, slash);
        if (IsReparsePoint(part)) {
            return part;
        }
        if (slash == std::wstring::npos) {
            return std::nullopt;
        }
    }
}

// Gives one level the owner and DACL; Reset when it had to change them.
FolderState SecureLevel(const std::wstring& path, FolderSecurity& security, std::wstring& reason) {
    UniqueFileHandle folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    if (!folder && GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder that another user made may shut out even the administrators: take it first.
        EnableTakeOwnership();
        // An owner may read and change the DACL whatever it says, so once the administrators own
        // the folder the full open below can succeed.
        UniqueFileHandle taken = OpenFolder(path, WRITE_OWNER);
        if (taken) {
            SetSecurityInfo(taken.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, security.sids().admins.get(),
                            nullptr, nullptr, nullptr);
        }
        folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    }
    if (!folder) {
        // Reading is enough when the folder already has the right security, which lets a process
        // without administrator rights find it Secure. If it has not, setting the security below
        // fails and the level is refused.
        folder = OpenFolder(path, READ_CONTROL);
    }
    if (!folder) {
        reason = WhyNot(path, GetLastError());
        return FolderState::Refused;
    }
    // Asked of the handle, not the path: what is checked is then the very object whose security is
    // changed, even if the path is given to another folder meanwhile.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.get(), &information)) {
        reason = WhyNot(path, GetLastError());
        return FolderState::Refused;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = L"the backup could not be written to " + path + L": it is a link to another place.";
        return FolderState::Refused;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = WhyNot(path, ERROR_DIRECTORY);
        return FolderState::Refused;
    }
    // Start from the worst case, so that a failed read leads to setting the security again.
    bool trustedOwner = false;
    bool othersMayChange = true;
    bool protectedDacl = false;
    // The DACL must be protected too, or entries of the parent folder could still flow in later.
    if (ReadSecurity(folder.get(), security.sids(), true, trustedOwner, othersMayChange, &protectedDacl) &&
        trustedOwner && !othersMayChange && protectedDacl) {
        return FolderState::Secure;
    }
    DWORD status =
        SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        security.sids().admins.get(), nullptr, security.Acl(), nullptr);
    if (status != ERROR_SUCCESS) {
        reason = WhyNot(path, status);
        return FolderState::Refused;
    }
    return FolderState::Reset;
}

// Makes the place's missing levels; a per-user place as the user's own folders, a machine-wide
// one secured level by level.
FolderState PreparePlace(const BackupPlace& place, bool create, std::wstring& reason) {
    if (place.base.empty()) {
        reason = L"Windows names no folder for it";
        return FolderState::Refused;
    }
    // The levels below the base are checked one at a time in the loop; this covers the part of the
    // path above them.
    if (std::optional<std::wstring> link = ReparsePointAbove(place.base)) {
        reason =
            L"the backup could not be written to " + place.Folder() + L": " + *link + L" is a link to another place.";
        return FolderState::Refused;
    }
    const bool machine = place.scope == BackupScope::MachineWide;
    Sids sids;
    std::optional<FolderSecurity> security;
    if (machine) {
        // The order matters: FolderSecurity measures all three SIDs as it is built, so they must
        // be known to exist first.
        if (!sids.Ok() || !security.emplace(sids).Ok()) {
            reason = WhyNot(place.Folder(), GetLastError());
            return FolderState::Refused;
        }
    }
    FolderState state = FolderState::Secure;
    std::wstring path = place.base;
    for (const std::wstring& level : place.levels) {
        path += L"\\" + level;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!create) {
                reason = WhyNot(path, GetLastError());
                return FolderState::Refused;
            }
            // ERROR_ALREADY_EXISTS means that another process made the folder after the look
            // above. It is accepted and goes through the same checks as one that was there before.
            // Null attributes let a per-user folder inherit from its parent.
            if (!CreateDirectoryW(path.c_str(), machine ? security->Attributes() : nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                reason = WhyNot(path, GetLastError());
                return FolderState::Refused;
            }
            attributes = GetFileAttributesW(path.c_str());
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            reason = L"the backup could not be written to " + path + L": it is a link to another place.";
            return FolderState::Refused;
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            reason = WhyNot(path, ERROR_DIRECTORY);
            return FolderState::Refused;
        }
        // Each level is secured before the next one is looked at or made, so that others cannot
        // exchange what lies below it afterwards. Levels just made pass through here too.
        if (machine) {
            FolderState levelState = SecureLevel(path, *security, reason);
            if (levelState == FolderState::Refused) {
                return levelState;
            }
            if (levelState == FolderState::Reset) {
                state = FolderState::Reset;
            }
        }
    }
    return state;
}

// Empty when Windows names no such folder, which PreparePlace turns into a refusal. Without a
// trailing backslash, because the levels are joined on with one.
std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) || !path[0]) {
        return L"";
    }
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

// Up to three characters are kept as they are: "C:\" is the root, while "C:" would mean the
// current folder of that drive.
std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    // When the buffer is too small the result is the length needed, so a length above MAX_PATH
    // means that nothing usable was written.
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    return length == 0 || length > MAX_PATH ? std::wstring() : WithoutTrailingBackslash(path);
}

std::wstring SystemTempFolder() {
    wchar_t windows[MAX_PATH] = {};
    // GetWindowsDirectoryW can return a folder private to the user on a terminal server; this call
    // gives the shared one.
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return L"";
    }
    return WithoutTrailingBackslash(windows) + L"\\Temp";
}

// Writes the records under a temporary name in the folder and renames the file once complete,
// so that a backup is never half a file.
std::wstring WriteToFolder(const std::wstring& folder, const std::wstring& action, const std::vector<Record>& records,
                           bool machine, std::vector<ActionFailure>& notBackedUp,
                           const std::vector<std::wstring>& notes = {}) {
    Sids sids;
    std::optional<FolderSecurity> security;
    if (machine) {
        security.emplace(sids);
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring stamp = FileStamp(now);
    // Built from the same stamp as the name, in the form ParseBackupName gives, so that it can be
    // compared with BackupFile::time below.
    const std::wstring shownTime =
        stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    std::wstring temporary;
    UniqueFileHandle file;
    // CREATE_NEW never opens a file that is already there. One left behind under the same process
    // id only costs an attempt; any other error refuses the place at once. The ".tmp" ending keeps
    // an unfinished file out of ListBackups.
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary =
            folder + L"\\~tlv" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security ? security->Attributes() : nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw PlaceRefused{WhyNot(folder, GetLastError())};
        }
    }
    if (!file) {
        throw PlaceRefused{WhyNot(folder, ERROR_FILE_EXISTS)};
    }
    try {
        WriteBackupText(file.get(), action, shownTime, notes, records, notBackedUp);
    } catch (const WriteFailure& failure) {
        // The handle was opened without sharing, so it must be closed before the file can be
        // deleted, or renamed further down.
        file.reset();
        DeleteFileW(temporary.c_str());
        throw PlaceRefused{WhyNot(temporary, failure.code)};
    }
    file.reset();

    // Numbers go on from the highest one of this second, whatever its action and even if it is
    // undone: with "x.reg" and "y (2).reg" there, the new backup gets 3. The newest then still
    // sorts first.
    int sequence = 1;
    for (const BackupFile& backup : ListBackups(folder)) {
        if (backup.time == shownTime) {
            sequence = std::max(sequence, backup.sequence + 1);
        }
    }
    for (; sequence <= kMaxSequence; ++sequence) {
        std::wstring path = folder + L"\\" + BackupFileName(now, action, sequence);
        // Without MOVEFILE_REPLACE_EXISTING the move fails if the name has been taken since the
        // listing, and the next number is tried.
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return path;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            DeleteFileW(temporary.c_str());
            throw PlaceRefused{WhyNot(path, error)};
        }
    }
    // No number up to kMaxSequence was free.
    DeleteFileW(temporary.c_str());
    throw PlaceRefused{WhyNot(folder, ERROR_FILE_EXISTS)};
}

// The text of a backup file checked whole: the end line is there, last, and its CRC-32 matches
// the lines above it. Nothing when it is damaged.
std::optional<std::wstring> CheckedText(const std::string& bytes) {
    // The file must be UTF-16 with its little-endian byte order mark, FF FE, and so have an even
    // number of bytes.
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || static_cast<BYTE>(bytes[0]) != 0xFF ||
        static_cast<BYTE>(bytes[1]) != 0xFE) {
        return std::nullopt;
    }
    std::wstring text = DecodeRegistryFile(bytes);
    const std::wstring lineEnd = kLineEnd;
    if (text.size() < lineEnd.size() || text.compare(text.size() - 2, 2, lineEnd) != 0) {
        return std::nullopt;
    }
    // The search starts one character before the final line end, so it finds the one that closes
    // the line above. The end line begins two characters later, or at 0 if it is the only line.
    size_t previous = text.size() <= 2 ? std::wstring::npos : text.rfind(lineEnd, text.size() - 3);
    size_t start = previous == std::wstring::npos ? 0 : previous + 2;
    std::wstring line = text.substr(start, text.size() - 2 - start);
    const std::wstring prefix = kEndLinePrefix;
    // Exactly eight hexadecimal digits must follow the prefix; the loop below takes lower case
    // only.
    if (line.size() != prefix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned long stored = 0;
    for (wchar_t c : line.substr(prefix.size())) {
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        stored = stored * 16 + static_cast<unsigned long>(digit);
    }
    // The sum covers the raw bytes after the two of the byte order mark, up to the end line. Each
    // character takes two bytes: if the end line starts at character 100, bytes 2 to 201 are
    // summed.
    const uLong sum =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + 2), static_cast<uInt>(start * 2));
    if (sum != stored) {
        return std::nullopt;
    }
    // The end line is dropped; the parser gets only the lines the sum covers.
    text.resize(start);
    return text;
}

// The whole file from an open handle; a failed read is an error, never a short file.
std::string ReadAll(HANDLE file, const std::wstring& path) {
    LARGE_INTEGER size{};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            throw RegistryFileError(L"The backup " + path + L" could not be read. " + SysErrorMessage(GetLastError()));
        }
        if (read == 0) {
            break;
        }
        bytes.append(buffer, read);
    }
    // Catches a file that ended early or grew during the reading. If the size cannot be had, the
    // bytes read stand.
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) != bytes.size()) {
        throw RegistryFileError(L"The backup " + path + L" could not be read whole.");
    }
    return bytes;
}

// Compares the paths as text without case, so another spelling of the same folder, such as a short
// name, does not match. An empty path matches nothing.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && _wcsicmp(WithoutTrailingBackslash(a).c_str(), WithoutTrailingBackslash(b).c_str()) == 0;
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

// Empty when the base is unknown, so that the levels alone never form a path.
std::wstring BackupPlace::Folder() const {
    if (base.empty()) {
        return L"";
    }
    std::wstring folder = base;
    for (const std::wstring& level : levels) {
        folder += L"\\" + level;
    }
    return folder;
}

// Finds out by opening the key for writing; nothing is written. A refusal makes the run a per-user
// one.
bool CanWriteMachineWide() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

BackupScope RunScope() {
    return CanWriteMachineWide() ? BackupScope::MachineWide : BackupScope::PerUser;
}

// In order of preference: the second place is used only if the first refuses the backup.
std::vector<BackupPlace> BackupPlaces(BackupScope scope) {
    const bool machine = scope == BackupScope::MachineWide;
    BackupPlace usual{scope,
                      KnownFolder(machine ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA),
                      {std::begin(kFolderLevels), std::end(kFolderLevels)}};
    BackupPlace second{scope, machine ? SystemTempFolder() : TempFolder(), {kSecondPlaceLevel}};
    return {usual, second};
}

// Covers both scopes whatever rights this run has. Machine-wide places come first, which decides
// ties in NewestBackupToUndo.
std::vector<BackupPlace> UndoPlaces() {
    std::vector<BackupPlace> places = BackupPlaces(BackupScope::MachineWide);
    for (const BackupPlace& place : BackupPlaces(BackupScope::PerUser)) {
        places.push_back(place);
    }
    return places;
}

// Only names the preferred folder; it is not made or checked here.
std::wstring BackupFolder() {
    return BackupPlaces(RunScope()).front().Folder();
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places) {
    return WriteBackup(action, visits, places, {});
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places,
                          const std::vector<std::wstring>& notes) {
    return WriteBackupOfHives(action, {HiveVisits{UserHive{}, visits}}, places, notes);
}

WrittenBackup WriteBackupOfHives(const std::wstring& action, const std::vector<HiveVisits>& sets,
                                 const std::vector<BackupPlace>& places, const std::vector<std::wstring>& notes) {
    // The keys are collected once for all places, while their values are read anew by each attempt
    // to write.
    const std::vector<Record> records = RecordVisits(sets);
    std::wstring reasons;
    for (const BackupPlace& place : places) {
        std::wstring reason;
        try {
            if (PreparePlace(place, true, reason) != FolderState::Refused) {
                // Made afresh for each place, so that what a refused attempt could not back up is
                // not reported for the one that succeeds.
                WrittenBackup written;
                written.path = WriteToFolder(place.Folder(), action, records, place.scope == BackupScope::MachineWide,
                                             written.notBackedUp, notes);
                return written;
            }
        } catch (const PlaceRefused& refused) {
            reason = refused.reason;
        }
        reasons += (reasons.empty() ? L"" : L"; ") + reason;
    }
    throw BackupError(reasons.empty() ? L"no folder for backups" : reasons);
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits) {
    return WriteBackup(action, visits, BackupPlaces(RunScope()));
}

// An empty result means no objection. The first rule broken gives the reason: a file with a second
// hard link in a secured folder is called a link even if its owner is wrong too.
std::wstring MachineWideRefusal(const BackupFileFacts& facts) {
    if (!facts.inSecuredMachineFolder || facts.othersMayWrite) {
        return L"in a file any user can write";
    }
    if (facts.reparsePoint || facts.otherNames) {
        return L"in a file that is a link to another place";
    }
    if (facts.owner != FileOwner::AdministratorsOrSystem) {
        return L"in a file that the administrators do not own";
    }
    if (!facts.heldWithoutWriteSharing) {
        return L"in a file that could change while it was read";
    }
    return L"";
}

FolderState SecureFolder(const BackupPlace& place, std::wstring& reason) {
    return PreparePlace(place, true, reason);
}

// False as well when this call had to reset the folder: files could have been put there while its
// security was different.
bool FolderFoundSecure(const BackupPlace& place) {
    std::wstring reason;
    return place.scope == BackupScope::MachineWide && PreparePlace(place, false, reason) == FolderState::Secure;
}

OpenedBackup::OpenedBackup(const std::wstring& path) {
    // Whether the file lies in a machine-wide folder that was secure before the file was opened.
    const std::wstring folder = FolderOf(path);
    // Must come before the file is opened. A folder that is Reset here does not count, since the
    // file may have been placed or changed before the reset.
    for (const BackupPlace& place : BackupPlaces(BackupScope::MachineWide)) {
        std::wstring reason;
        if (SameFolder(place.Folder(), folder) && PreparePlace(place, false, reason) == FolderState::Secure) {
            facts_.inSecuredMachineFolder = true;
        }
    }
    // Opened once, without sharing for writes, and never through a link.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) {
        throw RegistryFileError(L"The backup " + path + L" could not be read. " + SysErrorMessage(GetLastError()));
    }
    // The open fails while another handle has write access, and file_ keeps later writers out for
    // as long as it is held.
    facts_.heldWithoutWriteSharing = true;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file_.get(), &information)) {
        facts_.reparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A hard link gives the file another name, perhaps in a folder with other security.
        facts_.otherNames = information.nNumberOfLinks > 1;
    } else {
        // What cannot be looked at is treated as a link, so a machine-wide restore is refused.
        facts_.reparsePoint = true;
    }
    Sids sids;
    bool trustedOwner = false;
    bool othersMayChange = true;
    if (sids.Ok() && ReadSecurity(file_.get(), sids, false, trustedOwner, othersMayChange)) {
        facts_.owner = trustedOwner ? FileOwner::AdministratorsOrSystem : FileOwner::Other;
        facts_.othersMayWrite = othersMayChange;
    }

    // Read from the same handle the facts came from, so both describe one file.
    const std::string bytes = ReadAll(file_.get(), path);
    std::optional<std::wstring> text = CheckedText(bytes);
    if (!text) {
        throw RegistryFileError(L"The backup " + path + L" is damaged; nothing was put back.");
    }
    try {
        document_ = ParseRegistryText(*text);
    } catch (const RegistryFileError& error) {
        // Reached when the CRC-32 matches but the lines do not parse; the parser's own message is
        // added.
        throw RegistryFileError(L"The backup " + path + L" is damaged; nothing was put back. " + error.Message());
    }
}
