#include "drives/CommandStarter.h"

#include <shellapi.h>

#include "base/UniqueHandle.h"

void CommandStarter::Run() const {
    // Windows refuses to start a process in a folder that does not exist; Wine starts it in
    // another folder instead, where attrib would change files nobody chose. Refuse it everywhere.
    if (!defaultDir_.empty()) {
        DWORD attributes = GetFileAttributesW(defaultDir_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return;
        }
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner_;
    info.lpVerb = L"open";
    info.lpFile = command_.c_str();
    info.lpParameters = parameters_.c_str();
    info.lpDirectory = defaultDir_.c_str();
    info.nShow = showCommand_;
    if (!ShellExecuteExW(&info)) {
        return;
    }
    UniqueKernelHandle process(info.hProcess);
    if (wait_ && process) {
        WaitForSingleObject(process.get(), INFINITE);
    }
}

std::wstring ProgramPathIn(const std::wstring& folder, const std::wstring& fileName) {
    if (folder.empty()) {
        return {};  // no start at all rather than a search by bare name
    }
    return folder.back() == L'\\' ? folder + fileName : folder + L'\\' + fileName;
}

std::wstring SystemProgramPath(const std::wstring& fileName) {
    wchar_t folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // 0 is a failure, MAX_PATH or more the size the folder would need.
    return ProgramPathIn(length < MAX_PATH ? std::wstring(folder, length) : std::wstring(), fileName);
}
