/*
 * Splits parsed registry text into blocks of statements, applies a block to the live registry, and
 * reports where registry and statements disagree. ParseRegFile supplies the blocks; ImportBlock
 * writes them, Violations reads them back, and KeysOf turns them into the key list for
 * TakeSnapshot. Two snapshots then go to UnexplainedChanges, together with the block that should
 * account for what differs. Snapshot entries are looked up by lower-cased full name, so both sides
 * must build names the same way. The last functions are small registry, process and folder helpers
 * that stand alone.
 */
#include "registry/testing/RegFile.h"

#include <algorithm>

#include <cstdio>
#include <cwctype>
#include <stdexcept>

#include "base/Text.h"

namespace {

// The test exe may be a 32-bit process on 64-bit Windows; the program writes the 64-bit view.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Registry names ignore case, so folding them gives one spelling for map and set lookups.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// Must spell a key as RegKeyStatement::FullName does, because UnexplainedChanges looks up names
// from one among names from the other.
std::wstring FullName(HKEY hive, const std::wstring& path) {
    return HiveName(hive) + L"\\" + path;
}

std::wstring DataText(const RegValueStatement& value) {
    return FormatValueData(value, 0);
}

std::wstring ValueLine(const RegValueStatement& value) {
    return FormatValueLine(value);
}

// Two absent values are equal whatever their type and data hold. Otherwise type and raw bytes must
// both match, so a string with its terminating NUL differs from the same string without it. Names
// are not compared.
bool SameValue(const RegValueStatement& a, const RegValueStatement& b) {
    if (a.absent || b.absent) {
        return a.absent == b.absent;
    }
    return a.type == b.type && a.data == b.data;
}

// Closes the key at the end of the scope; after a failed open the handle is still null and nothing
// is closed. Keep it a local and don't copy it, since each destructor closes its handle.
struct KeyHandle {
    HKEY handle = nullptr;
    ~KeyHandle() {
        if (handle) {
            RegCloseKey(handle);
        }
    }
};

// Asks for the size first, then for the data. Any failure of the first query counts as absent.
// Success does not clear the absent flag, so callers pass a fresh value.
bool ReadValue(HKEY key, const std::wstring& name, RegValueStatement& value) {
    value.name = name;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        value.absent = true;
        return false;
    }
    value.data.resize(size);
    RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
    return true;
}

// "Software\A\B" gives "Software\A"; a path of one level, such as "Software", gives empty text.
std::wstring ParentOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Deletes through the parent because RegDeleteTreeW takes no view flag: the parent's handle
// carries the 64-bit view. With an empty parent the open yields the hive itself. No status is
// reported, so a key that is already gone is no error.
void DeleteTree(HKEY hive, const std::wstring& path) {
    std::wstring parent = ParentOf(path);
    std::wstring leaf = parent.empty() ? path : path.substr(parent.size() + 1);
    KeyHandle key;
    if (RegOpenKeyExW(hive, parent.c_str(), 0, KEY_ALL_ACCESS | kView, &key.handle) == ERROR_SUCCESS) {
        RegDeleteTreeW(key.handle, leaf.c_str());
    }
}

}  // namespace

// Titles match exactly, case included, and the first of two equal titles wins. The pointer goes
// into blocks and is good only until that vector changes.
const RegBlock* RegFile::Find(const std::wstring& title) const {
    for (const RegBlock& block : blocks) {
        if (block.title == title) {
            return &block;
        }
    }
    return nullptr;
}

RegBlock RegFile::All() const {
    RegBlock all;
    for (const RegBlock& block : blocks) {
        all.keys.insert(all.keys.end(), block.keys.begin(), block.keys.end());
    }
    return all;
}

