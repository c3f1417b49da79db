/*
 * Saves the registry values and keys that a set of visits is about to change in a checksummed
 * registry file, and later finds, checks and replays such files. Recorder turns visits into Record
 * entries holding names only. PreparePlace then readies a folder, and WriteToFolder streams the
 * records through BackupStream, reading each value's data at that moment, so a backup must be
 * finished before the visits are applied. For the way back, OpenedBackup gathers facts about the
 * file and its folder, checks and parses the text, and RestoreKey puts back only what Places
 * allows. File names carry time, action, sequence number and undone mark, so the code that builds
 * them and ParseBackupName must change together.
 */
#include "registry/Backup.h"

#include <aclapi.h>
#include <shlobj.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/Registry.h"

namespace {

// Each entry is one nested folder below the base. PreparePlace creates and secures them one at a
// time, parent first.
const wchar_t* const kFolderLevels[] = {L"Velmora", L"Tolvane", L"Backups"};
constexpr wchar_t kSecondPlaceLevel[] = L"Velmora Tolvane Backups";
// Stands between the sequence number and the extension. MarkUndone adds it and ParseBackupName
// strips it before it looks for the number.
constexpr wchar_t kUndoneMark[] = L" (undone)";
constexpr wchar_t kExtension[] = L".reg";
// Two digits are the limit because ParseBackupName takes a longer number in brackets as part of
// the action's name.
constexpr int kMaxSequence = 99;
constexpr wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";
// CheckedText compares this text exactly and expects eight hex digits after it, so files written
// with one wording fail the check under another.
constexpr wchar_t kEndLinePrefix[] = L"; End of the backup. CRC-32 of the lines above: ";
constexpr wchar_t kLineEnd[] = L"\r\n";
constexpr wchar_t kNotBackedUp[] = L"not backed up: ";
// A threshold for flushing, not a cap: a single long piece goes into the buffer whole before the
// size is looked at.
constexpr size_t kWriteChunk = 1 << 16;

// A root to read or change keys under and the name its keys carry in a backup: HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, or a profile's hive opened under another name but named "HKEY_USERS\<SID>".
struct NamedRoot {
    // Stays null in a NotRecorded record, and WriteRecords uses that to skip building a key name.
    HKEY root = nullptr;
    std::wstring name;
};

// Keeps handle and name together: the registry is reached through the handle, while the file's
// text and the lookups go by the name.
NamedRoot RootOf(Hive hive, const UserHive& user) {
    return {RootKeyOf(hive, user), HiveNameOf(hive, user)};
}

std::wstring FullName(const NamedRoot& root, const std::wstring& path) {
    return KeyDisplayPath(root.name, path);
}

// Every ancestor of the path and the path itself, shortest first.
std::vector<std::wstring> PathAndAncestors(const std::wstring& path) {
    std::vector<std::wstring> paths;
    // "A\B\C" gives "A" and "A\B" here and the full path after the loop; a path without a
    // backslash gives only itself.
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

// A name as the reader sees it: quoted, or in hex UTF-16 units when the format cannot hold it.
std::wstring ShownName(const std::wstring& name) {
    if (IsRepresentableName(name)) {
        return L"\"" + name + L"\"";
    }
    // A name of the three units 'a', null, 'b' is shown as: named in hex 0061 0000 0062.
    std::wstring hex = L"named in hex";
    // A space, four hex digits and the terminator take six characters, so eight are enough for a
    // 16-bit unit.
    wchar_t unit[8];
    for (wchar_t c : name) {
        swprintf(unit, 8, L" %04x", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex;
}

// An empty name is the key's default value, which registry files write as @.
std::wstring ValueItem(const std::wstring& keyName, const std::wstring& name) {
    return keyName + L" " + (name.empty() ? std::wstring(L"@") : ShownName(name));
}

// A comment holds one line.
std::wstring OneLine(std::wstring text) {
    // A line break inside a name or a system message would end the comment, and an import would
    // read the rest as registry data.
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\0') {
            c = L' ';
        }
    }
    return text;
}

// Without the 64-bit flag, a 32-bit process on 64-bit Windows would be redirected to the 32-bit
// copy of some keys and back up the wrong values.
REGSAM ReadAccess() {
    return KEY_READ | (Registry::RunningUnderWow64() ? KEY_WOW64_64KEY : 0);
}

// Opens a key to read it; asLink opens a registry link itself rather than its target.
LONG OpenToRead(HKEY hive, const std::wstring& path, bool asLink, UniqueKey& key) {
    return RegOpenKeyExW(hive, path.c_str(), asLink ? REG_OPTION_OPEN_LINK : 0, ReadAccess(), key.put());
}

// The target of a key opened as a link; nothing for a plain key.
std::optional<std::wstring> LinkTarget(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    // The first query asks only for type and size. A key without this value, or with one of
    // another type, is a plain key.
    if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_LINK) {
        return std::nullopt;
    }
    // A link target is stored without a terminating null, so its length comes from the byte count:
    // 40 bytes make 20 characters.
    std::vector<BYTE> bytes(size + sizeof(wchar_t));
    if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
        // An empty target still says "this is a link", so RecordTree does not descend into it even
        // though the target could not be read.
        return std::wstring();
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
}

// The names of the key's values or subkeys; the error when they cannot all be listed.
LONG ListNames(HKEY key, bool values, std::vector<std::wstring>& names) {
    DWORD count = 0;
    DWORD maxLength = 0;
    // Both calls ask for a count and the longest name, but values and subkeys have their own
    // parameters for these, hence the two forms.
    LONG status = values ? RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                            &maxLength, nullptr, nullptr, nullptr)
                         : RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &maxLength, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // The longest name is reported without its terminator, and the enumeration calls need room for
    // it.
    std::vector<wchar_t> buffer(maxLength + 2);
    for (DWORD index = 0; index < count; ++index) {
        // Set anew for each name, because the call replaces the buffer's size with the length of
        // the name it found.
        DWORD length = static_cast<DWORD>(buffer.size());
        status = values ? RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                        : RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Names removed since the count was taken just end the list early; that is not an error.
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            // The names gathered so far stay in the list, so a caller can record part of a key and
            // note the failure.
            return status;
        }
        names.emplace_back(buffer.data(), length);
    }
    return ERROR_SUCCESS;
}

// What the backup records, in the order it writes it: a key to remove, a key with the names of
// its values (read only as the file is written), or a line saying what could not be recorded.
struct Record {
    // RemovedKey becomes a "[-key]" line and Key a "[key]" section. For a deleted subtree the
    // removal comes first, so that an import clears the key before it is rebuilt.
    enum Kind { RemovedKey, Key, NotRecorded } kind = Key;
    NamedRoot hive;
    std::wstring path;
    bool asLink = false;  // in a deleted subtree: opened as a link, never through one
    // May include names that do not exist yet; these are written as absent, so that undoing
    // deletes what the visit creates.
    std::vector<std::wstring> values;
    std::wstring item;    // NotRecorded
    std::wstring reason;  // NotRecorded
};

