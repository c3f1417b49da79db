/*
 * Takes a registry backup in two passes. RecordVisits walks the planned key visits and notes the
 * keys and values they will touch; WriteBackupText then reads those from the registry and streams
 * them out as registry file text closed by a CRC-32 line. The records hold places and names but no
 * value data, so both passes must run before the visits change anything. What cannot be read or
 * expressed becomes a comment in the file and an entry in the caller's list, while a failed write
 * throws WriteFailure and ends the backup.
 */
#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <map>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/BackupInternal.h"
#include "registry/Registry.h"

namespace backup_internal {

NamedRoot RootOf(Hive hive, const UserHive& user) {
    return {RootKeyOf(hive, user), HiveNameOf(hive, user)};
}

std::wstring FullName(const NamedRoot& root, const std::wstring& path) {
    return KeyDisplayPath(root.name, path);
}

// Every ancestor of the path and the path itself, shortest first.
std::vector<std::wstring> PathAndAncestors(const std::wstring& path) {
    std::vector<std::wstring> paths;
    // Cuts the path at each backslash: A\B\C gives A, then A\B, and the line after the loop adds
    // A\B\C itself. Visit relies on this order to find the topmost missing key.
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

namespace {

// A name as the reader sees it: quoted, or in hex UTF-16 units when the format cannot hold it.
std::wstring ShownName(const std::wstring& name) {
    if (IsRepresentableName(name)) {
        return L"\"" + name + L"\"";
    }
    std::wstring hex = L"named in hex";
    wchar_t unit[8];
    for (wchar_t c : name) {
        // Four digits for each unit: the letter A followed by a null reads "named in hex 0041
        // 0000". The eight-unit buffer has room for the space, the digits and the terminator.
        swprintf(unit, 8, L" %04x", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex;
}

// An empty name is the key's default value, which a registry file writes as @.
std::wstring ValueItem(const std::wstring& keyName, const std::wstring& name) {
    return keyName + L" " + (name.empty() ? std::wstring(L"@") : ShownName(name));
}

// A comment holds one line.
std::wstring OneLine(std::wstring text) {
    for (wchar_t& c : text) {
        // A line break left in a name or a system message would end the comment, and the rest of
        // the text would be read as registry file content.
        if (c == L'\r' || c == L'\n' || c == L'\0') {
            c = L' ';
        }
    }
    return text;
}

// Under WOW64 a 32-bit process is redirected to a separate view of some keys, such as
// HKLM\Software; the extra flag asks for the 64-bit view instead.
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
    // With no buffer the query reports only type and size. Failure here, or another type, means a
    // plain key.
    if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_LINK) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(size + sizeof(wchar_t));
    if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
        // An empty target rather than nothing: the key is known to be a link by now, and
        // RecordTree must still not descend into it.
        return std::wstring();
    }
    // Link data carries no terminator, so the length comes from the byte count: 20 bytes make 10
    // units.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
}

// The names of the key's values or subkeys; the error when they cannot all be listed.
LONG ListNames(HKEY key, bool values, std::vector<std::wstring>& names) {
    DWORD count = 0;
    DWORD maxLength = 0;
    LONG status = values ? RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                            &maxLength, nullptr, nullptr, nullptr)
                         : RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &maxLength, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // The reported maximum leaves out the terminator, and the enumeration calls fail when the
    // buffer has no room for it.
    std::vector<wchar_t> buffer(maxLength + 2);
    for (DWORD index = 0; index < count; ++index) {
        // Set again on every pass, because the call replaces the capacity with the length of the
        // name it returned.
        DWORD length = static_cast<DWORD>(buffer.size());
        status = values ? RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                        : RegEnumKeyExW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Entries may vanish after they were counted; running out early is a shorter list, not an
        // error. On other errors the names gathered so far stay in the list, and RecordTree still
        // uses them.
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        names.emplace_back(buffer.data(), length);
    }
    return ERROR_SUCCESS;
}

// Collects the records in the order the visits need them. index_ maps an entry's id to its
// position in records_, so repeated visits to one key share a record; NotRecorded items are not
// indexed and may repeat.
class Recorder {
  public:
    void Visit(const KeyVisit& visit, const UserHive& user) {
        const NamedRoot hive = RootOf(visit.hive, user);
        const std::wstring path = KeyPathOf(visit);
        Registry registry;
        registry.SetRootKey(hive.root);
        // The visit creates every missing key on its path: the first one missing goes on undo.
        for (const std::wstring& part : PathAndAncestors(path)) {
            // Nothing below a missing key can exist, so its removal undoes the whole visit and the
            // operations need no look. If Software\A is missing on the way to Software\A\B, only
            // the removal of Software\A is recorded.
            if (!registry.KeyExists(part)) {
                Entry(hive, part, Record::RemovedKey);
                return;
            }
        }
        if (!OpenForReading(registry, hive.root, path)) {
            NotRecorded(FullName(hive, path), SysErrorMessage(static_cast<unsigned long>(registry.LastError())));
            return;
        }
        for (const KeyOperation& operation : visit.operations) {
            if (!PassesUacGate(operation.skippedWhileUacOn)) {
                continue;
            }
            if (operation.kind == OpKind::DeleteKey) {
                std::wstring subKey = path + L"\\" + operation.name;
                // A subkey that is not there has nothing to put back.
                if (registry.KeyExists(subKey)) {
                    RecordTree(hive, subKey, true);
                }
                continue;
            }
            // Reached only by operations on values. Asking again for the same key returns the same
            // record, so the names from several operations and visits gather under one heading.
            Record& entry = Entry(hive, path, Record::Key);
            bool known = std::any_of(entry.values.begin(), entry.values.end(), [&](const std::wstring& name) {
                // Registry value names ignore case, so Name and name are one value and must be
                // listed once.
                return _wcsicmp(name.c_str(), operation.name) == 0;
            });
            if (!known) {
                entry.values.push_back(operation.name);
            }
        }
    }

