#include "app/SingleInstance.h"

#include <tlhelp32.h>

#include <algorithm>

#include "app/MainForm.h"

namespace {

constexpr DWORD kWaitForRunningCopyMs = 5000;

using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetProcessImageFileNameWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

std::wstring FileNameOf(std::wstring_view path) {
    size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// Vista on; Windows XP lacks it.
QueryFullProcessImageNameWFn FullProcessImageName() {
    static const auto fn = reinterpret_cast<QueryFullProcessImageNameWFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
    return fn;
}

// kernel32 has it from Windows 7 on; psapi.dll, taken from the system folder, before.
GetProcessImageFileNameWFn ProcessImageFileName() {
    static const GetProcessImageFileNameWFn fn = [] {
        auto found = reinterpret_cast<GetProcessImageFileNameWFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessImageFileNameW")));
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

// Each drive letter with the device it names now ("C:", "\Device\HarddiskVolume1").
std::vector<std::pair<std::wstring, std::wstring>> DriveDevices() {
    std::vector<std::pair<std::wstring, std::wstring>> drives;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        wchar_t device[MAX_PATH];
        if (QueryDosDeviceW(drive.c_str(), device, MAX_PATH) != 0) {
            drives.emplace_back(drive, device);
        }
    }
    return drives;
}

// The full path of a process's image; nothing when it cannot be read.
std::optional<std::wstring> ProcessImagePath(HANDLE process) {
    wchar_t image[MAX_PATH * 2];
    if (QueryFullProcessImageNameWFn full = FullProcessImageName()) {
        DWORD length = static_cast<DWORD>(std::size(image));
        if (!full(process, 0, image, &length) || length == 0) {
            return std::nullopt;
        }
        return std::wstring(image, length);
    }
    GetProcessImageFileNameWFn deviceName = ProcessImageFileName();
    DWORD length = deviceName ? deviceName(process, image, static_cast<DWORD>(std::size(image))) : 0;
    if (length == 0) {
        return std::nullopt;
    }
    return DosPathOfDevicePath(std::wstring_view(image, length), DriveDevices());
}

// The integrity level's RID of a process; 0 where Windows has no levels (XP); nothing when its
// token cannot be read, as an elevated process's cannot by a standard user.
std::optional<DWORD> IntegrityLevel(HANDLE process) {
    UniqueKernelHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) {
        return std::nullopt;
    }
    alignas(TOKEN_MANDATORY_LABEL) BYTE buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer, sizeof buffer, &needed)) {
        return GetLastError() == ERROR_INVALID_PARAMETER ? std::optional<DWORD>(0) : std::nullopt;
    }
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    UCHAR count = *GetSidSubAuthorityCount(sid);
    return count == 0 ? 0 : *GetSidSubAuthority(sid, count - 1u);
}

std::optional<BY_HANDLE_FILE_INFORMATION> FileIdentity(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    return information;
}

std::wstring NormalisedPath(const std::wstring& path) {
    wchar_t full[MAX_PATH * 2];
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    if (length == 0 || length >= std::size(full)) {
        return path;
    }
    wchar_t longPath[MAX_PATH * 2];
    DWORD longLength = GetLongPathNameW(full, longPath, static_cast<DWORD>(std::size(longPath)));
    return longLength == 0 || longLength >= std::size(longPath) ? std::wstring(full, length)
                                                                : std::wstring(longPath, longLength);
}

// The same path after normalisation, or the same file on the same volume (a hard link, a
// subst drive, a short name).
bool SameFile(const std::wstring& a, const std::wstring& b) {
    if (lstrcmpiW(NormalisedPath(a).c_str(), NormalisedPath(b).c_str()) == 0) {
        return true;
    }
    std::optional<BY_HANDLE_FILE_INFORMATION> first = FileIdentity(a);
    std::optional<BY_HANDLE_FILE_INFORMATION> second = FileIdentity(b);
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
           first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

std::wstring OwnExePath() {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, length);
}

