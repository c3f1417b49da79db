#include "drives/HiddenFileRestore.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "base/UniqueHandle.h"
#include "drives/CommandStarter.h"

namespace {

using GetFinalPathNameByHandleWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

constexpr int kMostLinks = 31;  // Windows gives up after as many

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t UpperDriveLetter(wchar_t c) {
    return c >= L'a' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool IsDrivePath(const std::wstring& path) {
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    if (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// "\??\C:\x" and "\\?\C:\x" as "C:\x"; any other form (a volume, UNC) is left as it is.
std::wstring WithoutNtPrefix(const std::wstring& path) {
    if ((path.rfind(L"\\??\\", 0) == 0 || path.rfind(L"\\\\?\\", 0) == 0) && IsDrivePath(path.substr(4))) {
        return path.substr(4);
    }
    return path;
}

// The names of a path after its "X:\", "." and ".." taken as Windows takes them.
std::vector<std::wstring> Names(const std::wstring& rest) {
    std::vector<std::wstring> names;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = rest.size();
        }
        std::wstring name = rest.substr(start, end - start);
        if (name == L"..") {
            if (!names.empty()) {
                names.pop_back();
            }
        } else if (!name.empty() && name != L".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

GetFinalPathNameByHandleWFn FinalPathName() {
    static const auto fn = reinterpret_cast<GetFinalPathNameByHandleWFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    return fn;
}

// What the name at path is on the disk, for the resolver on Windows XP.
LinkAt LinkOnDisk(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {LinkAt::Unknown};
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return {LinkAt::NotALink};
    }
    UniqueFileHandle link(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD returned = 0;
    if (!link || !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  static_cast<DWORD>(data.size()), &returned, nullptr)) {
        return {LinkAt::Unknown};
    }
    return ReadReparseData(data.data(), returned);
}

}  // namespace

LinkAt ReadReparseData(const BYTE* data, size_t size) {
    constexpr size_t kHeader = 8;  // tag, data length, reserved
    if (size < kHeader) {
        return {LinkAt::Unknown};
    }
    DWORD tag = 0;
    std::memcpy(&tag, data, sizeof tag);
    // Only a name surrogate stands for another name; others (deduplicated or cloud files) are
    // the file itself.
    if (!IsReparseTagNameSurrogate(tag)) {
        return {LinkAt::NotALink};
    }
    size_t names = kHeader + 8;  // substitute name's offset and length, print name's offset and length
    ULONG flags = 0;
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        if (size < names + sizeof flags) {
            return {LinkAt::Unknown};
        }
        std::memcpy(&flags, data + names, sizeof flags);
        names += sizeof flags;
    } else if (tag != IO_REPARSE_TAG_MOUNT_POINT || size < names) {
        return {LinkAt::Unknown};
    }
    USHORT offset = 0, length = 0;
    std::memcpy(&offset, data + kHeader, sizeof offset);
    std::memcpy(&length, data + kHeader + 2, sizeof length);
    if (length == 0 || length % 2 != 0 || names + offset + length > size) {
        return {LinkAt::Unknown};
    }
    std::wstring target(length / 2, L'\0');
    std::memcpy(target.data(), data + names + offset, length);
    constexpr ULONG kRelative = 1;  // SYMLINK_FLAG_RELATIVE
    return {LinkAt::Link, target, tag == IO_REPARSE_TAG_SYMLINK && (flags & kRelative)};
}

std::optional<std::wstring> ResolveLinks(const std::wstring& path,
                                         const std::function<LinkAt(const std::wstring&)>& linkAt) {
    std::wstring current = WithoutNtPrefix(path);
    for (int links = 0; links <= kMostLinks; ++links) {
        if (!IsDrivePath(current)) {
            return std::nullopt;
        }
        const std::wstring root = current.substr(0, 3);
        const std::vector<std::wstring> names = Names(current.substr(3));
        std::wstring resolved = root;
        bool followed = false;
        for (size_t i = 0; i < names.size() && !followed; ++i) {
            const std::wstring folder = resolved;
            resolved += (resolved.back() == L'\\' ? L"" : L"\\") + names[i];
            LinkAt link = linkAt(resolved);
            if (link.kind == LinkAt::Unknown) {
                return std::nullopt;
            }
            if (link.kind == LinkAt::NotALink) {
                continue;
            }
            std::wstring target = WithoutNtPrefix(link.target);
            if (link.relative) {
                // "\x" starts at the link's drive root, anything else at the link's folder.
                target = target.rfind(L'\\', 0) == 0 ? root + target.substr(1)
                                                     : folder + (folder.back() == L'\\' ? L"" : L"\\") + target;
            }
            for (size_t rest = i + 1; rest < names.size(); ++rest) {
                target += L"\\" + names[rest];
            }
            current = target;
            followed = true;
        }
        if (!followed) {
            return resolved;
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> FinalFolderPath(const std::wstring& folder) {
    GetFinalPathNameByHandleWFn finalPathName = FinalPathName();
    if (!finalPathName) {
        return ResolveLinks(folder, LinkOnDisk);
    }
    // Opened as a program working in it would: through every junction and link.
    UniqueFileHandle opened(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened) {
        return std::nullopt;
    }
    std::vector<wchar_t> path(32768);
    DWORD length = finalPathName(opened.get(), path.data(), static_cast<DWORD>(path.size()),
                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::wstring final =
        length == 0 || length >= path.size() ? std::wstring() : WithoutNtPrefix(std::wstring(path.data(), length));
    // No drive path for it (a volume mounted without a letter, or Wine's name for a drive it
    // mounted later): the links on the way, one by one, tell whether it still lies on a drive.
    return IsDrivePath(final) ? std::optional<std::wstring>(final) : ResolveLinks(folder, LinkOnDisk);
}

RestoreFolder CheckRestoreFolder(const std::wstring& text) {
    // Empty, relative, drive-relative ("C:"), UNC and device paths all fail here: the program's
    // own current folder, or one on another machine, is never what the user chose.
    if (text.size() < 3 || text.size() >= MAX_PATH || !IsDrivePath(text)) {
        return RestoreFolder::Refused;
    }
    // Written as Windows writes it: no "." or ".." parts, no doubled backslashes, no trailing dots.
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH ||
        WithoutTrailingBackslash(std::wstring(full, length)) != WithoutTrailingBackslash(text)) {
        return RestoreFolder::Refused;
    }
    // attrib works where the folder really is: "E:\photos" may be a junction to C:\.
    std::optional<std::wstring> final = FinalFolderPath(text);
    if (!final) {
        return RestoreFolder::Refused;
    }
    // A stick may have been swapped for a network drive since the list was filled.
    const std::wstring root = final->substr(0, 3);
    UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) {
        return RestoreFolder::Refused;
    }
    DWORD attributes = GetFileAttributesW(final->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return RestoreFolder::Refused;
    }
    // Unknown counts as the Windows drive: asking once too often is harmless.
    wchar_t windows[MAX_PATH];
    UINT windowsLength = GetWindowsDirectoryW(windows, MAX_PATH);
    if (windowsLength == 0 || windowsLength >= MAX_PATH ||
        UpperDriveLetter(windows[0]) == UpperDriveLetter((*final)[0])) {
        return RestoreFolder::OnWindowsDrive;
    }
    return RestoreFolder::Accepted;
}

bool RestoreHiddenFiles(const std::wstring& folder) {
    if (CheckRestoreFolder(folder) == RestoreFolder::Refused) {
        return true;
    }
    // Full path for the same reason as the autorun cleanup: the folder may hold its own attrib.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"*.* -h -s /s /d", SW_SHOWNORMAL, false);
    attrib.SetDefaultDir(folder);
    return attrib.Run() != CommandStarter::Outcome::Redirected;
}