// Collects records in the order of the visits. Several visits to one key share a single Key
// record, found through index_, so the file has one section for it.
class Recorder {
  public:
    void Visit(const KeyVisit& visit, const UserHive& user) {
        const NamedRoot hive = RootOf(visit.hive, user);
        const std::wstring path = KeyPathOf(visit);
        Registry registry;
        registry.SetRootKey(hive.root);
        // The visit creates every missing key on its path: the first one missing goes on undo.
        for (const std::wstring& part : PathAndAncestors(path)) {
            // If only "A" exists and the visit goes to "A\B\C", the record removes "A\B", which
            // takes C along. Nothing below a missing key has an old value, so the visit needs no
            // more records.
            if (!registry.KeyExists(part)) {
                Entry(hive, part, Record::RemovedKey);
                return;
            }
        }
        if (!OpenForReading(registry, hive.root, path)) {
            // A key that exists but cannot be read is noted in the backup instead of making the
            // whole backup fail.
            NotRecorded(FullName(hive, path), SysErrorMessage(static_cast<unsigned long>(registry.LastError())));
            return;
        }
        for (const KeyOperation& operation : visit.operations) {
            if (!PassesUacGate(operation.skippedWhileUacOn)) {
                continue;
            }
            if (operation.kind == OpKind::DeleteKey) {
                std::wstring subKey = path + L"\\" + operation.name;
                // Deleting a subkey that is not there changes nothing, so it leaves no record.
                if (registry.KeyExists(subKey)) {
                    RecordTree(hive, subKey, true);
                }
                continue;
            }
            // The reference holds only until the next record is added, since the vector may then
            // move its elements; it is used up within this round of the loop.
            Record& entry = Entry(hive, path, Record::Key);
            // Registry names ignore case, so operations on "Path" and "PATH" must end up as one
            // value line.
            bool known = std::any_of(entry.values.begin(), entry.values.end(), [&](const std::wstring& name) {
                return _wcsicmp(name.c_str(), operation.name) == 0;
            });
            if (!known) {
                entry.values.push_back(operation.name);
            }
        }
    }

    // Empties the recorder while index_ still holds the old positions, so no Visit may follow.
    std::vector<Record> Take() { return std::move(records_); }

  private:
    // The record for the key, made once; an existing key's values and a removal are separate.
    Record& Entry(const NamedRoot& hive, const std::wstring& path, Record::Kind kind, bool asLink = false) {
        // The sign keeps the two kinds apart: a key in a deleted subtree has both a "-" entry for
        // its removal and a "+" entry for its values. Lower case makes different spellings of one
        // key meet.
        std::wstring id = (kind == Record::RemovedKey ? L"-" : L"+") + LowerCase(FullName(hive, path));
        auto found = index_.find(id);
        if (found != index_.end()) {
            // A record found here keeps its place in the list and the asLink it was first made
            // with; the arguments of this call do not alter it.
            return records_[found->second];
        }
        Record record;
        record.kind = kind;
        record.hive = hive;
        record.path = path;
        record.asLink = asLink;
        // The position is taken before the push, when the size equals the index the new record
        // will get.
        index_[id] = records_.size();
        records_.push_back(std::move(record));
        return records_.back();
    }

    // Goes past index_, so two problems with one item give two notes. The record's root stays
    // null.
    void NotRecorded(const std::wstring& item, const std::wstring& reason) {
        Record record;
        record.kind = Record::NotRecorded;
        record.item = item;
        record.reason = reason;
        records_.push_back(std::move(record));
    }

    // The key with all its values and everything below it, each key before its subkeys; a link
    // is noted, never followed, so a loop of links ends at once.
    void RecordTree(const NamedRoot& hive, const std::wstring& path, bool top) {
        UniqueKey key;
        LONG status = OpenToRead(hive.root, path, true, key);
        // This check and the link check come before the removal record: a tree that could not be
        // read must not be removed by an import that has nothing to put in its place.
        if (status != ERROR_SUCCESS) {
            NotRecorded(FullName(hive, path), SysErrorMessage(static_cast<unsigned long>(status)));
            return;
        }
        if (std::optional<std::wstring> target = LinkTarget(key.get())) {
            NotRecorded(FullName(hive, path), L"a registry link to " + *target + L", which a backup cannot hold");
            return;
        }
        // Only the top needs a removal, since removing it takes everything below along. On import
        // this also clears whatever was put there after the backup.
        if (top) {
            Entry(hive, path, Record::RemovedKey);
        }
        std::vector<std::wstring> values;
        status = ListNames(key.get(), true, values);
        Record& entry = Entry(hive, path, Record::Key, true);
        // The full list replaces any names that an earlier visit noted for this key. It is stored
        // before NotRecorded runs, because adding a record may leave the reference dangling.
        entry.values = std::move(values);
        if (status != ERROR_SUCCESS) {
            // The names listed before the error are kept, and the note tells the reader that the
            // section may be incomplete.
            NotRecorded(FullName(hive, path) + L" (its values)", SysErrorMessage(static_cast<unsigned long>(status)));
        }
        std::vector<std::wstring> subKeys;
        status = ListNames(key.get(), false, subKeys);
        // Closed before the recursion, so that a deep tree does not hold one open handle for each
        // level.
        key.reset();
        if (status != ERROR_SUCCESS) {
            NotRecorded(FullName(hive, path) + L" (its subkeys)", SysErrorMessage(static_cast<unsigned long>(status)));
        }
        for (const std::wstring& subKey : subKeys) {
            // One note stands for the whole branch: the keys below carry this name in their own
            // paths and could not be written either.
            if (!IsRepresentableName(subKey)) {
                NotRecorded(FullName(hive, path) + L"\\" + ShownName(subKey),
                            L"a key name that a registry file cannot hold");
                continue;
            }
            RecordTree(hive, path + L"\\" + subKey, false);
        }
    }

    std::vector<Record> records_;
    // Maps an entry's id to a position in records_; positions stay right when the vector grows,
    // where pointers would not.
    std::map<std::wstring, size_t> index_;
};

// A failure to write the backup file, with the system's code.
struct WriteFailure {
    // Thrown by BackupStream and turned into PlaceRefused by WriteToFolder, so that a full disk in
    // one place leads to a try in the next.
    DWORD code;
};

// The file written as it is made, in pieces: memory stays bounded by the largest value. The
// CRC-32 covers everything after the byte-order mark up to the end line.
class BackupStream {
  public:
    // The byte-order mark is written directly, past the buffer, and so stays out of the CRC.
    // CheckedText likewise starts at the third byte. The stream does not close the handle.
    explicit BackupStream(HANDLE file) : file_(file) { WriteBytes("\xFF\xFE", 2); }

    void Put(std::wstring_view text) {
        // Low byte first, as UTF-16LE wants: 'A' (0x0041) becomes the bytes 41 00.
        for (wchar_t c : text) {
            buffer_ += static_cast<char>(c & 0xFF);
            buffer_ += static_cast<char>((c >> 8) & 0xFF);
        }
        if (buffer_.size() >= kWriteChunk) {
            Flush();
        }
    }
    void Line(std::wstring_view text) {
        Put(text);
        Put(kLineEnd);
    }

    // Must be the last call, since a file without the end line does not pass CheckedText. The
    // first flush brings the CRC up to date; the end line is then written directly, because a sum
    // cannot cover itself.
    void End() {
        Flush();
        wchar_t sum[16];
        swprintf(sum, 16, L"%08lx", static_cast<unsigned long>(crc_));
        Put(std::wstring(kEndLinePrefix) + sum + kLineEnd);
        WriteBytes(buffer_.data(), buffer_.size());
        buffer_.clear();
        // Asks for the data to reach the disk before the caller renames the file to its final
        // name.
        if (!FlushFileBuffers(file_)) {
            throw WriteFailure{GetLastError()};
        }
    }

