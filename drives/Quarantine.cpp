/*
 * Copies a drive's autorun.inf into a protected folder, describes the copy in one line of text,
 * and later uses that line to write the file back. QuarantineFile fills a QuarantineEntry,
 * ManifestLine turns it into text, and QuarantineManifest gets entries back from the comments of
 * an opened backup. For an undo, FileUndoRefusal's answer is handed to PutBackFiles, which finds
 * the drive by its volume serial number and checks size and CRC before and after writing.
 * QuarantineFile leaves the original file where it is, and RemoveQuarantinedCopies is a separate
 * step that deletes copies without asking whether they were put back.
 */
#include "drives/Quarantine.h"

#include <zlib.h>

#include <set>

#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"

namespace {

// ManifestLine writes this and ParseManifestLine demands it letter for letter, so a changed prefix
// makes the lines in existing backups unreadable.
constexpr wchar_t kManifestPrefix[] = L"quarantined: ";
constexpr wchar_t kNotPutBack[] = L": not put back, ";
// Masks what QuarantineFile records, so that bits describing how the file is stored, such as
// compressed, never reach SetFileAttributesW in PutBackFiles.
constexpr DWORD kRestoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;

// A value of the manifest line: quoted, with \" and \\ escaped, so a label may hold anything.
std::wstring Quoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            quoted += L'\\';
        }
        // A control character becomes a blank, because a line break in a value would split the
        // manifest line. Such a character is not recovered when the line is parsed.
        quoted += c < L' ' ? L' ' : c;
    }
    return quoted + L"\"";
}

// Pads to eight digits, 0x26 giving "00000026"; ParseManifestLine takes attributes and crc32 at
// exactly that length.
std::wstring Hex(unsigned long value) {
    wchar_t text[16];
    swprintf(text, 16, L"%08lx", value);
    return text;
}

// The fields of a manifest line, name=value separated by blanks; nothing when it does not parse.
std::optional<std::vector<std::pair<std::wstring, std::wstring>>> Fields(const std::wstring& text) {
    std::vector<std::pair<std::wstring, std::wstring>> fields;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == L' ') {
            ++at;
            continue;
        }
        // The name is everything up to the next equals sign, blanks included. Stray text is
        // therefore not skipped: "x file=..." yields a field named "x file", and ParseManifestLine
        // then finds "file" missing.
        size_t equals = text.find(L'=', at);
        if (equals == std::wstring::npos) {
            return std::nullopt;
        }
        std::wstring name = text.substr(at, equals - at);
        std::wstring value;
        at = equals + 1;
        if (at < text.size() && text[at] == L'"') {
            for (++at;; ++at) {
                // The text ended before the closing quote, so a line that was cut off is refused
                // as a whole rather than read in part.
                if (at >= text.size()) {
                    return std::nullopt;
                }
                // The character after a backslash is taken as it stands, which undoes Quoted:
                // "E:\\autorun.inf" between quotes is read as E:\autorun.inf, and \" does not end
                // the value.
                if (text[at] == L'\\' && at + 1 < text.size()) {
                    value += text[++at];
                } else if (text[at] == L'"') {
                    ++at;
                    break;
                } else {
                    value += text[at];
                }
            }
        } else {
            // An unquoted value ends at the next blank or at the end of the text, and may be
            // empty; the number parsers refuse an empty value later.
            size_t end = text.find(L' ', at);
            end = end == std::wstring::npos ? text.size() : end;
            value = text.substr(at, end - at);
            at = end;
        }
        fields.emplace_back(std::move(name), std::move(value));
    }
    return fields;
}

// Only hexadecimal digits, at most eight.
std::optional<unsigned long> ParseHex(const std::wstring& text) {
    // Eight digits are at most FFFFFFFF, which just fits the 32 bits of an unsigned long on
    // Windows, so the loop cannot overflow.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (wchar_t c : text) {
        int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                    : c >= L'a' && c <= L'f' ? c - L'a' + 10
                    : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                             : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return value;
}

