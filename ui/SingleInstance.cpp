#include "ui/SingleInstance.h"

#include <tlhelp32.h>

namespace ui {

namespace {

constexpr DWORD kWaitForRunningCopyMs = 5000;

using GetProcessImageFileNameWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

std::wstring FileNameOf(std::wstring_view path) {
    size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// kernel32 has it from Windows 7 on; psapi.dll, taken from the system folder, before.
GetProcessImageFileNameWFn ProcessImageFileName() {
    static const GetProcessImageFileNameWFn fn = [] {
        auto found = reinterpret_cast<GetProcessImageFileNameWFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessImageFileNameW")));
        if (found) {
            return found;
        }
        wchar_t path[MAX_PATH];
        UINT length = GetSystemDirectoryW(path, MAX_PATH);
        if (length == 0 || length + 11 >= MAX_PATH) {
            return found;
        }
        HMODULE psapi = LoadLibraryW((std::wstring(path, length) + L"\\psapi.dll").c_str());
        return psapi ? reinterpret_cast<GetProcessImageFileNameWFn>(
                           reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessImageFileNameW")))
                     : nullptr;
    }();
    return fn;
}

// The file name of a live process's executable; empty when it cannot be read or the process ended.
std::wstring LiveProcessFileName(DWORD processId) {
    // The limited right reaches an elevated copy too (Vista on); Windows XP knows only the full one.
    UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        process.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    }
    GetProcessImageFileNameWFn imageFileName = ProcessImageFileName();
    DWORD exitCode = 0;
    if (!process || !imageFileName || !GetExitCodeProcess(process.get(), &exitCode) || exitCode != STILL_ACTIVE) {
        return {};
    }
    wchar_t image[MAX_PATH * 2];
    DWORD length = imageFileName(process.get(), image, static_cast<DWORD>(std::size(image)));
    return FileNameOf(std::wstring_view(image, length));
}

struct CopySearch {
    std::wstring exeFileName;
    HWND found = nullptr;
};

BOOL CALLBACK FindRunningCopy(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<CopySearch*>(param);
    if (IsRunningCopyWindow(window, search->exeFileName)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::wstring OwnExeFileName() {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return FileNameOf(std::wstring_view(path, length));
}

}  // namespace

std::wstring MutexName(std::wstring_view exePath) {
    std::wstring name = FileNameOf(exePath);
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return name;
}

bool IsRunningCopyWindow(HWND window, std::wstring_view exeFileName) {
    wchar_t className[16] = {};
    if (GetClassNameW(window, className, static_cast<int>(std::size(className))) == 0 ||
        std::wstring_view(className) != L"TForm1") {
        return false;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0 || processId == GetCurrentProcessId()) {
        return false;
    }
    std::wstring fileName = LiveProcessFileName(processId);
    // The same letters a to z as the mutex's name.
    return !fileName.empty() && MutexName(fileName) == MutexName(exeFileName);
}

bool OtherCopyProcessRunning(std::wstring_view exeFileName) {
    // Toolhelp says "none" with INVALID_HANDLE_VALUE, as CreateFile does.
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return false;
    }
    const std::wstring wanted = MutexName(exeFileName);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != GetCurrentProcessId() && MutexName(entry.szExeFile) == wanted) {
            return true;
        }
    }
    return false;
}

SingleInstance::SingleInstance(const std::wstring& name) {
    // Without a mutex (access denied: a copy under another account or elevation level owns the
    // name) no other copy is assumed.
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    anotherCopy_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
}

bool SingleInstance::ActivateRunningCopy() const {
    CopySearch search{OwnExeFileName()};
    DWORD started = GetTickCount();
    for (;;) {
        EnumWindows(FindRunningCopy, reinterpret_cast<LPARAM>(&search));
        if (search.found || GetTickCount() - started >= kWaitForRunningCopyMs) {
            break;
        }
        Sleep(50);
    }
    HWND window = search.found;
    if (!window) {
        return false;
    }
    // A minimised program is its minimised owner, the window with the taskbar button.
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && IsIconic(owner)) {
        ShowWindow(owner, SW_RESTORE);
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    }
    SetForegroundWindow(window);
    return true;
}

}  // namespace ui
