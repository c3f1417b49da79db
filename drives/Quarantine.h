#pragma once

// The quarantine of the autorun cleanup: each autorun.inf it removes is first copied, bytes only,
// into a quarantine folder beside the backups (same places, same protected DACL, same refusal of
// links), and its manifest line goes into the cleanup's backup file, as a comment regedit skips.
// Undo writes each file back to the drive with the same volume serial number.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "registry/Backup.h"

// The autorun cleanup's name, as its backups carry it.
inline constexpr wchar_t kAutorunAction[] = L"Fix Situation";
// The end of every quarantined copy's name: no program is registered for it, so nothing opens or runs it.
inline constexpr wchar_t kQuarantinedExtension[] = L".quarantined";

// One quarantined file, as its manifest line names it.
struct QuarantineEntry {
    std::wstring path;  // "E:\autorun.inf"
    std::wstring copy;  // the quarantined copy's full path
    DWORD serial = 0;   // the drive's volume serial number
    std::wstring label;
    unsigned long long size = 0;
    DWORD attributes = 0;
    unsigned long crc = 0;  // CRC-32 of the bytes

    bool operator==(const QuarantineEntry&) const = default;
};

// The manifest line of an entry, without the comment's semicolon, and back; nothing for a line
// that is no manifest line or is damaged.
std::wstring ManifestLine(const QuarantineEntry& entry);
std::optional<QuarantineEntry> ParseManifestLine(const std::wstring& line);

// "1234-ABCD", as Windows shows a volume serial number.
std::wstring SerialText(DWORD serial);

// The quarantine folders of a scope, the usual one first: beside that scope's backups folders.
std::vector<BackupPlace> QuarantinePlaces(BackupScope scope);

// The time stamp of copies made now: "2026-12-14 10-42-07".
std::wstring QuarantineStamp();
// The copy's name for a drive's file at a time stamp ("2026-12-14 10-42-07"): "<stamp> E autorun.inf.quarantined".
std::wstring QuarantineName(const std::wstring& stamp, wchar_t driveLetter, int sequence = 1);

// The bytes of a file and their CRC-32, read without following a link.
struct FileBytes {
    std::string bytes;
    unsigned long crc = 0;
};
// The reason, the system's text, when the file cannot be read whole.
std::optional<FileBytes> ReadFileBytes(const std::wstring& path, std::wstring& reason);
unsigned long Crc32(const std::string& bytes);

// Copies the drive root's file into the first quarantine folder of this run's scope that can be
// prepared; the entry, or nothing and the reason ("not quarantined: ...").
std::optional<QuarantineEntry> QuarantineFile(const std::wstring& path, const std::wstring& stamp,
                                              std::wstring& reason);

// The entries of an opened backup's manifest.
std::vector<QuarantineEntry> QuarantineManifest(const OpenedBackup& backup);

// Why this run may not write the backup's files back; empty when it may. A run that cannot write
// machine-wide writes with the user's own rights; an elevated one only from a trusted backup whose
// copies lie in a machine-wide quarantine folder found secured.
std::wstring FileUndoRefusal(bool runWritesMachineWide, const std::wstring& machineWideRefusal,
                             bool copiesInSecuredFolder);
// The same for this run and this backup.
std::wstring FileUndoRefusal(const OpenedBackup& backup, const std::vector<QuarantineEntry>& entries);

// Writes each file back where the drive with its serial number is, when the place is free, and
// checks it against its size and CRC-32; one line for each file not put back, with the reason.
// `refusal`, when given, refuses every file with it.
std::vector<std::wstring> PutBackFiles(const std::vector<QuarantineEntry>& entries, const std::wstring& refusal);

// Deletes the copies once their backup is undone in full.
void RemoveQuarantinedCopies(const std::vector<QuarantineEntry>& entries);