std::optional<unsigned long long> ParseDecimal(const std::wstring& text) {
    // The largest number of 19 digits is just under 10^19, and 64 unsigned bits hold about 1.8 *
    // 10^19, so no overflow check is needed in the loop.
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long long>(c - L'0');
    }
    return value;
}

// "E:\autorun.inf" and nothing else: the manifest names no other place to write.
bool IsAutorunPathOfARoot(const std::wstring& path) {
    // One drive letter and the 13 characters of ":\autorun.inf" make 14. The length is tested
    // first, so path[0] exists when it is looked at.
    return path.size() == 14 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           _wcsicmp(path.c_str() + 1, L":\\autorun.inf") == 0;
}

// The result has no trailing backslash, which is the form compared with BackupPlace::Folder(). A
// path without any backslash gives an empty folder, and InAQuarantineFolder refuses that.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring StampOfNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    // Hyphens stand between hours, minutes and seconds because the stamp becomes part of a file
    // name, where Windows allows no colon.
    swprintf(stamp, 32, L"%04u-%02u-%02u %02u-%02u-%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    return stamp;
}

// The serial number of the volume at the root; nothing when no volume answers there.
std::optional<DWORD> VolumeSerial(const std::wstring& root, std::wstring* label = nullptr) {
    wchar_t name[MAX_PATH + 1] = {};
    DWORD serial = 0;
    // No error box for an empty drive.
    UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    BOOL ok = GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0);
    // The error mode belongs to the whole process, so the earlier one is put back before any
    // return.
    SetErrorMode(mode);
    if (!ok) {
        return std::nullopt;
    }
    if (label) {
        *label = name;
    }
    return serial;
}

// The root of the drive that has the serial number now: the file's own letter first, then any other.
std::optional<std::wstring> RootWithSerial(const std::wstring& path, DWORD serial) {
    // The first three characters are the root, "E:\" of "E:\autorun.inf"; the path must begin with
    // a drive letter.
    const std::wstring own = path.substr(0, 3);
    // An empty optional never equals a number, so a drive that does not answer simply does not
    // match.
    if (VolumeSerial(own) == serial) {
        return own;
    }
    wchar_t roots[512] = {};
    DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(roots) - 1), roots);
    // Zero is a failed call, and a length beyond the buffer means the list did not fit; in both
    // cases there is no list to walk.
    if (length == 0 || length >= std::size(roots)) {
        return std::nullopt;
    }
    // The roots lie one after another, each with its own terminating null, and an empty string
    // ends the list. Adding the length plus one therefore steps from "C:\" to the next root.
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        const UINT type = GetDriveTypeW(root);
        // Network and optical drives are passed over without being asked for a serial number, and
        // the file's own letter was already tried above.
        if ((type == DRIVE_REMOVABLE || type == DRIVE_FIXED) && _wcsicmp(root, own.c_str()) != 0 &&
            VolumeSerial(root) == serial) {
            return std::wstring(root);
        }
    }
    return std::nullopt;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        // A write that succeeds with zero bytes counts as a failure, since the loop would
        // otherwise never advance.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    // Success includes the flush, so a device error that shows only when buffered data goes out is
    // reported as a failed write.
    return FlushFileBuffers(file) != 0;
}