// The running copies now: checked processes whose file name is ours (the mutex's name).
std::vector<DWORD> RunningCopies() {
    std::vector<DWORD> copies;
    // Toolhelp says "none" with INVALID_HANDLE_VALUE, as CreateFile does.
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return copies;
    }
    const std::wstring wanted = MutexName(OwnExePath());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (MutexName(entry.szExeFile) == wanted && IsRunningCopy(entry.th32ProcessID)) {
            copies.push_back(entry.th32ProcessID);
        }
    }
    return copies;
}

struct CopySearch {
    std::vector<DWORD> copies;
    HWND found = nullptr;
};

BOOL CALLBACK FindRunningCopy(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<CopySearch*>(param);
    wchar_t className[16] = {};
    DWORD processId = 0;
    if (GetClassNameW(window, className, static_cast<int>(std::size(className))) != 0 &&
        std::wstring_view(className) == TForm1::kClassName && GetWindowThreadProcessId(window, &processId) &&
        std::find(search->copies.begin(), search->copies.end(), processId) != search->copies.end()) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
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

std::optional<std::wstring> DosPathOfDevicePath(std::wstring_view devicePath,
                                                const std::vector<std::pair<std::wstring, std::wstring>>& drives) {
    for (const auto& [drive, device] : drives) {
        // The device's name whole: "\Device\HarddiskVolume1" is no prefix of "...Volume10\x".
        if (!device.empty() && devicePath.size() > device.size() && devicePath[device.size()] == L'\\' &&
            CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, devicePath.data(), static_cast<int>(device.size()),
                           device.data(), static_cast<int>(device.size())) == CSTR_EQUAL) {
            return drive + std::wstring(devicePath.substr(device.size()));
        }
    }
    return std::nullopt;
}

bool IsRunningCopy(DWORD processId) {
    if (processId == 0 || processId == GetCurrentProcessId()) {
        return false;
    }
    // The limited right reaches an elevated copy too (Vista on); Windows XP knows only the full one.
    UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        process.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    }
    DWORD exitCode = 0;
    if (!process || !GetExitCodeProcess(process.get(), &exitCode) || exitCode != STILL_ACTIVE) {
        return false;
    }
    // A copy above this one's level cannot be brought forward from here, and is not what the
    // user started; one whose level cannot be read may be anything.
    std::optional<DWORD> level = IntegrityLevel(process.get());
    std::optional<DWORD> ownLevel = IntegrityLevel(GetCurrentProcess());
    if (!level || !ownLevel || *level > *ownLevel) {
        return false;
    }
    std::optional<std::wstring> image = ProcessImagePath(process.get());
    return image && SameFile(*image, OwnExePath());
}

bool IsRunningCopyWindow(HWND window) {
    wchar_t className[16] = {};
    if (GetClassNameW(window, className, static_cast<int>(std::size(className))) == 0 ||
        std::wstring_view(className) != TForm1::kClassName) {
        return false;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return IsRunningCopy(processId);
}

bool OtherCopyProcessRunning() {
    return !RunningCopies().empty();
}

SingleInstance::SingleInstance(const std::wstring& name) {
    // Without a mutex (access denied: a copy under another account or elevation level owns the
    // name) no other copy is assumed.
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    anotherCopy_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
}

bool SingleInstance::ActivateRunningCopy() const {
    CopySearch search;
    DWORD started = GetTickCount();
    for (;;) {
        // Only a checked copy is waited for: a name squatted by another program costs nothing.
        search.copies = RunningCopies();
        if (search.copies.empty()) {
            return false;
        }
        EnumWindows(FindRunningCopy, reinterpret_cast<LPARAM>(&search));
        if (search.found || GetTickCount() - started >= kWaitForRunningCopyMs) {
            break;
        }
        Sleep(50);
    }
    HWND window = search.found;
    // Checked again right before it is touched: the process may have ended and its id been reused.
    if (!window || !IsRunningCopyWindow(window)) {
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
