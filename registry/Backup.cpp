#include "registry/Backup.h"

#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <tuple>

#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/Registry.h"

namespace {

const wchar_t* const kFolderLevels[] = {L"Velmora", L"Tolvane", L"Backups"};
constexpr wchar_t kUndoneMark[] = L" (undone)";
constexpr wchar_t kExtension[] = L".reg";
constexpr int kMaxSequence = 99;

std::wstring FullName(HKEY hive, const std::wstring& path) {
    return HiveName(hive) + L"\\" + path;
}

// Every ancestor of the path and the path itself, shortest first.
std::vector<std::wstring> PathAndAncestors(const std::wstring& path) {
    std::vector<std::wstring> paths;
    for (size_t slash = path.find(L'\\'); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
        paths.push_back(path.substr(0, slash));
    }
    paths.push_back(path);
    return paths;
}

// A registry object reading the key at path in the visits' view; false when it cannot be opened.
bool OpenForReading(Registry& registry, HKEY hive, const std::wstring& path) {
    registry.SetRootKey(hive);
    registry.SetAccess(KEY_READ);
    return registry.OpenKey(L"\\" + path, false);
}

class Recorder {
  public:
    void Visit(const KeyVisit& visit) {
        const HKEY hive = RootKeyOf(visit.hive);
        const std::wstring path = KeyPathOf(visit);
        Registry registry;
        registry.SetRootKey(hive);
        // The visit creates every missing key on its path: the first one missing goes on undo.
        for (const std::wstring& part : PathAndAncestors(path)) {
            if (!registry.KeyExists(part)) {
                Entry(hive, part, true);
                return;
            }
        }
        if (!OpenForReading(registry, hive, path)) {
            throw BackupError(L"Nothing was changed: the key " + FullName(hive, path) +
                              L" could not be read for the backup");
        }
        for (const KeyOperation& operation : visit.operations) {
            if (!OperationRuns(operation)) {
                continue;
            }
            if (operation.kind == OpKind::DeleteKey) {
                std::wstring subKey = path + L"\\" + operation.name;
                if (registry.KeyExists(subKey)) {
                    Entry(hive, subKey, true);
                    RecordTree(hive, subKey);
                }
                continue;
            }
            RegKeyStatement& entry = Entry(hive, path, false);
            bool known = std::any_of(entry.values.begin(), entry.values.end(), [&](const RegValueStatement& value) {
                return _wcsicmp(value.name.c_str(), operation.name) == 0;
            });
            if (!known) {
                entry.values.push_back(ValueOf(registry, operation.name));
            }
        }
    }

    std::vector<RegKeyStatement> Take() { return std::move(statements_); }

  private:
    static RegValueStatement ValueOf(const Registry& registry, const std::wstring& name) {
        RegValueStatement statement;
        statement.name = name;
        std::optional<RegistryValue> value = registry.ReadValue(name);
        statement.absent = !value;
        if (value) {
            statement.type = value->type;
            statement.data = std::move(value->data);
        }
        return statement;
    }

    // The statement for the key, made once; an existing key's values and a removal are separate.
    RegKeyStatement& Entry(HKEY hive, const std::wstring& path, bool absent) {
        std::wstring id = (absent ? L"-" : L"+") + LowerCase(FullName(hive, path));
        auto found = index_.find(id);
        if (found != index_.end()) {
            return statements_[found->second];
        }
        RegKeyStatement statement;
        statement.hive = hive;
        statement.path = path;
        statement.absent = absent;
        index_[id] = statements_.size();
        statements_.push_back(statement);
        return statements_.back();
    }

    // The key with all its values and everything below it, each key before its subkeys.
    void RecordTree(HKEY hive, const std::wstring& path) {
        Registry registry;
        if (!OpenForReading(registry, hive, path)) {
            throw BackupError(L"Nothing was changed: the key " + FullName(hive, path) +
                              L" could not be read for the backup");
        }
        RegKeyStatement& entry = Entry(hive, path, false);
        for (const std::wstring& name : registry.ValueNames()) {
            entry.values.push_back(ValueOf(registry, name));
        }
        for (const std::wstring& subKey : registry.SubKeyNames()) {
            RecordTree(hive, path + L"\\" + subKey);
        }
    }