RegFile ParseRegFile(const std::string& fileBytes) {
    const std::wstring kRoutine = L" routine: ";
    RegDocument document = ParseRegistryText(DecodeRegistryFile(fileBytes));
    RegFile file;
    // The untitled block comes first so that back() is valid for keys above any title.
    file.blocks.emplace_back();
    size_t comment = 0;
    for (const RegKeyStatement& key : document.keys) {
        for (; comment < document.comments.size() && document.comments[comment].line < key.line; ++comment) {
            const std::wstring& text = document.comments[comment].text;
            // Searching backwards from position 0 can match only at the start, so the prefix
            // further along in a comment opens no block.
            if (text.rfind(kRoutine, 0) == 0) {
                file.blocks.push_back(RegBlock{text.substr(kRoutine.size()), {}});
            }
        }
        file.blocks.back().keys.push_back(key);
    }
    // A file without keys ends up with no blocks at all.
    if (file.blocks.front().keys.empty()) {
        file.blocks.erase(file.blocks.begin());
    }
    return file;
}

RegFile LoadTestData(const std::wstring& name) {
    wchar_t exe[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, length);
    path = path.substr(0, path.rfind(L'\\')) + L"\\testdata\\" + name;
    // Binary mode hands the parser the bytes unchanged, line ends included.
    FILE* stream = _wfopen(path.c_str(), L"rb");
    if (stream == nullptr) {
        throw std::runtime_error("cannot open " + ToUtf8(path));
    }
    std::string content;
    char buffer[4096];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        content.append(buffer, read);
    }
    fclose(stream);
    try {
        return ParseRegFile(content);
    } catch (const std::runtime_error& error) {
        // Puts the file name before the parser's message; what callers catch is a plain
        // std::runtime_error.
        throw std::runtime_error(ToUtf8(name) + " " + error.what());
    }
}

