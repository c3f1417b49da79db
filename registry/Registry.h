#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/AppError.h"
#include "base/UniqueHandle.h"

// A failed registry read or write.
class RegistryError : public AppError {
  public:
    using AppError::AppError;
};

// A value as the registry holds it: its type and its bytes.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const RegistryValue&) const = default;
};

// Stores exactly these bytes as the key's value. For a text without its NUL the system would
// store one character more when a NUL happens to follow the bytes in memory; this never lets it.
LSTATUS SetValueBytes(HKEY key, const std::wstring& name, DWORD type, const std::vector<BYTE>& data);

// One registry visit: a root key, an access mask and at most one open key, closed on every path.
// Under WOW64 every key is addressed in the 64-bit view, which is the one 64-bit Windows reads.
class Registry {
  public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Selects HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; closes any open key.
    void SetRootKey(HKEY root);
    // Opens (creating when allowed) a path relative to the root, e.g. L"Software\\X\\"; false on any failure.
    bool OpenKey(const std::wstring& path, bool canCreate);
    // Whether a path relative to the root exists, also when it cannot be opened.
    bool KeyExists(const std::wstring& path) const;
    // Whether the current key has the subkey, a link counted as itself (a dangling one too), also
    // when it cannot be opened; a link's target, as stored, goes to linkTarget.
    bool SubKeyExists(const std::wstring& name, std::optional<std::wstring>& linkTarget) const;
    // Closes the current key, without a flush.
    void CloseKey();
    // REG_DWORD, 4 bytes; throws RegistryError "Failed to set data for '<name>'".
    void WriteInteger(const std::wstring& name, int32_t value);
    // REG_SZ with its terminating NUL; an empty name is the default value. Throws like WriteInteger.
    void WriteString(const std::wstring& name, const std::wstring& text);
    // Throws "Failed to get data for '<name>'" or "Invalid data type for '<name>'".
    int32_t ReadInteger(const std::wstring& name);
    // Deletes a value of the current key; reports whether it did.
    bool DeleteValue(const std::wstring& name);
    // Deletes a subkey of the current key with everything below it; reports the last delete.
    // Registry links in the tree are deleted as links: their targets stay untouched.
    bool DeleteKey(const std::wstring& name);
    // The system's error code of the last OpenKey, DeleteValue or DeleteKey (ERROR_SUCCESS when it worked).
    LONG LastError() const { return lastError_; }

    // The current key's value as stored, any type; nothing when it does not exist or cannot be read.
    std::optional<RegistryValue> ReadValue(const std::wstring& name) const;
    // Stores the bytes with the type as given; throws "Failed to set data for '<name>'".
    void WriteValue(const std::wstring& name, const RegistryValue& value);
    // The names of the current key's values and subkeys; empty when they cannot be listed.
    std::vector<std::wstring> ValueNames() const;
    std::vector<std::wstring> SubKeyNames() const;

    HKEY RootKey() const { return root_; }
    HKEY CurrentKey() const { return current_.get(); }
    REGSAM Access() const { return access_; }
    // The access mask later opens ask for (full access unless changed).
    void SetAccess(REGSAM access) { access_ = access; }

    // True when this 32-bit process runs on 64-bit Windows.
    static bool RunningUnderWow64();

  private:
    REGSAM ViewAccess(REGSAM access) const;
    LONG DeleteTree(HKEY parent, const std::wstring& name);

    HKEY root_ = HKEY_CURRENT_USER;
    REGSAM access_ = KEY_ALL_ACCESS;
    UniqueKey current_;
    LONG lastError_ = ERROR_SUCCESS;
};
