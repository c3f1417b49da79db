/*
 * Opens, reads, writes and deletes registry keys for a caller that picks a root, opens a key and
 * then works on it. The open key is kept in current_, and the value and listing methods act on it,
 * so they need an OpenKey that succeeded first; KeyExists looks from the root instead. Failures
 * come back in different ways: OpenKey and the deletes store the system's code in lastError_ and
 * return false, the writes and ReadInteger throw RegistryError, and ReadValue and the listings
 * return nothing or an empty list.
 */
#include "registry/Registry.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The first argument is used as plain text, not as a pattern: the quoted name is simply put behind
// it.
std::wstring Quoted(const wchar_t* format, const std::wstring& name) {
    return std::wstring(format) + L" '" + name + L"'";
}

using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

// Deletes the key behind the handle itself: a link opened as a link goes, its target stays.
// RegDeleteKey cannot do that, it opens the name again and follows the link.
LONG DeleteOpenKey(HKEY key) {
    // Both functions are looked up by name at run time and kept in statics, so the search happens
    // on the first call only.
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto deleteKey =
        reinterpret_cast<NtDeleteKeyFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")));
    static const auto toError = reinterpret_cast<RtlNtStatusToDosErrorFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!deleteKey || !toError) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    // NtDeleteKey answers with an NTSTATUS. Translating it gives the same kind of code the Reg
    // functions return, so lastError_ can hold either and be compared with ERROR_SUCCESS.
    return static_cast<LONG>(toError(deleteKey(key)));
}

}  // namespace

bool Registry::RunningUnderWow64() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    // Worked out once, on first use, since the answer cannot change while the process runs. If
    // IsWow64Process is not found or fails, the answer is false and the keys are opened in the
    // default view.
    static const bool wow64 = [] {
        auto fn = reinterpret_cast<IsWow64ProcessFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
        BOOL result = FALSE;
        return fn != nullptr && fn(GetCurrentProcess(), &result) && result;
    }();
    return wow64;
}

REGSAM Registry::ViewAccess(REGSAM access) const {
    return RunningUnderWow64() ? (access | KEY_WOW64_64KEY) : access;
}

void Registry::SetRootKey(HKEY root) {
    // Choosing the root that is already set keeps the open key; only a change of root closes it.
    if (root != root_) {
        CloseKey();
        root_ = root;
    }
}

bool Registry::OpenKey(const std::wstring& path, bool canCreate) {
    // A leading backslash means "from the root"; otherwise relative to the open key, if any.
    bool relative = path.empty() || path[0] != L'\\';
    std::wstring subKey = relative ? path : path.substr(1);
    // With Software open, the path X means Software\X, while \X means X under the root. When no
    // key is open, both start from the root.
    HKEY base = (relative && current_) ? current_.get() : root_;

    HKEY opened = nullptr;
    LONG status;
    if (canCreate) {
        DWORD disposition = 0;
        status = RegCreateKeyExW(base, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, ViewAccess(access_),
                                 nullptr, &opened, &disposition);
    } else {
        status = RegOpenKeyExW(base, subKey.c_str(), 0, ViewAccess(access_), &opened);
    }
    lastError_ = status;
    if (status != ERROR_SUCCESS) {
        return false;
    }
    // The old key is let go only now: it may be the base of the open above, and after a failed
    // open it stays the current key.
    current_.reset(opened);
    return true;
}

bool Registry::KeyExists(const std::wstring& path) const {
    // Counted from the root with or without the leading backslash; an open key plays no part,
    // unlike in OpenKey.
    std::wstring subKey = !path.empty() && path[0] == L'\\' ? path.substr(1) : path;
    UniqueKey key;
    LONG status = RegOpenKeyExW(root_, subKey.c_str(), 0, ViewAccess(KEY_QUERY_VALUE), key.put());
    // A key that refuses even reading is still there.
    return status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND;
}

