#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/AppError.h"
#include "base/UniqueHandle.h"

// A failed registry read or write.
class RegistryError : public AppError {
  public:
    using AppError::AppError;
};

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