// Whether the copy lies in one of the quarantine folders, by name; an elevated run asks more.
bool InAQuarantineFolder(const std::wstring& copy, BackupScope* scope = nullptr) {
    const std::wstring folder = FolderOf(copy);
    const std::wstring name = copy.substr(folder.size() + (folder.empty() ? 0 : 1));
    // The name is what follows the last backslash, but Windows also takes a forward slash as a
    // separator, so one in the name could lead out of the folder compared below. std::size counts
    // the extension's terminating null, which is why 1 is added back to find where the extension
    // starts; at least two characters must stand before it.
    if (folder.empty() || name.empty() || name.find(L'/') != std::wstring::npos ||
        name.size() <= std::size(kQuarantinedExtension) ||
        _wcsicmp(name.c_str() + name.size() - std::size(kQuarantinedExtension) + 1, kQuarantinedExtension) != 0) {
        return false;
    }
    // The machine-wide folders are compared first, and scope is written only when a folder
    // matches, so the caller's starting value survives a miss.
    for (BackupScope each : {BackupScope::MachineWide, BackupScope::PerUser}) {
        for (const BackupPlace& place : QuarantinePlaces(each)) {
            if (!place.Folder().empty() && _wcsicmp(place.Folder().c_str(), folder.c_str()) == 0) {
                if (scope) {
                    *scope = each;
                }
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::wstring QuarantineStamp() {
    return StampOfNow();
}

// The high 16 bits come first: 0x1A2B3C4D becomes "1A2B-3C4D". ParseManifestLine relies on the
// four digits, the hyphen and the four digits.
std::wstring SerialText(DWORD serial) {
    wchar_t text[16];
    swprintf(text, 16, L"%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
             static_cast<unsigned long>(serial & 0xFFFF));
    return text;
}

// Paths and label are quoted because they may hold blanks, quotes or backslashes; the other values
// contain none of these. Any change of format here needs the same change in ParseManifestLine, or
// the copy can no longer be matched to its file.
std::wstring ManifestLine(const QuarantineEntry& entry) {
    return kManifestPrefix + std::wstring(L"file=") + Quoted(entry.path) + L" copy=" + Quoted(entry.copy) +
           L" serial=" + SerialText(entry.serial) + L" label=" + Quoted(entry.label) + L" size=" +
           std::to_wstring(entry.size) + L" attributes=" + Hex(entry.attributes) + L" crc32=" + Hex(entry.crc);
}

std::optional<QuarantineEntry> ParseManifestLine(const std::wstring& line) {
    std::wstring text = line;
    while (!text.empty() && text.front() == L' ') {
        text.erase(0, 1);
    }
    const std::wstring prefix = kManifestPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    auto fields = Fields(text.substr(prefix.size()));
    if (!fields) {
        return std::nullopt;
    }
    QuarantineEntry entry;
    std::set<std::wstring> seen;
    for (const auto& [name, value] : *fields) {
        // A name given twice refuses the line, so there is no question of which value counts.
        if (!seen.insert(name).second) {
            return std::nullopt;
        }
        if (name == L"file") {
            entry.path = value;
        } else if (name == L"copy") {
            entry.copy = value;
        } else if (name == L"label") {
            entry.label = value;
        } else if (name == L"serial") {
            // "1A2B-3C4D" is split at the hyphen into 0x1A2B and 0x3C4D, and shifting the first by
            // 16 bits gives 0x1A2B3C4D again. The size test comes first in each expression, so
            // value[4] and substr(5) stay within the text.
            auto high = value.size() == 9 && value[4] == L'-' ? ParseHex(value.substr(0, 4)) : std::nullopt;
            auto low = value.size() == 9 ? ParseHex(value.substr(5)) : std::nullopt;
            if (!high || !low) {
                return std::nullopt;
            }
            entry.serial = static_cast<DWORD>(*high << 16 | *low);
        } else if (name == L"size") {
            auto size = ParseDecimal(value);
            if (!size) {
                return std::nullopt;
            }
            entry.size = *size;
        } else if (name == L"attributes" || name == L"crc32") {
            // ParseHex alone would accept fewer digits; demanding eight also catches a value that
            // lost some of its digits.
            auto number = value.size() == 8 ? ParseHex(value) : std::nullopt;
            if (!number) {
                return std::nullopt;
            }
            if (name == L"crc32") {
                entry.crc = *number;
            } else {
                entry.attributes = static_cast<DWORD>(*number);
            }
        }
    }
    // Unknown names were passed over in the loop, so a line with additional fields still parses,
    // but one that lacks any of these does not. An empty label is accepted, as long as the field
    // is there.
    const wchar_t* required[] = {L"file", L"copy", L"serial", L"label", L"size", L"attributes", L"crc32"};
    for (const wchar_t* name : required) {
        if (!seen.count(name)) {
            return std::nullopt;
        }
    }
    // The path later names a file to be written, so it is held to a drive root here. The copy's
    // path is not checked in this function; PutBackFiles and RemoveQuarantinedCopies test it with
    // InAQuarantineFolder before they touch it.
    if (!IsAutorunPathOfARoot(entry.path)) {
        return std::nullopt;
    }
    return entry;
}

// Works on the list BackupPlaces returns and changes only the last folder name, so quarantine
// folders keep the order and the parent folders of the backup folders.
std::vector<BackupPlace> QuarantinePlaces(BackupScope scope) {
    std::vector<BackupPlace> places = BackupPlaces(scope);
    // "...\Tolvane\Backups" becomes "...\Tolvane\Quarantine", "Velmora Tolvane Backups" "Velmora Tolvane Quarantine".
    for (BackupPlace& place : places) {
        if (place.levels.empty()) {
            continue;
        }
        std::wstring& last = place.levels.back();
        const std::wstring backups = L"Backups";
        // Only the ending is compared, with case, so whatever stands before "Backups" is kept. A
        // name that ends otherwise stays as it is.
        if (last.size() >= backups.size() && last.compare(last.size() - backups.size(), backups.size(), backups) == 0) {
            last.replace(last.size() - backups.size(), backups.size(), L"Quarantine");
        }
    }
    return places;
}

// The first copy carries no number; for drive E and sequence 2 the name is the stamp followed by "
// E (2) autorun.inf" and the extension. The letter keeps copies from several drives apart when
// they share a stamp.
std::wstring QuarantineName(const std::wstring& stamp, wchar_t driveLetter, int sequence) {
    std::wstring name = stamp + L" " + std::wstring(1, driveLetter);
    if (sequence > 1) {
        name += L" (" + std::to_wstring(sequence) + L")";
    }
    return name + L" autorun.inf" + kQuarantinedExtension;
}

unsigned long Crc32(const std::string& bytes) {
    uLong crc = crc32(0, nullptr, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        // zlib takes the length as a 32-bit uInt, so the bytes go in by pieces of at most 1 GiB.
        // The running value is passed on from piece to piece, which gives the same result as a
        // single call.
        uInt chunk = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), chunk);
        done += chunk;
    }
    return static_cast<unsigned long>(crc);
}

std::optional<FileBytes> ReadFileBytes(const std::wstring& path, std::wstring& reason) {
    // Read sharing only: nobody writes it while it is read; a link is opened itself, never followed.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        reason = SysErrorMessage(GetLastError());
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The attributes and size are asked of the open handle, so they belong to the very file that
    // is read below, even if the path is given to another one meanwhile.
    if (!GetFileInformationByHandle(file.get(), &information)) {
        reason = SysErrorMessage(GetLastError());
        return std::nullopt;
    }
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        reason = L"it is a link or a folder";
        return std::nullopt;
    }
    FileBytes result;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
            reason = SysErrorMessage(GetLastError());
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        result.bytes.append(buffer, read);
    }
    const unsigned long long size =
        static_cast<unsigned long long>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    // The size noted before reading must equal the number of bytes received, so a short read is
    // not taken for the whole file.
    if (size != result.bytes.size()) {
        reason = L"it could not be read whole";
        return std::nullopt;
    }
    result.crc = Crc32(result.bytes);
    return result;
}