  private:
    void Flush() {
        // Feeding the previous sum back in makes the pieces add up to the CRC of one pass,
        // wherever the flushes happen to fall.
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(buffer_.size()));
        WriteBytes(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void WriteBytes(const char* bytes, size_t size) {
        DWORD written = 0;
        // A short write counts as a failure too. The call may then have set no error, so a write
        // fault is put in place of a code that would read as success.
        if (!WriteFile(file_, bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
            DWORD error = GetLastError();
            throw WriteFailure{error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_WRITE_FAULT) : error};
        }
    }

    HANDLE file_;
    std::string buffer_;
    uLong crc_ = crc32(0, nullptr, 0);
};

// Reads one value as stored; the error when it cannot be read (ERROR_FILE_NOT_FOUND: none).
LONG ReadValue(HKEY key, const std::wstring& name, RegValueStatement& value) {
    DWORD size = 0;
    // With no buffer this asks only for type and size, and also tells whether the value exists.
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    // The value may grow between two queries; ask again with the size it reports then.
    for (int attempt = 0; status == ERROR_SUCCESS && attempt < 4; ++attempt) {
        // At least one byte, so that an empty value still gets a real buffer; with a null pointer
        // the call would only report the size. The next resize brings an empty value back to zero
        // bytes.
        value.data.resize(std::max<DWORD>(size, 1));
        size = static_cast<DWORD>(value.data.size());
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return status;
        }
        // The size now holds what the grown value needs, so the loop goes round again with it.
        if (status == ERROR_MORE_DATA) {
            status = ERROR_SUCCESS;
        }
    }
    // A value that outgrew the buffer in all four tries is reported as ERROR_MORE_DATA instead of
    // being saved cut off.
    return status == ERROR_SUCCESS ? ERROR_MORE_DATA : status;
}

// Writes the records; what cannot be written in regedit's form is a comment and goes on the list.
void WriteRecords(BackupStream& out, const std::vector<Record>& records, std::vector<ActionFailure>& notBackedUp) {
    // Puts the same reason into the file and into the caller's list, so that the person who sees
    // the result and the reader of the file learn the same.
    auto notRecorded = [&](const std::wstring& item, const std::wstring& reason) {
        out.Line(L"; " + OneLine(kNotBackedUp + item + L": " + reason));
        notBackedUp.push_back({item, kNotBackedUp + reason});
    };
    for (const Record& record : records) {
        const std::wstring keyName = record.hive.root ? FullName(record.hive, record.path) : std::wstring();
        if (record.kind == Record::NotRecorded) {
            notRecorded(record.item, record.reason);
            out.Put(kLineEnd);
            continue;
        }
        if (record.kind == Record::RemovedKey) {
            // On import this syntax deletes the key with everything below it.
            out.Line(L"[-" + keyName + L"]");
            out.Put(kLineEnd);
            continue;
        }
        UniqueKey key;
        // Recorder kept only names, so the key is opened again here. One that has vanished or been
        // locked since then becomes a note.
        LONG status = OpenToRead(record.hive.root, record.path, record.asLink, key);
        if (status != ERROR_SUCCESS) {
            notRecorded(keyName, SysErrorMessage(static_cast<unsigned long>(status)));
            out.Put(kLineEnd);
            continue;
        }
        // Written even when no values follow, because the bare section is what makes an import
        // create an empty key.
        out.Line(L"[" + keyName + L"]");
        for (const std::wstring& name : record.values) {
            if (!IsRepresentableName(name)) {
                notRecorded(ValueItem(keyName, name), L"a value name that a registry file cannot hold");
                continue;
            }
            RegValueStatement value;
            value.name = name;
            status = ReadValue(key.get(), name, value);
            // Not a failure: the value does not exist before the visit, and the absent mark makes
            // a restore delete it.
            if (status == ERROR_FILE_NOT_FOUND) {
                value.absent = true;
            } else if (status != ERROR_SUCCESS) {
                notRecorded(ValueItem(keyName, name), SysErrorMessage(static_cast<unsigned long>(status)));
                continue;
            }
            // The pieces go straight into the stream, so a large value is not first built up as
            // one long line.
            FormatValueLineTo(value, [&](std::wstring_view piece) { out.Put(piece); });
        }
        out.Put(kLineEnd);
    }
}

// 7 gives "07" and 42 gives "42"; anything above the tens is dropped.
std::wstring TwoDigits(int number) {
    return {static_cast<wchar_t>(L'0' + number / 10 % 10), static_cast<wchar_t>(L'0' + number % 10)};
}

// "2026-12-13 10-42-07": sorts as the time does, and is allowed in a file name.
std::wstring FileStamp(const SYSTEMTIME& time) {
    return std::to_wstring(time.wYear) + L"-" + TwoDigits(time.wMonth) + L"-" + TwoDigits(time.wDay) + L" " +
           TwoDigits(time.wHour) + L"-" + TwoDigits(time.wMinute) + L"-" + TwoDigits(time.wSecond);
}

// Only '0' to '9': the C runtime counts other characters ("²") as digits too.
bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

bool IsFileStamp(const std::wstring& text) {
    // A 'd' stands for a digit and other characters for themselves. Only the shape is checked, so
    // "2026-99-99 99-99-99" passes.
    const std::wstring pattern = L"dddd-dd-dd dd-dd-dd";
    if (text.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? !IsAsciiDigit(text[i]) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    // Ignores case, as Windows file names do, so ".REG" counts as the extension too.
    return text.size() >= end.size() && _wcsicmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

}  // namespace

// Takes "2026-12-13 10-42-07 Tidy (2) (undone).reg" apart into the time "2026-12-13 10:42:07", the
// action "Tidy", sequence 2 and the undone flag. Names of another shape give nothing, which is how
// ListBackups passes over foreign files.
std::optional<BackupFile> ParseBackupName(const std::wstring& folder, const std::wstring& fileName) {
    if (!EndsWith(fileName, kExtension)) {
        return std::nullopt;
    }
    BackupFile backup;
    backup.path = folder + L"\\" + fileName;
    backup.folder = folder;
    // The array's size counts its terminating null, so one is added back: for ".reg" the size is 5
    // and 4 characters are cut.
    std::wstring stem = fileName.substr(0, fileName.size() - std::size(kExtension) + 1);
    if (EndsWith(stem, kUndoneMark)) {
        backup.undone = true;
        stem.resize(stem.size() - std::size(kUndoneMark) + 1);
    }
    const size_t stampLength = 19;
    // The stamp must be followed by a space and at least one character of action, which makes 21
    // characters the shortest stem; the later look at the action's last character relies on it.
    if (stem.size() < stampLength + 2 || !IsFileStamp(stem.substr(0, stampLength)) || stem[stampLength] != L' ') {
        return std::nullopt;
    }
    std::wstring stamp = stem.substr(0, stampLength);
    // The first 11 characters are the date and its space; hours, minutes and seconds start at 11,
    // 14 and 17. The result still sorts as text in order of time.
    backup.time = stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    backup.action = stem.substr(stampLength + 1);
    // "Action (2)": the second backup of that second; one or two ASCII digits.
    size_t open = backup.action.rfind(L" (");
    // The length check demands something between the brackets. In "A (2)" open is 1 and 4 is less
    // than the size 5, leaving the one character "2"; in "A ()" 4 is not less than 4, so it stays
    // part of the action.
    if (open != std::wstring::npos && backup.action.back() == L')' && open + 3 < backup.action.size()) {
        std::wstring digits = backup.action.substr(open + 2, backup.action.size() - open - 3);
        if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), IsAsciiDigit)) {
            int sequence = 0;
            for (wchar_t c : digits) {
                sequence = sequence * 10 + (c - L'0');
            }
            backup.sequence = sequence;
            backup.action.resize(open);
        }
    }
    return backup;
}