    // Moves the records out while index_ keeps its old positions, so this must be the last call on
    // a Recorder.
    std::vector<Record> Take() { return std::move(records_); }

  private:
    // The record for the key, made once; an existing key's values and a removal are separate.
    Record& Entry(const NamedRoot& hive, const std::wstring& path, Record::Kind kind, bool asLink = false) {
        std::wstring id = (kind == Record::RemovedKey ? L"-" : L"+") + LowerCase(FullName(hive, path));
        auto found = index_.find(id);
        if (found != index_.end()) {
            return records_[found->second];
        }
        Record record;
        record.kind = kind;
        record.hive = hive;
        record.path = path;
        record.asLink = asLink;
        // Taken before the push, the size is the position the new record will get.
        index_[id] = records_.size();
        records_.push_back(std::move(record));
        return records_.back();
    }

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
        // Opened as a link, so that LinkTarget examines the key itself; a normal open would
        // silently land on the target.
        LONG status = OpenToRead(hive.root, path, true, key);
        if (status != ERROR_SUCCESS) {
            NotRecorded(FullName(hive, path), SysErrorMessage(static_cast<unsigned long>(status)));
            return;
        }
        if (std::optional<std::wstring> target = LinkTarget(key.get())) {
            NotRecorded(FullName(hive, path), L"a registry link to " + *target + L", which a backup cannot hold");
            return;
        }
        // Importing the top key's removal clears everything below it, so subkeys need none of
        // their own. It comes after the checks above: a key that cannot be opened, or is a link,
        // must not get a removal line that nothing follows to rebuild it.
        if (top) {
            Entry(hive, path, Record::RemovedKey);
        }
        std::vector<std::wstring> values;
        status = ListNames(key.get(), true, values);
        Record& entry = Entry(hive, path, Record::Key, true);
        // Filled before NotRecorded can run, as adding a record may invalidate this reference.
        entry.values = std::move(values);
        if (status != ERROR_SUCCESS) {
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
            // The whole subtree is left out with the key, since the paths of its subkeys would
            // contain the same name.
            if (!IsRepresentableName(subKey)) {
                NotRecorded(FullName(hive, path) + L"\\" + ShownName(subKey),
                            L"a key name that a registry file cannot hold");
                continue;
            }
            RecordTree(hive, path + L"\\" + subKey, false);
        }
    }

    std::vector<Record> records_;
    std::map<std::wstring, size_t> index_;
};

// The file written as it is made, in pieces: memory stays bounded by the largest value. The
// CRC-32 covers everything after the byte-order mark up to the end line.
class BackupStream {
  public:
    // Written directly rather than through buffer_, which is what keeps the mark out of the sum.
    explicit BackupStream(HANDLE file) : file_(file) { WriteBytes("\xFF\xFE", 2); }

    void Put(std::wstring_view text) {
        for (wchar_t c : text) {
            // Low byte first, as UTF-16LE requires: the letter A, 0x0041, becomes the bytes 41 00.
            buffer_ += static_cast<char>(c & 0xFF);
            buffer_ += static_cast<char>((c >> 8) & 0xFF);
        }
        // Checked after the whole piece is added, so the buffer can pass kWriteChunk by the length
        // of one piece.
        if (buffer_.size() >= kWriteChunk) {
            Flush();
        }
    }
    void Line(std::wstring_view text) {
        Put(text);
        Put(kLineEnd);
    }

    // Must be the last call. The first Flush brings the sum up to date; the end line is then
    // written without Flush, because the sum cannot cover the line that carries it. A sum of
    // 0x1A2B is written as 00001a2b.
    void End() {
        Flush();
        wchar_t sum[16];
        swprintf(sum, 16, L"%08lx", static_cast<unsigned long>(crc_));
        Put(std::wstring(kEndLinePrefix) + sum + kLineEnd);
        WriteBytes(buffer_.data(), buffer_.size());
        buffer_.clear();
        if (!FlushFileBuffers(file_)) {
            throw WriteFailure{GetLastError()};
        }
    }