// Makes the copy and returns the entry that describes it; on failure the result is empty and
// reason says why. The path must be a full one starting with a drive letter, since its first
// character and its first three are used for the copy's name and the volume query.
std::optional<QuarantineEntry> QuarantineFile(const std::wstring& path, const std::wstring& stamp,
                                              std::wstring& reason) {
    QuarantineEntry entry;
    entry.path = path;
    entry.attributes = GetFileAttributesW(path.c_str());
    std::wstring why;
    std::optional<FileBytes> content = ReadFileBytes(path, why);
    if (!content || entry.attributes == INVALID_FILE_ATTRIBUTES) {
        reason = L"not quarantined: " + (content ? SysErrorMessage(GetLastError()) : why);
        return std::nullopt;
    }
    entry.size = content->bytes.size();
    entry.crc = content->crc;
    entry.attributes &= kRestoredAttributes;
    // The serial number finds the stick again under another letter; without one it cannot be put back.
    std::optional<DWORD> serial = VolumeSerial(path.substr(0, 3), &entry.label);
    if (!serial) {
        reason = L"not quarantined: the drive's serial number could not be read. " + SysErrorMessage(GetLastError());
        return std::nullopt;
    }
    entry.serial = *serial;

    std::wstring reasons;
    // The places are tried in order and the first that takes the whole copy wins. Reasons from
    // places that failed are collected and reported only when none is left.
    for (const BackupPlace& place : QuarantinePlaces(RunScope())) {
        std::wstring placeReason;
        if (SecureFolder(place, placeReason) == FolderState::Refused) {
            // The folder code speaks of backups.
            const std::wstring backupWords = L"the backup could not be written to ";
            if (placeReason.compare(0, backupWords.size(), backupWords) == 0) {
                placeReason = L"the copy could not be written to " + placeReason.substr(backupWords.size());
            }
            reasons += (reasons.empty() ? L"" : L"; ") + placeReason;
            continue;
        }
        // Created in the folder, it takes the folder's protected DACL.
        for (int sequence = 1; sequence < 100; ++sequence) {
            const std::wstring copy = place.Folder() + L"\\" + QuarantineName(stamp, towupper(path[0]), sequence);
            // CREATE_NEW makes the test for a free name and the creation one step, so an earlier
            // copy is never overwritten, and a share mode of 0 keeps others out while it is
            // written.
            UniqueFileHandle file(
                CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) {
                DWORD error = GetLastError();
                if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                    continue;
                }
                reasons += (reasons.empty() ? L"" : L"; ") + place.Folder() + L": " + SysErrorMessage(error);
                break;
            }
            if (!WriteAll(file.get(), content->bytes)) {
                reasons += (reasons.empty() ? L"" : L"; ") + copy + L": " + SysErrorMessage(GetLastError());
                // The handle shares nothing, not even deletion, so it has to be closed before the
                // partial copy can be deleted.
                file.reset();
                DeleteFileW(copy.c_str());
                break;
            }
            entry.copy = copy;
            return entry;
        }
    }
    reason = L"not quarantined: " + (reasons.empty() ? std::wstring(L"no quarantine folder") : reasons);
    return std::nullopt;
}