// The first backup of a second has no number, and later ones get " (2)" and up. The action goes in
// as it is, so it must hold only characters that a file name allows.
std::wstring BackupFileName(const SYSTEMTIME& time, const std::wstring& action, int sequence) {
    std::wstring name = FileStamp(time) + L" " + action;
    if (sequence > 1) {
        name += L" (" + std::to_wstring(sequence) + L")";
    }
    return name + kExtension;
}

namespace {

std::wstring WhyNot(const std::wstring& where, DWORD code) {
    return L"the backup could not be written to " + where + L". " + SysErrorMessage(code);
}

// A place that cannot take the backup; the next one is tried.
struct PlaceRefused {
    // Thrown by WriteToFolder and caught in WriteBackupOfHives, which keeps the reason in case no
    // place works out.
    std::wstring reason;
};

// --- Security of the machine-wide folders --------------------------------------------------

struct SidDeleter {
    void operator()(PSID sid) const { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidDeleter>;

// The count says how many of the two numbers belong to the SID: one for SYSTEM (S-1-5-18), two for
// Administrators (S-1-5-32-544). A failure gives null, which Sids::Ok reports.
UniqueSid NtSid(DWORD first, DWORD second = 0, int count = 1) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&nt, static_cast<BYTE>(count), first, second, 0, 0, 0, 0, 0, 0, &sid)) {
        return nullptr;
    }
    return UniqueSid(sid);
}

struct Sids {
    UniqueSid system = NtSid(SECURITY_LOCAL_SYSTEM_RID);
    UniqueSid admins = NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2);
    UniqueSid users = NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2);

    // The functions that compare and measure SIDs need real ones, so a null among the three has to
    // be caught here first.
    bool Ok() const { return system && admins && users; }
    bool IsTrusted(PSID sid) const { return sid && (EqualSid(sid, system.get()) || EqualSid(sid, admins.get())); }
};

// Any one of these lets its holder alter, replace or take over the object. On a folder the two
// data bits mean adding files and subfolders, so one mask serves both. The generic bits can stand
// unmapped in inherit-only entries.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

// Whether the DACL lets anyone but SYSTEM and Administrators change the object; inherit-only
// entries count only for a folder, whose new files get them.
bool OthersMayChange(PACL dacl, const Sids& sids, bool folder) {
    // No DACL at all means full access for everyone, unlike an empty DACL, which grants nothing
    // and comes out false at the end.
    if (!dacl) {
        return true;
    }
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER* header = nullptr;
        // An entry that cannot be read counts against the object.
        if (!GetAce(dacl, index, reinterpret_cast<void**>(&header))) {
            return true;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        if (!folder && (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The SID is stored inside the entry and starts at this field, so the field's address is
        // the SID itself.
        if ((ace->Mask & kChangingRights) && !sids.IsTrusted(&ace->SidStart)) {
            return true;
        }
    }
    return false;
}

// Owner Administrators, SYSTEM and Administrators full control, Users read, nothing inherited.
class FolderSecurity {
  public:
    // The descriptor points at the Administrators SID and at acl_, and attributes_ points at the
    // descriptor. So sids must outlive this object, and the object must stay where it was built;
    // callers emplace it into an optional.
    explicit FolderSecurity(const Sids& sids) : sids_(sids) {
        const DWORD sidBytes =
            GetLengthSid(sids.system.get()) + GetLengthSid(sids.admins.get()) + GetLengthSid(sids.users.get());
        // The entry structure already counts the first four bytes of its SID, so adding the full
        // SID lengths gives slightly more room than needed.
        acl_.resize(sizeof(ACL) + 3 * sizeof(ACCESS_ALLOWED_ACE) + sidBytes);
        PACL acl = Acl();
        const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        // The chain stops at the first call that fails, which leaves that call's error for
        // PreparePlace to report. The protected flag at its end keeps the parent folder's entries
        // from being inherited.
        ok_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.system.get()) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.admins.get()) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                    sids.users.get()) &&
              InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorOwner(&descriptor_, sids.admins.get(), FALSE) &&
              SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
              SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
    }

    bool Ok() const { return ok_; }
    PACL Acl() { return reinterpret_cast<PACL>(acl_.data()); }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }
    const Sids& sids() const { return sids_; }

  private:
    const Sids& sids_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ok_ = false;
};

// The owner and DACL of an open file or folder; false when they cannot be read.
bool ReadSecurity(HANDLE handle, const Sids& sids, bool folder, bool& trustedOwner, bool& othersMayChange,
                  bool* protectedDacl = nullptr) {
    // Owner and DACL point into the descriptor, which is freed on return, so both are judged here
    // and only the answers leave the function.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    UniqueLocalMemory<void> descriptor;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS) {
        return false;
    }
    trustedOwner = sids.IsTrusted(owner);
    othersMayChange = OthersMayChange(dacl, sids, folder);
    // Asked for only by SecureLevel: a folder whose DACL still inherits could become writable
    // through a change to its parent.
    if (protectedDacl) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        *protectedDacl =
            GetSecurityDescriptorControl(descriptor.get(), &control, &revision) && (control & SE_DACL_PROTECTED);
    }
    return true;
}

// Lets this process take the ownership of what it has no right to open otherwise.
void EnableTakeOwnership() {
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) {
        // Failures stay silent; the caller's next attempt to open the folder fails then and gives
        // the reason.
        return;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &privileges.Privileges[0].Luid)) {
        // Reports success even when the account does not hold the privilege, so its result would
        // prove nothing. Once enabled, the privilege stays on for the process.
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
}

// Backup semantics are needed to get a handle on a folder at all. A reparse point is opened
// itself, so that owner and DACL are not set on the place it leads to.
UniqueFileHandle OpenFolder(const std::wstring& path, DWORD access) {
    HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return UniqueFileHandle(handle);
}