    std::vector<RegKeyStatement> statements_;
    std::map<std::wstring, size_t> index_;
};

std::wstring TwoDigits(int number) {
    return {static_cast<wchar_t>(L'0' + number / 10 % 10), static_cast<wchar_t>(L'0' + number % 10)};
}

// "2026-12-13 10-42-07": sorts as the time does, and is allowed in a file name.
std::wstring FileStamp(const SYSTEMTIME& time) {
    return std::to_wstring(time.wYear) + L"-" + TwoDigits(time.wMonth) + L"-" + TwoDigits(time.wDay) + L" " +
           TwoDigits(time.wHour) + L"-" + TwoDigits(time.wMinute) + L"-" + TwoDigits(time.wSecond);
}

bool IsFileStamp(const std::wstring& text) {
    const std::wstring pattern = L"dddd-dd-dd dd-dd-dd";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? !std::iswdigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

std::optional<BackupFile> ParseBackupName(const std::wstring& folder, const std::wstring& fileName) {
    if (!EndsWith(fileName, kExtension)) {
        return std::nullopt;
    }
    BackupFile backup;
    backup.path = folder + L"\\" + fileName;
    std::wstring stem = fileName.substr(0, fileName.size() - std::size(kExtension) + 1);
    if (EndsWith(stem, kUndoneMark)) {
        backup.undone = true;
        stem.resize(stem.size() - std::size(kUndoneMark) + 1);
    }
    const size_t stampLength = 19;
    if (stem.size() < stampLength + 2 || !IsFileStamp(stem.substr(0, stampLength)) || stem[stampLength] != L' ') {
        return std::nullopt;
    }
    std::wstring stamp = stem.substr(0, stampLength);
    backup.time = stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    backup.action = stem.substr(stampLength + 1);
    // "Action (2)": the second backup of that second.
    size_t open = backup.action.rfind(L" (");
    if (open != std::wstring::npos && backup.action.back() == L')' && open + 3 < backup.action.size()) {
        std::wstring digits = backup.action.substr(open + 2, backup.action.size() - open - 3);
        if (std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return std::iswdigit(c) != 0; }) &&
            digits.size() <= 2) {
            backup.sequence = std::stoi(digits);
            backup.action.resize(open);
        }
    }
    return backup;
}

std::wstring BackupName(const std::wstring& stamp, const std::wstring& action, int sequence) {
    std::wstring name = stamp + L" " + action;
    if (sequence > 1) {
        name += L" (" + std::to_wstring(sequence) + L")";
    }
    return name + kExtension;
}

[[noreturn]] void FailWriting(const std::wstring& where, DWORD code) {
    throw BackupError(L"Nothing was changed: the backup could not be written to " + where + L". " +
                      SysErrorMessage(code));
}

// Creates the folder level by level; each level must be a folder.
void CreateFolder(const std::wstring& folder) {
    for (size_t slash = folder.find(L'\\', 3);; slash = folder.find(L'\\', slash + 1)) {
        std::wstring part = folder.substr(0, slash);
        if (!CreateDirectoryW(part.c_str(), nullptr)) {
            DWORD error = GetLastError();
            DWORD attributes = GetFileAttributesW(part.c_str());
            if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
                !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                FailWriting(folder, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
            }
        }
        if (slash == std::wstring::npos) {
            return;
        }
    }
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
    UniqueKernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        FailWriting(path, GetLastError());
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
        DWORD error = GetLastError();
        file.reset();
        DeleteFileW(path.c_str());
        FailWriting(path, error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
    }
}

std::string ReadAll(const std::wstring& path) {
    UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        throw RegistryFileError(L"The backup " + path + L" could not be read. " + SysErrorMessage(GetLastError()));
    }
    std::string bytes;
    char buffer[16384];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

// The places the visits change: the values they write or delete, the keys on their paths,
// which they may have created, and the subtrees they delete.
class Places {
  public:
    explicit Places(const VisitList& visits) {
        for (const KeyVisit* visit : visits) {
            const HKEY hive = RootKeyOf(visit->hive);
            const std::wstring path = KeyPathOf(*visit);
            for (const std::wstring& part : PathAndAncestors(path)) {
                onPaths_.insert(LowerCase(FullName(hive, part)));
            }
            for (const KeyOperation& operation : visit->operations) {
                if (operation.kind == OpKind::DeleteKey) {
                    deletedTrees_.push_back(LowerCase(FullName(hive, path + L"\\" + operation.name)));
                } else {
                    values_[LowerCase(FullName(hive, path))].insert(LowerCase(operation.name));
                }
            }
        }
    }

