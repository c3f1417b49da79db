#pragma once

// What the tests of backups need where Wine differs from Windows: Wine shows every file as owned
// by the user who runs the program, with a DACL made from the file's Unix mode, and keeps no
// owner or DACL it is given, so no file there is trusted for machine-wide items. The decision
// itself is a table test (BackupTrust); these let the rest of an undo run on Wine's registry.

#include <windows.h>

#include "registry/Backup.h"

// Whether the tests run under Wine.
inline bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A backup opened as the undo opens it, its facts as Windows shows them for a file the program
// wrote to its secured machine-wide folder.
class TrustedBackup : public OpenedBackup {
  public:
    explicit TrustedBackup(const std::wstring& path) : OpenedBackup(path) {
        facts_.inSecuredMachineFolder = true;
        facts_.reparsePoint = false;
        facts_.otherNames = false;
        facts_.owner = FileOwner::AdministratorsOrSystem;
        facts_.othersMayWrite = false;
    }
};