// A path that does not exist counts as no reparse point; creating it or refusing it is left to the
// caller.
bool IsReparsePoint(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The base folder and every folder above it up to the root: none may be a reparse point.
std::optional<std::wstring> ReparsePointAbove(const std::wstring& base) {
    // The search starts behind the drive root: "C:\A\B" checks "C:\A" and then, with no backslash
    // left, the whole path. The base must therefore begin with a drive such as "C:\".
    for (size_t slash = base.find(L'\\', 3);; slash = base.find(L'\\', slash + 1)) {
        std::wstring part = base.substr(0, slash);
        if (IsReparsePoint(part)) {
            return part;
        }
        if (slash == std::wstring::npos) {
            return std::nullopt;
        }
    }
}

// Gives one level the owner and DACL; Reset when it had to change them.
FolderState SecureLevel(const std::wstring& path, FolderSecurity& security, std::wstring& reason) {
    // Asks at once for all the rights needed to read and replace the security, and settles for
    // less in steps below.
    UniqueFileHandle folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    if (!folder && GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder that another user made may shut out even the administrators: take it first.
        EnableTakeOwnership();
        // Taking ownership needs only this right. An owner may read and replace the DACL whatever
        // it says, which is why the wider open is tried again afterwards.
        UniqueFileHandle taken = OpenFolder(path, WRITE_OWNER);
        if (taken) {
            SetSecurityInfo(taken.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, security.sids().admins.get(),
                            nullptr, nullptr, nullptr);
        }
        folder = OpenFolder(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER);
    }
    if (!folder) {
        // Reading is enough when the folder already has the right security. If it does not,
        // setting it fails below and the level is refused.
        folder = OpenFolder(path, READ_CONTROL);
    }
    if (!folder) {
        reason = WhyNot(path, GetLastError());
        return FolderState::Refused;
    }
    // Looks at the open handle, not the path, so a folder swapped since PreparePlace checked it by
    // name is still noticed.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.get(), &information)) {
        reason = WhyNot(path, GetLastError());
        return FolderState::Refused;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = L"the backup could not be written to " + path + L": it is a link to another place.";
        return FolderState::Refused;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = WhyNot(path, ERROR_DIRECTORY);
        return FolderState::Refused;
    }
    bool trustedOwner = false;
    bool othersMayChange = true;
    bool protectedDacl = false;
    // Secure needs all of it: owner SYSTEM or Administrators, no changing rights for others and a
    // protected DACL. A failed read counts as not secure.
    if (ReadSecurity(folder.get(), security.sids(), true, trustedOwner, othersMayChange, &protectedDacl) &&
        trustedOwner && !othersMayChange && protectedDacl) {
        return FolderState::Secure;
    }
    DWORD status =
        SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        security.sids().admins.get(), nullptr, security.Acl(), nullptr);
    if (status != ERROR_SUCCESS) {
        reason = WhyNot(path, status);
        return FolderState::Refused;
    }
    // Kept apart from Secure because others may have been able to put files here until now.
    // OpenedBackup and FolderFoundSecure accept only Secure.
    return FolderState::Reset;
}

// Makes the place's missing levels; a per-user place as the user's own folders, a machine-wide
// one secured level by level.
FolderState PreparePlace(const BackupPlace& place, bool create, std::wstring& reason) {
    if (place.base.empty()) {
        reason = L"Windows names no folder for it";
        return FolderState::Refused;
    }
    // The base and the folders above it are only checked, not secured; ownership and DACL are set
    // from the first level below the base.
    if (std::optional<std::wstring> link = ReparsePointAbove(place.base)) {
        reason =
            L"the backup could not be written to " + place.Folder() + L": " + *link + L" is a link to another place.";
        return FolderState::Refused;
    }
    const bool machine = place.scope == BackupScope::MachineWide;
    Sids sids;
    std::optional<FolderSecurity> security;
    if (machine) {
        // The SIDs are checked first, because building the security measures their lengths.
        if (!sids.Ok() || !security.emplace(sids).Ok()) {
            reason = WhyNot(place.Folder(), GetLastError());
            return FolderState::Refused;
        }
    }
    FolderState state = FolderState::Secure;
    std::wstring path = place.base;
    for (const std::wstring& level : place.levels) {
        path += L"\\" + level;
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // The flag governs missing levels only: with create false, an existing machine-wide
            // level still gets its owner and DACL corrected.
            if (!create) {
                reason = WhyNot(path, GetLastError());
                return FolderState::Refused;
            }
            // The folder gets its DACL as it is made, so there is no moment when others could
            // write into it. If another process made it first that is accepted, and the checks
            // below judge what is there.
            if (!CreateDirectoryW(path.c_str(), machine ? security->Attributes() : nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                reason = WhyNot(path, GetLastError());
                return FolderState::Refused;
            }
            attributes = GetFileAttributesW(path.c_str());
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            reason = L"the backup could not be written to " + path + L": it is a link to another place.";
            return FolderState::Refused;
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            reason = WhyNot(path, ERROR_DIRECTORY);
            return FolderState::Refused;
        }
        if (machine) {
            // Going from the top down matters: once a level is closed to others, they can no
            // longer exchange the folder below it that is checked next.
            FolderState levelState = SecureLevel(path, *security, reason);
            if (levelState == FolderState::Refused) {
                return levelState;
            }
            // One corrected level marks the whole place as Reset, and the loop goes on so that the
            // remaining levels are secured as well.
            if (levelState == FolderState::Reset) {
                state = FolderState::Reset;
            }
        }
    }
    return state;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // An empty path is treated as a failure even when the call reports success. The empty result
    // makes PreparePlace refuse the place.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) || !path[0]) {
        return L"";
    }
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    // Stops at three characters, since "C:\" without its backslash would mean the current folder
    // on that drive.
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // When the buffer is too small the call returns the size it needs, so a length above MAX_PATH
    // means that the path was not filled in.
    return length == 0 || length > MAX_PATH ? std::wstring() : WithoutTrailingBackslash(path);
}

std::wstring SystemTempFolder() {
    wchar_t windows[MAX_PATH] = {};
    // Names the shared Windows folder even on a terminal server, where the plain call can return a
    // folder private to the user.
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return L"";
    }
    return WithoutTrailingBackslash(windows) + L"\\Temp";
}

// Writes the records under a temporary name in the folder and renames the file once complete,
// so that a backup is never half a file.
std::wstring WriteToFolder(const std::wstring& folder, const std::wstring& action, const std::vector<Record>& records,
                           bool machine, std::vector<ActionFailure>& notBackedUp,
                           const std::vector<std::wstring>& notes = {}) {
    Sids sids;
    std::optional<FolderSecurity> security;
    if (machine) {
        security.emplace(sids);
    }
    SYSTEMTIME now;
    // Read once, so that the time inside the file, its name and the search for others of the same
    // second agree.
    GetLocalTime(&now);
    const std::wstring stamp = FileStamp(now);
    // Has the form of BackupFile::time, which lets the search for the sequence number compare the
    // two as text.
    const std::wstring shownTime =
        stamp.substr(0, 11) + stamp.substr(11, 2) + L":" + stamp.substr(14, 2) + L":" + stamp.substr(17, 2);
    std::wstring temporary;
    UniqueFileHandle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        // An example is "~tlv4321-0.tmp". The process number keeps running copies apart, and the
        // extension keeps a leftover out of ListBackups.
        temporary =
            folder + L"\\~tlv" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
        // CREATE_NEW refuses a file that is already there, and a share mode of 0 keeps others out
        // while the backup is written.
        file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security ? security->Attributes() : nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Only a name already taken is worth another number; other errors would come back each
        // time, so the place is given up at once.
        if (!file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            throw PlaceRefused{WhyNot(folder, GetLastError())};
        }
    }
    if (!file) {
        throw PlaceRefused{WhyNot(folder, ERROR_FILE_EXISTS)};
    }
    try {
        BackupStream out(file.get());
        out.Line(kHeader);
        out.Put(kLineEnd);
        out.Line(L"; Tolvane's backup of what \"" + action + L"\" changed, taken on " + shownTime + L".");
        out.Line(L"; Importing this file puts those values and keys back as they were before.");
        for (const std::wstring& note : notes) {
            out.Line(L"; " + OneLine(note));
        }
        out.Put(kLineEnd);
        // Collected apart and handed over after End, so that an attempt that fails halfway leaves
        // no items behind for the next place.
        std::vector<ActionFailure> missing;
        WriteRecords(out, records, missing);
        out.End();
        notBackedUp = std::move(missing);
    } catch (const WriteFailure& failure) {
        // The handle was opened without sharing for deletion, so the file must be closed before it
        // can be deleted.
        file.reset();
        DeleteFileW(temporary.c_str());
        throw PlaceRefused{WhyNot(temporary, failure.code)};
    }
    // Closed for the same reason before the rename.
    file.reset();

    int sequence = 1;
    // Continues after the highest number of this second, so that a higher number means a newer
    // backup: if "(2)" exists, this one becomes "(3)", even when the first has been deleted.
    // Undone backups count too.
    for (const BackupFile& backup : ListBackups(folder)) {
        if (backup.time == shownTime) {
            sequence = std::max(sequence, backup.sequence + 1);
        }
    }
    for (; sequence <= kMaxSequence; ++sequence) {
        std::wstring path = folder + L"\\" + BackupFileName(now, action, sequence);
        // Without a flag to replace, an existing file makes this fail and the next number is
        // tried. Write-through makes the call wait until the move is on disk.
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return path;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            DeleteFileW(temporary.c_str());
            throw PlaceRefused{WhyNot(path, error)};
        }
    }
    DeleteFileW(temporary.c_str());
    throw PlaceRefused{WhyNot(folder, ERROR_FILE_EXISTS)};
}

