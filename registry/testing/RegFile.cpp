#include "registry/testing/RegFile.h"

#include <cstdio>
#include <cwctype>
#include <stdexcept>

#include "base/Text.h"

namespace {

// The test exe may be a 32-bit process on 64-bit Windows; the program writes the 64-bit view.
constexpr REGSAM kView = KEY_WOW64_64KEY;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::wstring HiveName(HKEY hive) {
    return hive == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

std::wstring FullName(HKEY hive, const std::wstring& path) {
    return HiveName(hive) + L"\\" + path;
}

std::wstring Hex8(DWORD value) {
    wchar_t text[16];
    swprintf(text, 16, L"%08lx", static_cast<unsigned long>(value));
    return text;
}

std::wstring Quote(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            quoted += L'\\';
        }
        quoted += c;
    }
    return quoted + L"\"";
}

std::wstring DataText(const RegValueStatement& value) {
    if (value.absent) {
        return L"-";
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        memcpy(&number, value.data.data(), 4);
        return L"dword:" + Hex8(number);
    }
    if (value.type == REG_SZ && value.data.size() % 2 == 0 && value.data.size() >= 2 &&
        value.data[value.data.size() - 1] == 0 && value.data[value.data.size() - 2] == 0) {
        std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / 2 - 1);
        if (text.find(L'\0') == std::wstring::npos) {
            return Quote(text);
        }
    }
    std::wstring text = L"hex(" + std::to_wstring(value.type) + L"):";
    for (size_t i = 0; i < value.data.size(); ++i) {
        wchar_t byte[4];
        swprintf(byte, 4, L"%02x", value.data[i]);
        text += (i ? L"," : L"") + std::wstring(byte);
    }
    return text;
}

std::wstring ValueLine(const RegValueStatement& value) {
    return Quote(value.name) + L"=" + DataText(value);
}

bool SameValue(const RegValueStatement& a, const RegValueStatement& b) {
    if (a.absent || b.absent) {
        return a.absent == b.absent;
    }
    return a.type == b.type && a.data == b.data;
}

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::wstring ReadQuoted(const std::wstring& text, size_t& pos, int line) {
    std::wstring result;
    for (++pos; pos < text.size(); ++pos) {
        wchar_t c = text[pos];
        if (c == L'\\' && pos + 1 < text.size()) {
            result += text[++pos];
        } else if (c == L'"') {
            ++pos;
            return result;
        } else {
            result += c;
        }
    }
    Fail(line, "unterminated string");
}

RegKeyStatement ParseKeyLine(const std::wstring& text, int line) {
    if (text.back() != L']') {
        Fail(line, "a key line ends with ]");
    }
    RegKeyStatement key;
    key.line = line;
    std::wstring name = text.substr(1, text.size() - 2);
    if (!name.empty() && name[0] == L'-') {
        key.absent = true;
        name.erase(0, 1);
    }
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::wstring prefix = HiveName(hive) + L"\\";
        if (name.compare(0, prefix.size(), prefix) == 0) {
            key.hive = hive;
            key.path = name.substr(prefix.size());
        }
    }
    if (key.hive == nullptr || key.path.empty() || key.path.back() == L'\\') {
        Fail(line, "unknown hive or empty path in " + ToUtf8(name));
    }
    return key;
}

RegValueStatement ParseValueLine(const std::wstring& text, int line) {
    RegValueStatement value;
    size_t pos = 0;
    value.name = ReadQuoted(text, pos, line);
    if (pos >= text.size() || text[pos] != L'=') {
        Fail(line, "expected = after the value name");
    }
    std::wstring data = text.substr(pos + 1);
    if (data == L"-") {
        value.absent = true;
    } else if (data.rfind(L"dword:", 0) == 0 && data.size() == 14) {
        DWORD number = static_cast<DWORD>(std::stoul(data.substr(6), nullptr, 16));
        value.type = REG_DWORD;
        value.data.resize(4);
        memcpy(value.data.data(), &number, 4);
    } else if (!data.empty() && data[0] == L'"') {
        size_t textPos = 0;
        std::wstring content = ReadQuoted(data, textPos, line);
        if (textPos != data.size()) {
            Fail(line, "text after the closing quote");
        }
        value.type = REG_SZ;
        auto bytes = reinterpret_cast<const BYTE*>(content.c_str());
        value.data.assign(bytes, bytes + (content.size() + 1) * sizeof(wchar_t));
    } else {
        Fail(line, "unknown data " + ToUtf8(data));
    }
    return value;
}

struct KeyHandle {
    HKEY handle = nullptr;
    ~KeyHandle() {
        if (handle) {
            RegCloseKey(handle);
        }
    }
};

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

