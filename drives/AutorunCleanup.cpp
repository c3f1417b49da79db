#include "drives/AutorunCleanup.h"

#include "drives/CommandStarter.h"
#include "drives/Drives.h"

bool CleanAutorunFiles(HWND owner) {
    std::optional<std::vector<std::wstring>> roots = EnumerateDrives();
    if (!roots) {
        return false;
    }
    // Full path: an attrib.exe/.com/.bat/.cmd left at the root of the drive would be found first.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"autorun.inf -h -s -r ", SW_HIDE, true);
    attrib.SetOwner(owner);
    for (const std::wstring& root : *roots) {
        attrib.SetDefaultDir(root);
        attrib.Run();
        DeleteFileW((root + L"autorun.inf").c_str());
    }
    return true;
}
