#pragma once

// The registry changes as data: a key visit is a hive, a key and the operations run on it. The
// fixes, the vaccine and the backup taken before them all read the same tables.

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

enum class Hive { HKCU, HKLM };

inline HKEY RootKeyOf(Hive hive) {
    return hive == Hive::HKLM ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The hive the per-user visits go to: HKEY_CURRENT_USER, or a profile's hive opened under
// HKEY_USERS, with the name its items carry ("HKEY_USERS\S-1-5-21-...", also when the hive
// is loaded from its file under another name for the run).
struct UserHive {
    HKEY root = HKEY_CURRENT_USER;
    std::wstring name = L"HKEY_CURRENT_USER";
};

inline HKEY RootKeyOf(Hive hive, const UserHive& user) {
    return hive == Hive::HKLM ? HKEY_LOCAL_MACHINE : user.root;
}

inline std::wstring HiveNameOf(Hive hive, const UserHive& user) {
    return hive == Hive::HKLM ? std::wstring(L"HKEY_LOCAL_MACHINE") : user.name;
}

enum class OpKind { WriteInteger, WriteString, DeleteValue, DeleteKey };

struct KeyOperation {
    OpKind kind;
    const wchar_t* name;  // a value's name, or a subkey's for DeleteKey; L"" is the unnamed value
    int32_t number = 0;
    const wchar_t* text = nullptr;
    bool skippedWhileUacOn = false;

    static KeyOperation WriteInteger(const wchar_t* name, int32_t value) { return {OpKind::WriteInteger, name, value}; }
    static KeyOperation WriteString(const wchar_t* name, const wchar_t* text) {
        return {OpKind::WriteString, name, 0, text};
    }
    static KeyOperation DeleteValue(const wchar_t* name) { return {OpKind::DeleteValue, name}; }
    static KeyOperation DeleteKey(const wchar_t* name) { return {OpKind::DeleteKey, name}; }
};

struct KeyVisit {
    Hive hive;
    const wchar_t* key;  // relative to the hive, with its trailing backslash, case as given
    std::vector<KeyOperation> operations;
};

// What the repairs must know of the machine: the program's start-up takes it from the
// environment probe and hands it down before anything runs.
struct RepairOptions {
    bool uacOn = false;  // machine-wide changes are skipped while set
};
void SetRepairOptions(const RepairOptions& options);
const RepairOptions& CurrentRepairOptions();

// The visit's key relative to its hive, without the trailing backslash.
inline std::wstring KeyPathOf(const KeyVisit& visit) {
    std::wstring path = visit.key;
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// Whether the operation runs now: a gated one only while uacOn is off. Read again for every
// operation, as the visit runs.
bool OperationRuns(const KeyOperation& operation);

// One registry object: select the hive, read the key as the check does and stop there when
// nothing differs from what the visit leaves; otherwise open the key creating what is missing,
// run the operations in order, close. A key that cannot be opened skips the visit; a failed
// write throws RegistryError.
void RunVisit(const KeyVisit& visit);
// The same with the per-user visits on the user's hive given.
void RunVisit(const KeyVisit& visit, const UserHive& user);