  private:
    void Flush() {
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(buffer_.size()));
        WriteBytes(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void WriteBytes(const char* bytes, size_t size) {
        DWORD written = 0;
        if (!WriteFile(file_, bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
            // A short write can leave no error code behind; ERROR_WRITE_FAULT then stands in, so
            // that WriteFailure never carries a success code.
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
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    // The value may grow between two queries; ask again with the size it reports then.
    for (int attempt = 0; status == ERROR_SUCCESS && attempt < 4; ++attempt) {
        // At least one byte, so that the data pointer is not null even for an empty value; with a
        // null pointer the call would only report the size. The resize after success brings an
        // empty value back to zero bytes.
        value.data.resize(std::max<DWORD>(size, 1));
        size = static_cast<DWORD>(value.data.size());
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return status;
        }
        if (status == ERROR_MORE_DATA) {
            // Lets the loop go round with the new size. A value that still outgrows its buffer on
            // the fourth attempt is reported as ERROR_MORE_DATA.
            status = ERROR_SUCCESS;
        }
    }
    return status == ERROR_SUCCESS ? ERROR_MORE_DATA : status;
}

// Writes the records; what cannot be written in regedit's form is a comment and goes on the list.
void WriteRecords(BackupStream& out, const std::vector<Record>& records, std::vector<ActionFailure>& notBackedUp) {
    auto notRecorded = [&](const std::wstring& item, const std::wstring& reason) {
        out.Line(L"; " + OneLine(kNotBackedUp + item + L": " + reason));
        notBackedUp.push_back({item, kNotBackedUp + reason});
    };
    for (const Record& record : records) {
        // NotRecorded items carry no hive, only their ready-made item text.
        const std::wstring keyName = record.hive.root ? FullName(record.hive, record.path) : std::wstring();
        if (record.kind == Record::NotRecorded) {
            notRecorded(record.item, record.reason);
            out.Put(kLineEnd);
            continue;
        }
        if (record.kind == Record::RemovedKey) {
            out.Line(L"[-" + keyName + L"]");
            out.Put(kLineEnd);
            continue;
        }
        UniqueKey key;
        LONG status = OpenToRead(record.hive.root, record.path, record.asLink, key);
        if (status != ERROR_SUCCESS) {
            notRecorded(keyName, SysErrorMessage(static_cast<unsigned long>(status)));
            out.Put(kLineEnd);
            continue;
        }
        // Written even when no values follow, so that a key without values is made again on
        // import.
        out.Line(L"[" + keyName + L"]");
        for (const std::wstring& name : record.values) {
            if (!IsRepresentableName(name)) {
                notRecorded(ValueItem(keyName, name), L"a value name that a registry file cannot hold");
                continue;
            }
            RegValueStatement value;
            value.name = name;
            status = ReadValue(key.get(), name, value);
            if (status == ERROR_FILE_NOT_FOUND) {
                // Not a failure: the visit is about to create this value, and the absent statement
                // makes a restore delete it again.
                value.absent = true;
            } else if (status != ERROR_SUCCESS) {
                notRecorded(ValueItem(keyName, name), SysErrorMessage(static_cast<unsigned long>(status)));
                continue;
            }
            // Passed on in pieces, so the formatted text of a large value need not be held as one
            // string.
            FormatValueLineTo(value, [&](std::wstring_view piece) { out.Put(piece); });
        }
        out.Put(kLineEnd);
    }
}

}  // namespace

std::vector<Record> RecordVisits(const std::vector<HiveVisits>& sets) {
    // One Recorder serves all the sets, so a key reached from several of them is still recorded
    // once.
    Recorder recorder;
    for (const HiveVisits& set : sets) {
        for (const KeyVisit* visit : set.visits) {
            recorder.Visit(*visit, set.user);
        }
    }
    return recorder.Take();
}

void WriteBackupText(HANDLE file, const std::wstring& action, const std::wstring& shownTime,
                     const std::vector<std::wstring>& notes, const std::vector<Record>& records,
                     std::vector<ActionFailure>& notBackedUp) {
    BackupStream out(file);
    out.Line(kHeader);
    out.Put(kLineEnd);
    out.Line(L"; Tolvane's backup of what \"" + action + L"\" changed, taken on " + shownTime + L".");
    out.Line(L"; Importing this file puts those values and keys back as they were before.");
    for (const std::wstring& note : notes) {
        out.Line(L"; " + OneLine(note));
    }
    out.Put(kLineEnd);
    // Handed over only after End succeeds; when a write throws, the caller's list is left as it
    // was.
    std::vector<ActionFailure> missing;
    WriteRecords(out, records, missing);
    out.End();
    notBackedUp = std::move(missing);
}

}  // namespace backup_internal

using namespace backup_internal;

// Builds the same layout in memory. EncodeRegistryFile puts a two-byte mark in front, so the sum
// starts at the third byte and the separately encoded end line drops its own mark before it is
// appended.
std::string EncodeBackupFile(std::wstring_view text) {
    std::string bytes = EncodeRegistryFile(text);
    wchar_t sum[16];
    swprintf(sum, 16, L"%08lx",
             static_cast<unsigned long>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data() + 2),
                                              static_cast<uInt>(bytes.size() - 2))));
    return bytes + EncodeRegistryFile(std::wstring(kEndLinePrefix) + sum + kLineEnd).substr(2);
}