bool Registry::SubKeyExists(const std::wstring& name, std::optional<std::wstring>& linkTarget) const {
    linkTarget.reset();
    UniqueKey key;
    // REG_OPTION_OPEN_LINK opens the link itself. Without it the system would follow the link, and
    // one whose target is gone would look like a missing key.
    LONG status =
        RegOpenKeyExW(current_.get(), name.c_str(), REG_OPTION_OPEN_LINK, ViewAccess(KEY_QUERY_VALUE), key.put());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (status == ERROR_SUCCESS &&
        RegQueryValueExW(key.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_LINK) {
        // The size is in bytes, so 20 bytes make room for 10 characters. The second query may
        // return fewer, and the text is cut to what it delivered.
        std::wstring target(size / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key.get(), L"SymbolicLinkValue", nullptr, &type, reinterpret_cast<BYTE*>(target.data()),
                             &size) == ERROR_SUCCESS) {
            target.resize(size / sizeof(wchar_t));
        }
        // A link's target is normally stored without a closing NUL. Any at the end are dropped so
        // the text compares equal to a plain path. If the second query failed, this empties the
        // text, and the key is still reported as a link.
        while (!target.empty() && target.back() == L'\0') {
            target.pop_back();
        }
        linkTarget = std::move(target);
    }
    return true;
}

void Registry::CloseKey() {
    current_.reset();
}

void Registry::WriteInteger(const std::wstring& name, int32_t value) {
    // The cast keeps the bits, so -1 is stored as 0xFFFFFFFF and ReadInteger turns it back into
    // -1.
    DWORD data = static_cast<DWORD>(value);
    if (RegSetValueExW(current_.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) !=
        ERROR_SUCCESS) {
        throw RegistryError(Quoted(L"Failed to set data for", name));
    }
}

void Registry::WriteString(const std::wstring& name, const std::wstring& text) {
    // The size is in bytes and counts the closing NUL: a text of 3 characters gives (3 + 1) * 2 =
    // 8.
    auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(current_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) !=
        ERROR_SUCCESS) {
        throw RegistryError(Quoted(L"Failed to set data for", name));
    }
}

