#include "drives/CommandStarter.h"

#include <vector>

#include "base/UniqueHandle.h"
#include "registry/Registry.h"

namespace {

std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

CommandStarter::Outcome CommandStarter::Run() const {
    // Windows refuses to start a process in a folder that does not exist; Wine starts it in
    // another folder instead, where attrib would change files nobody chose. Refuse it everywhere.
    if (!defaultDir_.empty()) {
        DWORD attributes = GetFileAttributesW(defaultDir_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return Outcome::NotStarted;
        }
    }
    // CreateProcess starts a debugger named there instead of the program; Wine ignores the value.
    if (ImageDebugger(FileNameOf(command_))) {
        return Outcome::Redirected;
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
        return Outcome::NotStarted;
    }
    UniqueKernelHandle process(started.hProcess);
    UniqueKernelHandle thread(started.hThread);
    if (!wait_) {
        return Outcome::Started;
    }
    return WaitForSingleObject(process.get(), waitLimitMs_) == WAIT_OBJECT_0 ? Outcome::Ended : Outcome::StillRunning;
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

std::wstring ExecutionOptionsKey(const std::wstring& fileName) {
    return LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\)" + fileName;
}

std::optional<std::wstring> ImageDebugger(const std::wstring& fileName) {
    const REGSAM view = Registry::RunningUnderWow64() ? KEY_WOW64_64KEY : 0;
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ExecutionOptionsKey(fileName).c_str(), 0, KEY_QUERY_VALUE | view,
                      key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(key.get(), L"Debugger", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), L"Debugger", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring debugger(text.data());
    // An empty value names no program to start instead.
    if (debugger.find_first_not_of(L' ') == std::wstring::npos) {
        return std::nullopt;
    }
    return debugger;
}

std::wstring AttribRedirectedText(const std::wstring& debugger) {
    return L"attrib.exe is redirected to " + debugger +
           L" by Image File Execution Options; Tolvane will not start it. Fix Entire Restrictions\u2026 / remove "
           L"the value first.";
}