// The places the visits change: the values they write or delete, the keys on their paths,
// which they may have created, and the subtrees they delete.
class Places {
  public:
    // All names are stored in lower case and looked up the same way. The UAC gate is not asked
    // here, so a value counts as the visits' own even if its operation would be held back at the
    // moment.
    explicit Places(const VisitList& visits, const UserHive& user = UserHive{}) {
        for (const KeyVisit* visit : visits) {
            const NamedRoot hive = RootOf(visit->hive, user);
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
            // The added backslash limits the match to whole names: the tree "X\A" covers "X\A" and
            // "X\A\B" but not "X\AB".
            return name == tree || name.compare(0, tree.size() + 1, tree + L"\\") == 0;
        });
    }
    bool OnPath(const std::wstring& fullName) const { return onPaths_.count(LowerCase(fullName)) > 0; }
    bool Writes(const std::wstring& fullName, const std::wstring& valueName) const {
        auto found = values_.find(LowerCase(fullName));
        return found != values_.end() && found->second.count(LowerCase(valueName)) > 0;
    }

    // Whether the key holds nothing but keys on the visits' paths and the values they write.
    bool HoldsOnlyTheirs(const NamedRoot& hive, const std::wstring& path) const {
        Registry registry;
        // A key that cannot be read counts as holding something foreign, so RestoreKey leaves it
        // in place.
        if (!OpenForReading(registry, hive.root, path)) {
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
            // A subkey in a deleted tree passes unseen. Any other must lie on a visited path and
            // hold nothing foreign itself, all the way down, because removing the parent would
            // take it along.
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
        // A key already gone counts as removed, so undoing twice reports no failure.
        return true;
    }
    std::wstring parent = ParentOf(path);
    std::wstring leaf = parent.empty() ? path : path.substr(parent.size() + 1);
    // The key is deleted by its last name from its opened parent. One directly under the root has
    // no parent to open and is named with a leading backslash.
    if (parent.empty() || registry.OpenKey(L"\\" + parent, false)) {
        registry.DeleteKey(parent.empty() ? L"\\" + leaf : leaf);
    }
    // The answer comes from looking again, not from the result of the deletion.
    return !registry.KeyExists(path);
}

// Puts the key back at root\path, which the key's full name names.
void RestoreKey(const RegKeyStatement& key, const NamedRoot& root, const std::wstring& path, const Places& places,
                const std::wstring& changer, const std::wstring& machineWideRefusal,
                std::vector<std::wstring>& failures) {
    // Nothing of a file that another user could write becomes a machine-wide change, or a change
    // of another user's settings.
    if ((key.hive == HKEY_LOCAL_MACHINE || key.hive == HKEY_USERS) && !machineWideRefusal.empty()) {
        const std::wstring reason = L": not put back, " + machineWideRefusal;
        // An absent or empty key gets a line of its own; with values, one line for each is enough
        // to show what was left undone.
        if (key.absent || key.values.empty()) {
            failures.push_back(key.FullName() + reason);
        }
        for (const RegValueStatement& value : key.values) {
            failures.push_back(ValueLabel(key, value.name) + reason);
        }
        return;
    }
    // The visits deleted this whole tree, so all of it may be restored without asking for each
    // value whether they write it.
    const bool inDeletedTree = places.InDeletedTree(key.FullName());
    if (key.absent) {
        // A file may ask for the removal only of keys that the visits could have made.
        if (!inDeletedTree && !places.OnPath(key.FullName())) {
            failures.push_back(key.FullName() + L": not removed, " + changer + L" does not create this key");
            return;
        }
        Registry registry;
        registry.SetRootKey(root.root);
        if (!registry.KeyExists(path)) {
            return;
        }
        // Programs may have added data to the key since it was created; it then stays. In a
        // deleted tree the removal clears the ground for the sections that follow it in the file.
        if (!inDeletedTree && !places.HoldsOnlyTheirs(root, path)) {
            failures.push_back(key.FullName() + L": not removed, it holds more than Tolvane wrote there");
            return;
        }
        if (!RemoveKey(root.root, path)) {
            failures.push_back(key.FullName() + L": could not be removed");
        }
        return;
    }

    // Sorted out before the key is opened, so a value the visits do not write is reported while
    // the others still go back.
    std::vector<const RegValueStatement*> values;
    for (const RegValueStatement& value : key.values) {
        if (inDeletedTree || places.Writes(key.FullName(), value.name)) {
            values.push_back(&value);
        } else {
            failures.push_back(ValueLabel(key, value.name) + L": not set back, " + changer +
                               L" does not change this value");
        }
    }
    if (!inDeletedTree && !places.OnPath(key.FullName())) {
        // Values under such a key were all refused above, since a key whose values are written is
        // also on a path. Only an empty key would otherwise pass without a message.
        if (key.values.empty()) {
            failures.push_back(key.FullName() + L": not made, " + changer + L" does not change this key");
        }
        return;
    }
    Registry registry;
    registry.SetRootKey(root.root);
    if (!registry.OpenKey(L"\\" + path, true)) {
        failures.push_back(key.FullName() + L": could not be opened");
        return;
    }
    for (const RegValueStatement* value : values) {
        std::optional<RegistryValue> now = registry.ReadValue(value->name);
        // The value did not exist when the backup was made, so putting it back means deleting it;
        // if it is already missing there is nothing to do.
        if (value->absent) {
            if (now && !registry.DeleteValue(value->name)) {
                failures.push_back(ValueLabel(key, value->name) + L": could not be removed");
            }
            continue;
        }
        RegistryValue wanted{value->type, value->data};
        // A value with the wanted type and data is left untouched. A missing one compares as
        // different and is written.
        if (now == wanted) {
            continue;
        }
        try {
            registry.WriteValue(value->name, wanted);
        } catch (const RegistryError&) {
            // One failed value is noted and the rest are still set.
            failures.push_back(ValueLabel(key, value->name) + L": could not be set back");
        }
    }
}

