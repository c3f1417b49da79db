#include "drives/HiddenFileRestore.h"

#include "drives/CommandStarter.h"

void RestoreHiddenFiles(const std::wstring& folder, HWND owner) {
    // Full path for the same reason as the autorun cleanup: the folder may hold its own attrib.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"*.* -h -s /s /d", SW_SHOWNORMAL, false);
    attrib.SetOwner(owner);
    attrib.SetDefaultDir(folder);
    attrib.Run();
}
