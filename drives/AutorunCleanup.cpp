#include "drives/AutorunCleanup.h"

#include <windows.h>

#include <utility>

#include "base/SystemError.h"
#include "drives/CommandStarter.h"
#include "drives/Drives.h"

namespace {

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::vector<ActionFailure>> CleanAutorunFiles() {
    std::optional<std::vector<std::wstring>> roots = EnumerateDrives();
    if (!roots) {
        return std::nullopt;
    }
    // Full path: an attrib.exe/.com/.bat/.cmd left at the root of the drive would be found first.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"autorun.inf -h -s -r ", SW_HIDE, true);
    std::vector<ActionFailure> failures;
    for (const std::wstring& root : *roots) {
        const std::wstring path = root + L"autorun.inf";
        // Some protection tools make a folder of that name on purpose, so that no file can be put there.
        if (IsFolder(GetFileAttributesW(path.c_str()))) {
            continue;
        }
        attrib.SetDefaultDir(root);
        attrib.Run();
        if (DeleteFileW(path.c_str())) {
            continue;
        }
        DWORD error = GetLastError();
        // Gone or never there (an empty card reader, too) is what the user wants.
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)) {
            failures.push_back({path, SysErrorMessage(error)});
        }
    }
    return failures;
}

std::optional<std::vector<AutorunFile>> FindAutorunFiles() {
    std::optional<std::vector<std::wstring>> roots = EnumerateDrives();
    if (!roots) {
        return std::nullopt;
    }
    std::vector<AutorunFile> files;
    for (const std::wstring& root : *roots) {
        const std::wstring path = root + L"autorun.inf";
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)) {
            files.push_back({path, attributes});
        }
    }
    return files;
}

std::wstring AttributeWords(DWORD attributes) {
    std::wstring words;
    const std::pair<DWORD, const wchar_t*> named[] = {
        {FILE_ATTRIBUTE_HIDDEN, L"hidden"}, {FILE_ATTRIBUTE_SYSTEM, L"system"}, {FILE_ATTRIBUTE_READONLY, L"read-only"}};
    for (const auto& [bit, word] : named) {
        if (attributes & bit) {
            words += (words.empty() ? L"" : L", ") + std::wstring(word);
        }
    }
    return words;
}