    bool InDeletedTree(const std::wstring& fullName) const {
        std::wstring name = LowerCase(fullName);
        return std::any_of(deletedTrees_.begin(), deletedTrees_.end(), [&](const std::wstring& tree) {
            return name == tree || name.compare(0, tree.size() + 1, tree + L"\\") == 0;
        });
    }
    bool OnPath(const std::wstring& fullName) const { return onPaths_.count(LowerCase(fullName)) > 0; }
    bool Writes(const std::wstring& fullName, const std::wstring& valueName) const {
        auto found = values_.find(LowerCase(fullName));
        return found != values_.end() && found->second.count(LowerCase(valueName)) > 0;
    }

    // Whether the key holds nothing but keys on the visits' paths and the values they write.
    bool HoldsOnlyTheirs(HKEY hive, const std::wstring& path) const {
        Registry registry;
        if (!OpenForReading(registry, hive, path)) {
            return false;
        }
        const std::wstring fullName = FullName(hive, path);
        for (const std::wstring& name : registry.ValueNames()) {
            if (!Writes(fullName, name)) {
                return false;
            }
        }
        for (const std::wstring& subKey : registry.SubKeyNames()) {
            std::wstring child = path + L"\\" + subKey;
            if (!InDeletedTree(FullName(hive, child)) &&
                (!OnPath(FullName(hive, child)) || !HoldsOnlyTheirs(hive, child))) {
                return false;
            }
        }
        return true;
    }

  private:
    std::set<std::wstring> onPaths_;
    std::vector<std::wstring> deletedTrees_;
    std::map<std::wstring, std::set<std::wstring>> values_;
};

std::wstring ValueLabel(const RegKeyStatement& key, const std::wstring& name) {
    return key.FullName() + L" " + (name.empty() ? std::wstring(L"@") : L"\"" + name + L"\"");
}

std::wstring ParentOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Removes the key with everything below it; true when it is gone.
bool RemoveKey(HKEY hive, const std::wstring& path) {
    Registry registry;
    registry.SetRootKey(hive);
    if (!registry.KeyExists(path)) {
        return true;
    }
    std::wstring parent = ParentOf(path);
    std::wstring leaf = parent.empty() ? path : path.substr(parent.size() + 1);
    if (parent.empty() || registry.OpenKey(L"\\" + parent, false)) {
        registry.DeleteKey(parent.empty() ? L"\\" + leaf : leaf);
    }
    return !registry.KeyExists(path);
}

void RestoreKey(const RegKeyStatement& key, const Places& places, std::vector<std::wstring>& failures) {
    const bool inDeletedTree = places.InDeletedTree(key.FullName());
    if (key.absent) {
        if (!inDeletedTree && !places.OnPath(key.FullName())) {
            failures.push_back(key.FullName() + L": not removed, Tolvane does not create this key");
            return;
        }
        Registry registry;
        registry.SetRootKey(key.hive);
        if (!registry.KeyExists(key.path)) {
            return;
        }
        if (!inDeletedTree && !places.HoldsOnlyTheirs(key.hive, key.path)) {
            failures.push_back(key.FullName() + L": not removed, it holds more than Tolvane wrote there");
            return;
        }
        if (!RemoveKey(key.hive, key.path)) {
            failures.push_back(key.FullName() + L": could not be removed");
        }
        return;
    }

    std::vector<const RegValueStatement*> values;
    for (const RegValueStatement& value : key.values) {
        if (inDeletedTree || places.Writes(key.FullName(), value.name)) {
            values.push_back(&value);
        } else {
            failures.push_back(ValueLabel(key, value.name) + L": not set back, Tolvane does not change this value");
        }
    }
    if (!inDeletedTree && !places.OnPath(key.FullName())) {
        if (key.values.empty()) {
            failures.push_back(key.FullName() + L": not made, Tolvane does not change this key");
        }
        return;
    }
    Registry registry;
    registry.SetRootKey(key.hive);
    if (!registry.OpenKey(L"\\" + key.path, true)) {
        failures.push_back(key.FullName() + L": could not be opened");
        return;
    }
    for (const RegValueStatement* value : values) {
        std::optional<RegistryValue> now = registry.ReadValue(value->name);
        if (value->absent) {
            if (now && !registry.DeleteValue(value->name)) {
                failures.push_back(ValueLabel(key, value->name) + L": could not be removed");
            }
            continue;
        }
        RegistryValue wanted{value->type, value->data};
        if (now == wanted) {
            continue;
        }
        try {
            registry.WriteValue(value->name, wanted);
        } catch (const RegistryError&) {
            failures.push_back(ValueLabel(key, value->name) + L": could not be set back");
        }
    }
}

}  // namespace