std::wstring ParentOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void DeleteTree(HKEY hive, const std::wstring& path) {
    std::wstring parent = ParentOf(path);
    std::wstring leaf = parent.empty() ? path : path.substr(parent.size() + 1);
    KeyHandle key;
    if (RegOpenKeyExW(hive, parent.c_str(), 0, KEY_ALL_ACCESS | kView, &key.handle) == ERROR_SUCCESS) {
        RegDeleteTreeW(key.handle, leaf.c_str());
    }
}

}  // namespace

std::wstring RegKeyStatement::FullName() const {
    return ::FullName(hive, path);
}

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

RegFile ParseRegFile(const std::string& utf8Text) {
    const std::wstring kRoutine = L"; routine: ";
    RegFile file;
    file.blocks.emplace_back();
    std::wstring text = FromUtf8(utf8Text);
    size_t start = 0;
    for (int line = 1; start <= text.size(); ++line) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring current = text.substr(start, end - start);
        start = end + 1;
        while (!current.empty() && std::iswspace(current.back())) {
            current.pop_back();
        }
        if (current.empty() || current == L"Windows Registry Editor Version 5.00") {
            continue;
        }
        if (current.rfind(kRoutine, 0) == 0) {
            file.blocks.push_back(RegBlock{current.substr(kRoutine.size()), {}});
        } else if (current[0] == L';') {
            continue;
        } else if (current[0] == L'[') {
            file.blocks.back().keys.push_back(ParseKeyLine(current, line));
        } else if (current[0] == L'"') {
            if (file.blocks.back().keys.empty() || file.blocks.back().keys.back().absent) {
                Fail(line, "a value needs a present key above it");
            }
            file.blocks.back().keys.back().values.push_back(ParseValueLine(current, line));
        } else {
            Fail(line, "unknown line");
        }
    }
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
        throw std::runtime_error(ToUtf8(name) + " " + error.what());
    }
}

void ImportBlock(const RegBlock& block) {
    for (const RegKeyStatement& statement : block.keys) {
        if (statement.absent) {
            DeleteTree(statement.hive, statement.path);
            continue;
        }
        KeyHandle key;
        if (RegCreateKeyExW(statement.hive, statement.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr,
                            &key.handle, nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot create " + ToUtf8(statement.FullName()));
        }
        for (const RegValueStatement& value : statement.values) {
            LONG status = value.absent ? RegDeleteValueW(key.handle, value.name.c_str())
                                       : RegSetValueExW(key.handle, value.name.c_str(), 0, value.type,
                                                        value.data.data(), static_cast<DWORD>(value.data.size()));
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
        KeyState& state = snapshot[Lower(FullName(ref.hive, ref.path))];
        KeyHandle key;
        if (RegOpenKeyExW(ref.hive, ref.path.c_str(), 0, KEY_READ | kView, &key.handle) != ERROR_SUCCESS) {
            continue;
        }
        state.exists = true;
        DWORD subkeyCount = 0, maxSubkeyLength = 0, valueCount = 0, maxValueNameLength = 0;
        RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, &subkeyCount, &maxSubkeyLength, nullptr, &valueCount,
                         &maxValueNameLength, nullptr, nullptr, nullptr);
        std::vector<wchar_t> name(std::max(maxSubkeyLength, maxValueNameLength) + 2);
        for (DWORD i = 0; i < subkeyCount; ++i) {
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

std::vector<std::wstring> UnexplainedChanges(const Snapshot& before, const Snapshot& after, const RegBlock& block) {
    std::set<std::wstring> explainedKeys;
    std::vector<std::wstring> deletedTrees;
    std::set<std::pair<std::wstring, std::wstring>> explainedValues;
    for (const RegKeyStatement& statement : block.keys) {
        std::wstring key = Lower(statement.FullName());
        explainedKeys.insert(key);
        if (statement.absent) {
            deletedTrees.push_back(key + L"\\");
        }
        for (const RegValueStatement& value : statement.values) {
            explainedValues.insert({key, Lower(value.name)});
        }
    }

    // Everything below a key the block deletes goes with it.
    auto inDeletedTree = [&](const std::wstring& key) {
        for (const std::wstring& tree : deletedTrees) {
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
                changes.push_back(key + L" " + Quote(b.absent ? a.name : b.name) + L": " + DataText(a) + L" became " +
                                  DataText(b));
            }
        }
        std::set<std::wstring> subkeys = was.subkeys;
        subkeys.insert(now.subkeys.begin(), now.subkeys.end());
        for (const std::wstring& subkey : subkeys) {
            bool had = was.subkeys.count(subkey) > 0;
            bool has = now.subkeys.count(subkey) > 0;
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

bool KeyExists(HKEY hive, const std::wstring& path) {
    KeyHandle key;
    return RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | kView, &key.handle) == ERROR_SUCCESS;
}

bool ValueExists(HKEY hive, const std::wstring& path, const std::wstring& name) {
    KeyHandle key;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | kView, &key.handle) != ERROR_SUCCESS) {
        return false;
    }
    return RegQueryValueExW(key.handle, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}
