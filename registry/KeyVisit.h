#pragma once

// The registry changes as data: a key visit is a hive, a key and the operations run on it. The
// fixes, the vaccine and the backup taken before them all read the same tables.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/ActionFailure.h"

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
    bool skippedWhileUacOn = false;  // a machine-wide change a UAC-filtered token may not make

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
    bool uacOn = false;  // what is marked skippedWhileUacOn does not run while set
};
void SetRepairOptions(const RepairOptions& options);
const RepairOptions& CurrentRepairOptions();

// The one UAC decision, for an operation and for a whole routine of the catalogue alike: whether
// a thing marked so runs now. Read again each time, as the run goes.
bool PassesUacGate(bool skippedWhileUacOn);

// The visit's key relative to its hive, without the trailing backslash.
std::wstring KeyPathOf(const KeyVisit& visit);

// A key as regedit and every list of the program show it: the hive's name, a backslash and the
// path relative to the hive without a trailing one ("HKEY_CURRENT_USER\Software\...\Explorer").
std::wstring KeyDisplayPath(const std::wstring& hiveName, const std::wstring& path);
// The same for a key of a hive of the tables, the per-user ones on the user's hive given.
std::wstring KeyDisplayPath(Hive hive, const std::wstring& path, const UserHive& user = UserHive{});
std::wstring KeyDisplayPath(const KeyVisit& visit, const UserHive& user = UserHive{});

class Registry;

// Called with each visit's registry object after its hive is selected and before its key is
// opened. Lets tests watch the visits or open a key read-only; empty in the program.
using FixVisitHook = std::function<void(Registry& registry, const std::wstring& keyPath)>;
void SetFixVisitHook(FixVisitHook hook);

// The keys and values the visits run since the last call could not change, each once, in the
// order met; empties the list. A visit that finds nothing to change, a deletion that finds nothing
// and what the UAC gate skips are no failures, whatever the key's rights.
std::vector<ActionFailure> TakeFixFailures();

// One registry object: select the hive, read the key as the check does and stop there when
// nothing differs from what the visit leaves; otherwise open the key creating what is missing,
// run the operations the UAC gate lets through in order, close. A key that cannot be opened skips
// the visit and is noted for TakeFixFailures; a failed write throws RegistryError.
void RunVisit(const KeyVisit& visit);
// The same with the per-user visits on the user's hive given.
void RunVisit(const KeyVisit& visit, const UserHive& user);
