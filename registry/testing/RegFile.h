#pragma once

// The registry tests' fixtures: registry files (registry/RegistryFile.h) whose statements are
// grouped into blocks by comment lines, read and checked with the registry API.
//
//   ; routine: FixSomething            starts the block of statements named FixSomething
//   ; anything else                    a comment
//
// Importing a block makes its statements true; a block's statements also say what must hold.

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "registry/RegistryFile.h"

struct RegBlock {
    std::wstring title;  // empty before the first "; routine:" line
    std::vector<RegKeyStatement> keys;
};

struct RegFile {
    std::vector<RegBlock> blocks;

    const RegBlock* Find(const std::wstring& title) const;
    // Every statement of every block, in file order.
    RegBlock All() const;
};

// Throws RegistryFileError naming the line on anything outside the format.
RegFile ParseRegFile(const std::string& fileBytes);
// Reads testdata\<name> beside the running test exe.
RegFile LoadTestData(const std::wstring& name);

// Makes every statement of the block true, in order.
void ImportBlock(const RegBlock& block);

// The statements of the block that do not hold now, one line each in the file's own form.
std::vector<std::wstring> Violations(const RegBlock& block);

// One level of a key as the registry API lists it: its values and the names of its subkeys.
struct KeyState {
    bool exists = false;
    std::map<std::wstring, RegValueStatement> values;  // by lower-cased name
    std::set<std::wstring> subkeys;                    // lower-cased
};

struct KeyRef {
    HKEY hive = nullptr;
    std::wstring path;
};

using Snapshot = std::map<std::wstring, KeyState>;  // by lower-cased full name

// The keys the files speak of and their parents, each once.
std::vector<KeyRef> KeysOf(const std::vector<const RegFile*>& files);
Snapshot TakeSnapshot(const std::vector<KeyRef>& keys);
// Each key and every key below it.
Snapshot TakeTreeSnapshot(const std::vector<KeyRef>& roots);
// Every difference between two snapshots; a key one of them does not hold counts as missing.
std::vector<std::wstring> SnapshotDifferences(const Snapshot& before, const Snapshot& after);

// Changes between two snapshots that no statement of the block accounts for: a value, a key or a
// subkey that appeared, vanished or changed although the block says nothing about it.
std::vector<std::wstring> UnexplainedChanges(const Snapshot& before, const Snapshot& after, const RegBlock& block);

// One line per entry, for test messages.
std::wstring JoinLines(const std::vector<std::wstring>& lines);

// A value's data as the registry stores it: any bytes, or a string with its terminating NUL.
inline std::vector<BYTE> Bytes(const void* data, size_t size) {
    auto first = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(first, first + size);
}

inline std::vector<BYTE> Text(const std::wstring& text) {
    return Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Wine's own reg.exe with the arguments, started by its full path; its exit code.
DWORD RunReg(const std::wstring& arguments);

// The names of the files (not folders) in a folder, sorted.
std::vector<std::wstring> FileNamesIn(const std::wstring& folder);

// Raw reads, independent of the registry object under test.
bool KeyExists(HKEY hive, const std::wstring& path);
bool ValueExists(HKEY hive, const std::wstring& path, const std::wstring& name);
