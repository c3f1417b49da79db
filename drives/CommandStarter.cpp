#include "drives/CommandStarter.h"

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
    // Started directly, never through the shell: for an .exe the shell follows the exefile
    // association, which any user (and so malware) can point elsewhere under HKCU\Software\Classes,
    // and the tool would start that program, elevated when it runs elevated. Wine never consults
    // that association, so no test here can show the difference.
    std::wstring commandLine = L"\"" + command_ + L"\" " + parameters_;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand_);
    // A hidden command gets no console at all, a shown one a console window of its own.
    DWORD flags = showCommand_ == SW_HIDE ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(command_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        defaultDir_.empty() ? nullptr : defaultDir_.c_str(), &startup, &started)) {
        return;
    }
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    if (wait_) {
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