int32_t Registry::ReadInteger(const std::wstring& name) {
    DWORD data = 0;
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    // A value longer than 4 bytes does not fit and fails here, so it is reported as unreadable
    // before its type is looked at. A shorter or equal one of another type gets as far as the type
    // check.
    if (RegQueryValueExW(current_.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
        ERROR_SUCCESS) {
        throw RegistryError(Quoted(L"Failed to get data for", name));
    }
    if (type != REG_DWORD) {
        throw RegistryError(Quoted(L"Invalid data type for", name));
    }
    return static_cast<int32_t>(data);
}

bool Registry::DeleteValue(const std::wstring& name) {
    lastError_ = RegDeleteValueW(current_.get(), name.c_str());
    return lastError_ == ERROR_SUCCESS;
}

bool Registry::DeleteKey(const std::wstring& name) {
    bool relative = name.empty() || name[0] != L'\\';
    std::wstring subKey = relative ? name : name.substr(1);
    HKEY parent = (relative && current_) ? current_.get() : root_;
    lastError_ = DeleteTree(parent, subKey);
    return lastError_ == ERROR_SUCCESS;
}

// Depth first, each key's subkeys from the highest index down, then the key itself. Every key is
// opened as a link when it is one, so a link planted anywhere in the tree is removed as a link and
// the tree it points to stays untouched.
LONG Registry::DeleteTree(HKEY parent, const std::wstring& name) {
    UniqueKey key;
    // The same access mask serves for listing, opening and deleting, so a mask narrowed through
    // SetAccess must still include those rights.
    LONG status = RegOpenKeyExW(parent, name.c_str(), REG_OPTION_OPEN_LINK, ViewAccess(access_), key.put());
    if (status != ERROR_SUCCESS) {
        return status;
    }
    DWORD subKeyCount = 0;
    DWORD maxSubKeyLength = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subKeyCount, &maxSubKeyLength, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<wchar_t> buffer(maxSubKeyLength + 1);
        // The test reads the index before lowering it, so a count of 3 visits 2, 1, 0 and a count
        // of 0 visits nothing. Deleting from the top leaves the lower indexes where they were;
        // going upwards would skip keys.
        for (DWORD index = subKeyCount; index-- > 0;) {
            // Set anew for each call, because the call replaces it with the length of the name it
            // found.
            DWORD length = maxSubKeyLength + 1;
            if (RegEnumKeyExW(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                // The result is not kept: a subkey that stays makes the delete of its parent below
                // fail, and that error is the one passed up.
                DeleteTree(key.get(), std::wstring(buffer.data(), length));
            }
        }
    }
    return DeleteOpenKey(key.get());
}

std::optional<RegistryValue> Registry::ReadValue(const std::wstring& name) const {
    RegistryValue value;
    DWORD size = 0;
    // With no buffer the call only reports type and size, which fixes the first buffer's length.
    if (RegQueryValueExW(current_.get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The value may grow between two queries; ask again with the size it reports then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // At least one byte, even for an empty value: a null buffer would turn the query into a
        // mere question for the size. The resize after success brings such a value back to 0
        // bytes.
        value.data.resize(std::max<DWORD>(size, 1));
        size = static_cast<DWORD>(value.data.size());
        LONG status = RegQueryValueExW(current_.get(), name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
        // Only ERROR_MORE_DATA is worth another try, as it comes with the new size. Any other
        // error, such as the value having been deleted meanwhile, ends the loop.
        if (status != ERROR_MORE_DATA) {
            break;
        }
    }
    return std::nullopt;
}

LSTATUS SetValueBytes(HKEY key, const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
    // The system takes a NUL right after a text's bytes for one the caller "forgot"; a non-NUL
    // there keeps the value as given.
    std::vector<BYTE> bytes = data;
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (text && !bytes.empty()) {
        bytes.insert(bytes.end(), {0xFF, 0xFF});
    }
    // The size passed is that of the original data, so the added bytes are only looked at, never
    // stored: for a REG_SZ of 61 00 the buffer is 61 00 FF FF and the size is 2.
    return RegSetValueExW(key, name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                          static_cast<DWORD>(data.size()));
}

void Registry::WriteValue(const std::wstring& name, const RegistryValue& value) {
    if (SetValueBytes(current_.get(), name, value.type, value.data) != ERROR_SUCCESS) {
        throw RegistryError(Quoted(L"Failed to set data for", name));
    }
}

std::vector<std::wstring> Registry::ValueNames() const {
    std::vector<std::wstring> names;
    DWORD count = 0;
    DWORD maxLength = 0;
    if (RegQueryInfoKeyW(current_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxLength,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return names;
    }
    // The reported maximum leaves out the NUL, which the enumeration writes too, hence one more
    // character.
    std::vector<wchar_t> buffer(maxLength + 1);
    // The count is taken once beforehand. A value that vanishes or cannot be read during the loop
    // is left out instead of ending the list. The unnamed value appears as an empty name.
    for (DWORD index = 0; index < count; ++index) {
        DWORD length = maxLength + 1;
        if (RegEnumValueW(current_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS) {
            names.emplace_back(buffer.data(), length);
        }
    }
    return names;
}

std::vector<std::wstring> Registry::SubKeyNames() const {
    std::vector<std::wstring> names;
    DWORD count = 0;
    DWORD maxLength = 0;
    if (RegQueryInfoKeyW(current_.get(), nullptr, nullptr, nullptr, &count, &maxLength, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return names;
    }
    // Sized as in ValueNames. A subkey created meanwhile with a name longer than the buffer fails
    // to enumerate and is left out.
    std::vector<wchar_t> buffer(maxLength + 1);
    for (DWORD index = 0; index < count; ++index) {
        DWORD length = maxLength + 1;
        if (RegEnumKeyExW(current_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS) {
            names.emplace_back(buffer.data(), length);
        }
    }
    return names;
}