// The text of a backup file checked whole: the end line is there, last, and its CRC-32 matches
// the lines above it. Nothing when it is damaged.
std::optional<std::wstring> CheckedText(const std::string& bytes) {
    // Needs the byte-order mark FF FE and whole 16-bit units; an odd number of bytes means that
    // the file was cut.
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || static_cast<BYTE>(bytes[0]) != 0xFF ||
        static_cast<BYTE>(bytes[1]) != 0xFE) {
        return std::nullopt;
    }
    std::wstring text = DecodeRegistryFile(bytes);
    const std::wstring lineEnd = kLineEnd;
    if (text.size() < lineEnd.size() || text.compare(text.size() - 2, 2, lineEnd) != 0) {
        return std::nullopt;
    }
    // Searches from the third character from the end, so that the final line break is not found
    // itself. For "ab\r\nEND\r\n", nine characters long, it finds position 2, the end line starts
    // at 4 and is "END".
    size_t previous = text.size() <= 2 ? std::wstring::npos : text.rfind(lineEnd, text.size() - 3);
    size_t start = previous == std::wstring::npos ? 0 : previous + 2;
    std::wstring line = text.substr(start, text.size() - 2 - start);
    const std::wstring prefix = kEndLinePrefix;
    // Exactly eight characters must follow the prefix, neither fewer nor more, matching the
    // zero-padded form that BackupStream writes.
    if (line.size() != prefix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned long stored = 0;
    for (wchar_t c : line.substr(prefix.size())) {
        // Takes lower-case hex only, the form in which the sum is written.
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        stored = stored * 16 + static_cast<unsigned long>(digit);
    }
    // Runs over the raw bytes behind the mark. The end line's start counts characters before it,
    // so a start of 4 covers 8 bytes, the same stretch that BackupStream summed.
    const uLong sum =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + 2), static_cast<uInt>(start * 2));
    if (sum != stored) {
        return std::nullopt;
    }
    // Cuts off the end line, so the parser gets only what the sum covers.
    text.resize(start);
    return text;
}

// The whole file from an open handle; a failed read is an error, never a short file.
std::string ReadAll(HANDLE file, const std::wstring& path) {
    LARGE_INTEGER size{};
    std::string bytes;
    char buffer[16384];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            throw RegistryFileError(L"The backup " + path + L" could not be read. " + SysErrorMessage(GetLastError()));
        }
        if (read == 0) {
            break;
        }
        bytes.append(buffer, read);
    }
    // Catches a read that ended early without an error. If the size cannot be asked for, the
    // comparison is skipped.
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) != bytes.size()) {
        throw RegistryFileError(L"The backup " + path + L" could not be read whole.");
    }
    return bytes;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    // An empty first folder matches nothing, so a place that Windows does not name cannot match a
    // path without a folder. The comparison is by text: another spelling, such as a short name,
    // counts as a different folder.
    return !a.empty() && _wcsicmp(WithoutTrailingBackslash(a).c_str(), WithoutTrailingBackslash(b).c_str()) == 0;
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring BackupPlace::Folder() const {
    // Stays empty instead of becoming a path that starts at the current drive's root; callers take
    // empty as "no such place".
    if (base.empty()) {
        return L"";
    }
    std::wstring folder = base;
    for (const std::wstring& level : levels) {
        folder += L"\\" + level;
    }
    return folder;
}

bool CanWriteMachineWide() {
    HKEY key = nullptr;
    // Tries for the very rights a machine-wide change needs instead of looking at group
    // membership. Nothing is written.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

BackupScope RunScope() {
    return CanWriteMachineWide() ? BackupScope::MachineWide : BackupScope::PerUser;
}

// The order is the order of trying: the usual folder first, a temporary folder for when that one
// is refused.
std::vector<BackupPlace> BackupPlaces(BackupScope scope) {
    const bool machine = scope == BackupScope::MachineWide;
    BackupPlace usual{scope,
                      KnownFolder(machine ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA),
                      {std::begin(kFolderLevels), std::end(kFolderLevels)}};
    BackupPlace second{scope, machine ? SystemTempFolder() : TempFolder(), {kSecondPlaceLevel}};
    return {usual, second};
}

std::vector<BackupPlace> UndoPlaces() {
    // Machine-wide places come first, so with equal time and number their backup wins in
    // NewestBackupToUndo, which replaces its choice only for a strictly newer one.
    std::vector<BackupPlace> places = BackupPlaces(BackupScope::MachineWide);
    for (const BackupPlace& place : BackupPlaces(BackupScope::PerUser)) {
        places.push_back(place);
    }
    return places;
}

std::wstring BackupFolder() {
    return BackupPlaces(RunScope()).front().Folder();
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places) {
    return WriteBackup(action, visits, places, {});
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits, const std::vector<BackupPlace>& places,
                          const std::vector<std::wstring>& notes) {
    return WriteBackupOfHives(action, {HiveVisits{UserHive{}, visits}}, places, notes);
}

// Must be called before the visits run. The records are made once and serve all places, but value
// data is read again for each place that is tried.
WrittenBackup WriteBackupOfHives(const std::wstring& action, const std::vector<HiveVisits>& sets,
                                 const std::vector<BackupPlace>& places, const std::vector<std::wstring>& notes) {
    Recorder recorder;
    for (const HiveVisits& set : sets) {
        for (const KeyVisit* visit : set.visits) {
            recorder.Visit(*visit, set.user);
        }
    }
    const std::vector<Record> records = recorder.Take();
    std::wstring reasons;
    for (const BackupPlace& place : places) {
        std::wstring reason;
        try {
            if (PreparePlace(place, true, reason) != FolderState::Refused) {
                WrittenBackup written;
                // The first place that takes the file ends the search; later places are left
                // untouched.
                written.path = WriteToFolder(place.Folder(), action, records, place.scope == BackupScope::MachineWide,
                                             written.notBackedUp, notes);
                return written;
            }
        } catch (const PlaceRefused& refused) {
            reason = refused.reason;
        }
        // The reasons pile up, so that the final error explains the refusal of each place in turn.
        reasons += (reasons.empty() ? L"" : L"; ") + reason;
    }
    throw BackupError(reasons.empty() ? L"no folder for backups" : reasons);
}

WrittenBackup WriteBackup(const std::wstring& action, const VisitList& visits) {
    return WriteBackup(action, visits, BackupPlaces(RunScope()));
}

// Newest first, undone ones included. An empty or missing folder gives an empty list, not an
// error.
std::vector<BackupFile> ListBackups(const std::wstring& folder) {
    std::vector<BackupFile> backups;
    if (folder.empty()) {
        return backups;
    }
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) {
        return backups;
    }
    do {
        // A link with a backup's name is passed over together with the folders.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        if (std::optional<BackupFile> backup = ParseBackupName(folder, found.cFileName)) {
            backups.push_back(*backup);
        }
    } while (FindNextFileW(search.get(), &found));
    std::stable_sort(backups.begin(), backups.end(), [](const BackupFile& a, const BackupFile& b) {
        // Swapping in "greater" sorts downwards. Times compare as text, which works because their
        // parts run from year to second with fixed widths; the number decides within one second.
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

std::optional<BackupFile> NewestBackupToUndo() {
    std::optional<BackupFile> newest;
    std::set<std::wstring> seen;
    for (const BackupPlace& place : UndoPlaces()) {
        const std::wstring folder = place.Folder();
        // Two places may name the same folder, which is then listed only once.
        if (folder.empty() || !seen.insert(LowerCase(folder)).second) {
            continue;
        }
        std::optional<BackupFile> backup = NewestBackupToUndo(folder);
        if (backup &&
            (!newest || std::tie(backup->time, backup->sequence) > std::tie(newest->time, newest->sequence))) {
            newest = backup;
        }
    }
    return newest;
}

// An empty result means that machine-wide items may be put back. Otherwise the first condition
// that fails gives the reason, worded to follow "not put back, " in RestoreKey.
std::wstring MachineWideRefusal(const BackupFileFacts& facts) {
    if (!facts.inSecuredMachineFolder || facts.othersMayWrite) {
        return L"in a file any user can write";
    }
    if (facts.reparsePoint || facts.otherNames) {
        return L"in a file that is a link to another place";
    }
    if (facts.owner != FileOwner::AdministratorsOrSystem) {
        return L"in a file that the administrators do not own";
    }
    if (!facts.heldWithoutWriteSharing) {
        return L"in a file that could change while it was read";
    }
    return L"";
}

FolderState SecureFolder(const BackupPlace& place, std::wstring& reason) {
    return PreparePlace(place, true, reason);
}

// Not a mere question: existing levels with wrong security are corrected on the way. The answer is
// then false, although the next call may say true.
bool FolderFoundSecure(const BackupPlace& place) {
    std::wstring reason;
    return place.scope == BackupScope::MachineWide && PreparePlace(place, false, reason) == FolderState::Secure;
}

// Finishes only when the file was read whole, its sum matched and its text parsed; otherwise it
// throws RegistryFileError. Restore can therefore rely on document_ without checks of its own.
OpenedBackup::OpenedBackup(const std::wstring& path) {
    // Whether the file lies in a machine-wide folder that was secure before the file was opened.
    const std::wstring folder = FolderOf(path);
    for (const BackupPlace& place : BackupPlaces(BackupScope::MachineWide)) {
        std::wstring reason;
        if (SameFolder(place.Folder(), folder) && PreparePlace(place, false, reason) == FolderState::Secure) {
            facts_.inSecuredMachineFolder = true;
        }
    }
    // Opened once, without sharing for writes, and never through a link.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) {
        throw RegistryFileError(L"The backup " + path + L" could not be read. " + SysErrorMessage(GetLastError()));
    }
    // True because the share mode allows only other readers. An open for writing is refused while
    // file_ stays open, and this open would have failed had a writer been there first.
    facts_.heldWithoutWriteSharing = true;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file_.get(), &information)) {
        facts_.reparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // More than one hard link means that the same content can be reached under a path outside
        // the secured folder.
        facts_.otherNames = information.nNumberOfLinks > 1;
    } else {
        // When the facts cannot be read, the file is treated as a link, so its machine-wide part
        // is refused.
        facts_.reparsePoint = true;
    }
    Sids sids;
    bool trustedOwner = false;
    bool othersMayChange = true;
    if (sids.Ok() && ReadSecurity(file_.get(), sids, false, trustedOwner, othersMayChange)) {
        facts_.owner = trustedOwner ? FileOwner::AdministratorsOrSystem : FileOwner::Other;
        facts_.othersMayWrite = othersMayChange;
    }

    // Content and facts come from the same handle, so they describe the same file even if the path
    // leads elsewhere by now.
    const std::string bytes = ReadAll(file_.get(), path);
    std::optional<std::wstring> text = CheckedText(bytes);
    if (!text) {
        throw RegistryFileError(L"The backup " + path + L" is damaged; nothing was put back.");
    }
    try {
        document_ = ParseRegistryText(*text);
    } catch (const RegistryFileError& error) {
        throw RegistryFileError(L"The backup " + path + L" is damaged; nothing was put back. " + error.Message());
    }
}