std::vector<RegKeyStatement> RecordBefore(const VisitList& visits) {
    Recorder recorder;
    for (const KeyVisit* visit : visits) {
        recorder.Visit(*visit);
    }
    return recorder.Take();
}

std::wstring BackupFolder() {
    wchar_t localAppData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, localAppData)) ||
        !localAppData[0]) {
        return L"";
    }
    std::wstring folder = localAppData;
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    for (const wchar_t* level : kFolderLevels) {
        folder += L"\\" + std::wstring(level);
    }
    return folder;
}

std::wstring WriteBackup(const std::wstring& action, const VisitList& visits) {
    std::vector<RegKeyStatement> statements = RecordBefore(visits);
    const std::wstring folder = BackupFolder();
    if (folder.empty()) {
        FailWriting(L"the local application data folder", ERROR_PATH_NOT_FOUND);
    }
    CreateFolder(folder);

    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring stamp = FileStamp(now);
    std::wstring shownTime = stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" +
                             stamp.substr(17, 2);
    std::string bytes = EncodeRegistryFile(FormatRegistryText(
        statements, {L"Tolvane's backup of what \"" + action + L"\" changed, taken on " + shownTime + L".",
                     L"Importing this file puts those values and keys back as they were before."}));

    // Written under a temporary name and renamed once complete, so that a backup is never half a file.
    wchar_t temporary[MAX_PATH] = {};
    if (!GetTempFileNameW(folder.c_str(), L"tlv", 0, temporary)) {
        FailWriting(folder, GetLastError());
    }
    WriteAll(temporary, bytes);
    int sequence = 1;
    for (const BackupFile& backup : ListBackups(folder)) {
        if (backup.time == shownTime) {
            sequence = std::max(sequence, backup.sequence + 1);
        }
    }
    for (; sequence <= kMaxSequence; ++sequence) {
        std::wstring path = folder + L"\\" + BackupName(stamp, action, sequence);
        if (MoveFileExW(temporary, path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return path;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            DeleteFileW(temporary);
            FailWriting(path, error);
        }
    }
    DeleteFileW(temporary);
    FailWriting(folder, ERROR_FILE_EXISTS);
}

std::vector<BackupFile> ListBackups(const std::wstring& folder) {
    std::vector<BackupFile> backups;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return backups;
    }
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        if (std::optional<BackupFile> backup = ParseBackupName(folder, found.cFileName)) {
            backups.push_back(*backup);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
        return std::tie(a.time, a.sequence) > std::tie(b.time, b.sequence);
    });
    return backups;
}

std::optional<BackupFile> NewestBackupToUndo(const std::wstring& folder) {
    for (const BackupFile& backup : ListBackups(folder)) {
        if (!backup.undone) {
            return backup;
        }
    }
    return std::nullopt;
}

std::vector<std::wstring> RestoreBackup(const std::wstring& path, const VisitList& places) {
    const std::string bytes = ReadAll(path);
    RegDocument document;
    try {
        document = ParseRegistryText(DecodeRegistryFile(bytes));
    } catch (const RegistryFileError& error) {
        throw RegistryFileError(L"The backup " + path + L" cannot be read: " + error.Message());
    }
    const Places allowed(places);
    std::vector<std::wstring> failures;
    for (const RegKeyStatement& key : document.keys) {
        RestoreKey(key, allowed, failures);
    }
    return failures;
}

bool MarkUndone(const BackupFile& backup) {
    if (backup.undone) {
        return true;
    }
    std::wstring path = backup.path.substr(0, backup.path.size() - std::size(kExtension) + 1) + kUndoneMark +
                        kExtension;
    return MoveFileExW(backup.path.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}