// Comments that are not valid manifest lines are skipped without a message, so a backup that
// quarantined nothing gives an empty list.
std::vector<QuarantineEntry> QuarantineManifest(const OpenedBackup& backup) {
    std::vector<QuarantineEntry> entries;
    for (const RegComment& comment : backup.Comments()) {
        if (std::optional<QuarantineEntry> entry = ParseManifestLine(comment.text)) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

// Decides from its arguments alone; an empty string means the undo may go on. A run that cannot
// write machine-wide is not refused here, and for others the backup's own refusal takes precedence
// over that of the folder.
std::wstring FileUndoRefusal(bool runWritesMachineWide, const std::wstring& machineWideRefusal,
                             bool copiesInSecuredFolder) {
    if (!runWritesMachineWide) {
        return L"";
    }
    if (!machineWideRefusal.empty()) {
        return machineWideRefusal;
    }
    if (!copiesInSecuredFolder) {
        return L"its quarantined copy is in a folder any user can write";
    }
    return L"";
}

std::wstring FileUndoRefusal(const OpenedBackup& backup, const std::vector<QuarantineEntry>& entries) {
    // Starts true, so a backup without quarantined files is not refused on their account. After
    // that a single entry outside a secured machine-wide folder turns it false for the whole undo.
    bool secured = true;
    for (const QuarantineEntry& entry : entries) {
        BackupScope scope = BackupScope::PerUser;
        bool inFolder = InAQuarantineFolder(entry.copy, &scope);
        bool folderSecure = false;
        if (inFolder && scope == BackupScope::MachineWide) {
            // InAQuarantineFolder tells the scope but not which place matched, so the place is
            // looked up again to have its security checked. A copy in a per-user folder never gets
            // this far and counts as not secured.
            for (const BackupPlace& place : QuarantinePlaces(BackupScope::MachineWide)) {
                if (_wcsicmp(place.Folder().c_str(), FolderOf(entry.copy).c_str()) == 0 && FolderFoundSecure(place)) {
                    folderSecure = true;
                }
            }
        }
        secured = secured && folderSecure;
    }
    return FileUndoRefusal(CanWriteMachineWide(), MachineWideRefusal(backup.Facts()), secured);
}

// Handles each entry on its own, so one failure does not stop the others, and returns one message
// for each entry that failed. An empty result means nothing failed. A refusal that is not empty is
// reported for each entry, and no file is touched.
std::vector<std::wstring> PutBackFiles(const std::vector<QuarantineEntry>& entries, const std::wstring& refusal) {
    std::vector<std::wstring> failures;
    for (const QuarantineEntry& entry : entries) {
        auto fail = [&](const std::wstring& reason) { failures.push_back(entry.path + kNotPutBack + reason); };
        if (!refusal.empty()) {
            fail(refusal);
            continue;
        }
        if (!InAQuarantineFolder(entry.copy)) {
            fail(L"its copy " + entry.copy + L" is not in a quarantine folder");
            continue;
        }
        // The stick may have come back under another letter: if E:\autorun.inf was taken from a
        // volume that is now F:, the target is F:\autorun.inf. Messages still name the path in the
        // manifest.
        std::optional<std::wstring> root = RootWithSerial(entry.path, entry.serial);
        if (!root) {
            fail(L"drive " + entry.path.substr(0, 2) + L" with serial " + SerialText(entry.serial) +
                 L" is not present");
            continue;
        }
        const std::wstring target = *root + L"autorun.inf";
        std::wstring why;
        if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Already back (an earlier undo that went part of the way, or a delete that failed).
            std::optional<FileBytes> there = ReadFileBytes(target, why);
            // A file with the same size and CRC counts as put back and gives no failure, which
            // lets an undo be repeated. Its attributes are left as they are.
            if (!there || there->bytes.size() != entry.size || there->crc != entry.crc) {
                fail(L"a file is already there");
            }
            continue;
        }
        std::optional<FileBytes> copy = ReadFileBytes(entry.copy, why);
        if (!copy) {
            fail(L"its copy " + entry.copy + L" could not be read: " + why);
            continue;
        }
        // The check is made on the bytes in memory, and those same bytes are written below, so a
        // later change to the copy on disk cannot slip in between.
        if (copy->bytes.size() != entry.size || copy->crc != entry.crc) {
            fail(L"its copy " + entry.copy + L" differs from what was quarantined");
            continue;
        }
        // CREATE_NEW: a file that appears meanwhile is never overwritten.
        UniqueFileHandle file(
            CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            DWORD error = GetLastError();
            fail(error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? std::wstring(L"a file is already there")
                                                                             : SysErrorMessage(error));
            continue;
        }
        const bool written = WriteAll(file.get(), copy->bytes);
        // Kept at once, because closing the handle and deleting the file can replace the thread's
        // last error. The close itself must come before the delete and the read-back, as the
        // handle shares no access.
        const DWORD writeError = GetLastError();
        file.reset();
        if (!written) {
            DeleteFileW(target.c_str());
            fail(SysErrorMessage(writeError));
            continue;
        }
        std::optional<FileBytes> back = ReadFileBytes(target, why);
        if (!back || back->bytes.size() != entry.size || back->crc != entry.crc) {
            fail(L"it reads differently after it was written back");
            continue;
        }
        // Attributes come last, once the content has been confirmed. A recorded value of 0 means
        // none of the kept bits was set, and FILE_ATTRIBUTE_NORMAL is how Windows expresses that.
        if (!SetFileAttributesW(target.c_str(), entry.attributes ? entry.attributes : FILE_ATTRIBUTE_NORMAL)) {
            fail(L"its attributes could not be set back. " + SysErrorMessage(GetLastError()));
        }
    }
    return failures;
}

void RemoveQuarantinedCopies(const std::vector<QuarantineEntry>& entries) {
    for (const QuarantineEntry& entry : entries) {
        // The path comes from manifest text, so the folder and extension test decides what may be
        // deleted. A delete that fails is not reported, and the copy then stays.
        if (InAQuarantineFolder(entry.copy)) {
            DeleteFileW(entry.copy.c_str());
        }
    }
}