std::vector<std::wstring> OpenedBackup::Restore(const VisitList& places, const std::wstring& changer) const {
    return Restore(places, {}, changer);
}

// Handles the keys in file order and goes on after a failure. The returned list has a line for
// each item not put back, and is empty when everything was.
std::vector<std::wstring> OpenedBackup::Restore(const VisitList& places, const std::vector<HiveVisits>& profiles,
                                                const std::wstring& changer) const {
    const Places allowed(places);
    std::vector<Places> profilePlaces;
    for (const HiveVisits& profile : profiles) {
        // Kept in the same order as profiles, so one index serves both lists below.
        profilePlaces.emplace_back(profile.visits, profile.user);
    }
    const std::wstring machineWideRefusal = MachineWideRefusal(facts_);
    std::vector<std::wstring> failures;
    for (const RegKeyStatement& key : document_.keys) {
        if (key.hive != HKEY_USERS || !machineWideRefusal.empty()) {
            // Another user's item from a file that is not trusted is refused there, unopened.
            RestoreKey(key, {key.hive, HiveName(key.hive)}, key.path, allowed, changer, machineWideRefusal, failures);
            continue;
        }
        // "HKEY_USERS\<SID>\..." goes to that profile's hive, wherever it is loaded now.
        const size_t slash = key.path.find(L'\\');
        // "S-1-5-21-7\Software\X" splits into the hive "HKEY_USERS\S-1-5-21-7" and the path
        // "Software\X" inside it. Without a backslash the whole path is taken as the hive's name.
        const std::wstring hiveName = L"HKEY_USERS\\" + key.path.substr(0, slash);
        size_t index = 0;
        while (index < profiles.size() && _wcsicmp(profiles[index].user.name.c_str(), hiveName.c_str()) != 0) {
            ++index;
        }
        // Also turns away a section that names a hive itself with no key below it, since there is
        // no path inside the hive to restore.
        if (index == profiles.size() || slash == std::wstring::npos) {
            failures.push_back(key.FullName() + L": not put back, the hive of " + hiveName + L" is not open");
            continue;
        }
        RestoreKey(key, {profiles[index].user.root, hiveName}, key.path.substr(slash + 1), profilePlaces[index],
                   changer, machineWideRefusal, failures);
    }
    return failures;
}

std::vector<std::wstring> RestoreBackup(const std::wstring& path, const VisitList& places,
                                        const std::wstring& changer) {
    // Opens no profiles, so items of other users under HKEY_USERS come back as failures.
    return OpenedBackup(path).Restore(places, changer);
}

// Builds in memory the layout that BackupStream writes: mark, text, end line with the sum of the
// text. The text must end with a line break, or the end line would not stand on its own and
// CheckedText would reject the result.
std::string EncodeBackupFile(std::wstring_view text) {
    std::string bytes = EncodeRegistryFile(text);
    wchar_t sum[16];
    swprintf(sum, 16, L"%08lx",
             static_cast<unsigned long>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + 2),
                                              static_cast<uInt>(bytes.size() - 2))));
    // The second encoding begins with a byte-order mark of its own, two bytes that must not land
    // in the middle of the file.
    return bytes + EncodeRegistryFile(std::wstring(kEndLinePrefix) + sum + kLineEnd).substr(2);
}

// Turns "X.reg" into "X (undone).reg", which takes the backup out of NewestBackupToUndo while the
// file stays. One already marked counts as success.
bool MarkUndone(const BackupFile& backup) {
    if (backup.undone) {
        return true;
    }
    std::wstring path =
        backup.path.substr(0, backup.path.size() - std::size(kExtension) + 1) + kUndoneMark + kExtension;
    // Nothing is replaced: if a file with the marked name exists, the move fails and the backup
    // keeps its old name.
    return MoveFileExW(backup.path.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}