// Order matters: a deletion followed by a statement for the same key leaves that key with only the
// values listed afterwards. The first failure throws, and the statements before it stay applied.
void ImportBlock(const RegBlock& block) {
    for (const RegKeyStatement& statement : block.keys) {
        if (statement.absent) {
            DeleteTree(statement.hive, statement.path);
            continue;
        }
        KeyHandle key;
        // Opens the key if it exists, keeping its other values, and otherwise creates it with any
        // missing parents.
        if (RegCreateKeyExW(statement.hive, statement.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr,
                            &key.handle, nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot create " + ToUtf8(statement.FullName()));
        }
        for (const RegValueStatement& value : statement.values) {
            LONG status = value.absent ? RegDeleteValueW(key.handle, value.name.c_str())
                                       : RegSetValueExW(key.handle, value.name.c_str(), 0, value.type,
                                                        value.data.data(), static_cast<DWORD>(value.data.size()));
            // Deleting a value that isn't there already makes the statement true.
            if (status != ERROR_SUCCESS && !(value.absent && status == ERROR_FILE_NOT_FOUND)) {
                throw std::runtime_error("cannot import " + ToUtf8(statement.FullName() + L" " + ValueLine(value)));
            }
        }
    }
}

std::vector<std::wstring> Violations(const RegBlock& block) {
    std::vector<std::wstring> violations;
    for (const RegKeyStatement& statement : block.keys) {
        std::wstring where = L"line " + std::to_wstring(statement.line) + L" [" + (statement.absent ? L"-" : L"") +
                             statement.FullName() + L"]";
        bool exists = KeyExists(statement.hive, statement.path);
        if (statement.absent || !exists) {
            // Equal flags mean a violation here: both true is a key that should be gone but
            // exists, both false is a wanted key that is missing. Either way there are no values
            // to compare.
            if (statement.absent == exists) {
                violations.push_back(where + (exists ? L": the key exists" : L": the key is missing"));
            }
            continue;
        }
        KeyHandle key;
        RegOpenKeyExW(statement.hive, statement.path.c_str(), 0, KEY_READ | kView, &key.handle);
        for (const RegValueStatement& expected : statement.values) {
            RegValueStatement found;
            ReadValue(key.handle, expected.name, found);
            if (!SameValue(expected, found)) {
                violations.push_back(where + L" " + ValueLine(expected) + L" but found " + DataText(found));
            }
        }
    }
    return violations;
}

// Parents are included because a key's creation or deletion also shows in its parent's subkey
// list. Only the direct parent is added, and an empty path, the hive itself, is left out. Of
// spellings that differ in case, the first is kept.
std::vector<KeyRef> KeysOf(const std::vector<const RegFile*>& files) {
    std::vector<KeyRef> keys;
    std::set<std::wstring> seen;
    auto add = [&](HKEY hive, const std::wstring& path) {
        if (!path.empty() && seen.insert(Lower(FullName(hive, path))).second) {
            keys.push_back({hive, path});
        }
    };
    for (const RegFile* file : files) {
        for (const RegBlock& block : file->blocks) {
            for (const RegKeyStatement& statement : block.keys) {
                add(statement.hive, statement.path);
                add(statement.hive, ParentOf(statement.path));
            }
        }
    }
    return keys;
}

Snapshot TakeSnapshot(const std::vector<KeyRef>& keys) {
    Snapshot snapshot;
    for (const KeyRef& ref : keys) {
        // The entry is made before the open, so a key that can't be opened is recorded as not
        // existing. UnexplainedChanges skips keys without an entry and would miss a deletion
        // otherwise.
        KeyState& state = snapshot[Lower(FullName(ref.hive, ref.path))];
        KeyHandle key;
        if (RegOpenKeyExW(ref.hive, ref.path.c_str(), 0, KEY_READ | kView, &key.handle) != ERROR_SUCCESS) {
            continue;
        }
        state.exists = true;
        DWORD subkeyCount = 0, maxSubkeyLength = 0, valueCount = 0, maxValueNameLength = 0;
        RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, &subkeyCount, &maxSubkeyLength, nullptr, &valueCount,
                         &maxValueNameLength, nullptr, nullptr, nullptr);
        // The reported lengths leave out the terminating NUL. One buffer serves both loops:
        // longest names of 5 and 12 characters give 14 slots.
        std::vector<wchar_t> name(std::max(maxSubkeyLength, maxValueNameLength) + 2);
        for (DWORD i = 0; i < subkeyCount; ++i) {
            // Each call overwrites length with the length of the name it returned, so it is set to
            // the full buffer size every time.
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumKeyExW(key.handle, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                state.subkeys.insert(Lower(std::wstring(name.data(), length)));
            }
        }
        for (DWORD i = 0; i < valueCount; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            if (RegEnumValueW(key.handle, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS) {
                RegValueStatement value;
                ReadValue(key.handle, std::wstring(name.data(), length), value);
                state.values[Lower(value.name)] = value;
            }
        }
    }
    return snapshot;
}

namespace {

// Lists a key before its subkeys, and even when it can't be opened, so a missing root still gets a
// snapshot entry.
void AddTree(HKEY hive, const std::wstring& path, std::vector<KeyRef>& keys) {
    keys.push_back({hive, path});
    KeyHandle key;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | kView, &key.handle) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::wstring> subkeys;
    // A key name has at most 255 characters, which leaves room for the NUL.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key.handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name, length);
    }
    for (const std::wstring& subkey : subkeys) {
        AddTree(hive, path + L"\\" + subkey, keys);
    }
}

}  // namespace

Snapshot TakeTreeSnapshot(const std::vector<KeyRef>& roots) {
    std::vector<KeyRef> keys;
    for (const KeyRef& root : roots) {
        AddTree(root.hive, root.path, keys);
    }
    return TakeSnapshot(keys);
}

// UnexplainedChanges compares only keys found in both snapshots, so each copy is first filled up
// with the other's keys. The empty block explains nothing, so every difference is reported. A new
// key can show up twice, as itself and as a subkey of its parent.
std::vector<std::wstring> SnapshotDifferences(const Snapshot& before, const Snapshot& after) {
    Snapshot left = before;
    Snapshot right = after;
    for (const auto& entry : before) {
        // Indexing alone inserts a default KeyState, whose exists is false, where the key is
        // missing.
        right[entry.first];
    }
    for (const auto& entry : after) {
        left[entry.first];
    }
    return UnexplainedChanges(left, right, RegBlock{});
}

// A statement accounts for a change by naming the key or value; whether the result is the right
// one is for Violations to tell.
std::vector<std::wstring> UnexplainedChanges(const Snapshot& before, const Snapshot& after, const RegBlock& block) {
    std::set<std::wstring> explainedKeys;
    std::vector<std::wstring> deletedTrees;
    std::set<std::pair<std::wstring, std::wstring>> explainedValues;
    for (const RegKeyStatement& statement : block.keys) {
        std::wstring key = Lower(statement.FullName());
        explainedKeys.insert(key);
        if (statement.absent) {
            // The final backslash keeps siblings apart: "a\b\" is a prefix of "a\b\c\" but not of
            // "a\bc\".
            deletedTrees.push_back(key + L"\\");
        }
        for (const RegValueStatement& value : statement.values) {
            explainedValues.insert({key, Lower(value.name)});
        }
    }

    // Everything below a key the block deletes goes with it.
    auto inDeletedTree = [&](const std::wstring& key) {
        for (const std::wstring& tree : deletedTrees) {
            // With the backslash added, the deleted key itself matches too, not just the keys
            // below it.
            if ((key + L"\\").compare(0, tree.size(), tree) == 0) {
                return true;
            }
        }
        return false;
    };

    std::vector<std::wstring> changes;
    for (const auto& [key, was] : before) {
        auto found = after.find(key);
        if (found == after.end() || inDeletedTree(key)) {
            continue;
        }
        const KeyState& now = found->second;
        if (was.exists != now.exists && !explainedKeys.count(key)) {
            changes.push_back(key + (now.exists ? L": key appeared" : L": key vanished"));
        }
        // The union of names from both sides catches values that appeared as well as those that
        // vanished.
        std::set<std::wstring> names;
        for (const auto& entry : was.values)
            names.insert(entry.first);
        for (const auto& entry : now.values)
            names.insert(entry.first);
        for (const std::wstring& name : names) {
            auto wasValue = was.values.find(name);
            auto nowValue = now.values.find(name);
            RegValueStatement absent;
            absent.absent = true;
            const RegValueStatement& a = wasValue == was.values.end() ? absent : wasValue->second;
            const RegValueStatement& b = nowValue == now.values.end() ? absent : nowValue->second;
            if (!SameValue(a, b) && !explainedValues.count({key, name})) {
                // The name comes from a side that has the value, since the absent one carries
                // none.
                changes.push_back(key + L" " + QuoteRegText(b.absent ? a.name : b.name) + L": " + DataText(a) +
                                  L" became " + DataText(b));
            }
        }
        std::set<std::wstring> subkeys = was.subkeys;
        subkeys.insert(now.subkeys.begin(), now.subkeys.end());
        for (const std::wstring& subkey : subkeys) {
            bool had = was.subkeys.count(subkey) > 0;
            bool has = now.subkeys.count(subkey) > 0;
            // Only a statement for the subkey itself counts. If a block names a\b\c and a\b is
            // created on the way, a\b is still reported.
            if (had != has && !explainedKeys.count(key + L"\\" + subkey)) {
                changes.push_back(key + L"\\" + subkey + (has ? L": subkey appeared" : L": subkey vanished"));
            }
        }
    }
    return changes;
}

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
    std::wstring joined;
    for (const std::wstring& line : lines) {
        joined += line + L"\n";
    }
    return joined;
}

// Any failed open gives false, denied access included.
bool KeyExists(HKEY hive, const std::wstring& path) {
    KeyHandle key;
    return RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | kView, &key.handle) == ERROR_SUCCESS;
}

bool ValueExists(HKEY hive, const std::wstring& path, const std::wstring& name) {
    KeyHandle key;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | kView, &key.handle) != ERROR_SUCCESS) {
        return false;
    }
    // With no buffers passed, the query tests only for presence; an empty name asks for the key's
    // default value.
    return RegQueryValueExW(key.handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

DWORD RunReg(const std::wstring& arguments) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring exe = std::wstring(system) + L"\\reg.exe";
    // The quotes keep a path with blanks together as the first argument. Callers quote their own
    // arguments.
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        return 0xFFFFFFFF;
    }
    // Waits at most a minute; if the process is still running then, the code returned is
    // STILL_ACTIVE, 259.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// A missing folder gives an empty list. The directory test also drops the "." and ".." entries.
std::vector<std::wstring> FileNamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order of a file search depends on the file system; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}
