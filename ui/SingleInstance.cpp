#include "ui/SingleInstance.h"

#include <cstdint>

namespace ui {

namespace {

constexpr DWORD kWaitForRunningCopyMs = 5000;

std::wstring SharedWindowName(const std::wstring& mutexName) {
    return mutexName + L".MainWindow";
}

}  // namespace

std::wstring MutexName(std::wstring_view exePath) {
    size_t slash = exePath.find_last_of(L"\\/");
    std::wstring name(slash == std::wstring_view::npos ? exePath : exePath.substr(slash + 1));
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return name;
}

SingleInstance::SingleInstance(const std::wstring& name) : name_(name) {
    // Without a mutex no other copy is assumed.
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    anotherCopy_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
    if (!anotherCopy_) {
        sharedWindow_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint64_t),
                                               SharedWindowName(name).c_str()));
    }
}

void SingleInstance::PublishWindow(HWND window) {
    if (!sharedWindow_) {
        return;
    }
    UniqueMapView view(MapViewOfFile(sharedWindow_.get(), FILE_MAP_WRITE, 0, 0, sizeof(uint64_t)));
    if (view) {
        *static_cast<uint64_t*>(view.get()) = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
    }
}

void SingleInstance::ActivateRunningCopy() const {
    HWND window = nullptr;
    DWORD started = GetTickCount();
    while (!window && GetTickCount() - started < kWaitForRunningCopyMs) {
        UniqueKernelHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, SharedWindowName(name_).c_str()));
        if (mapping) {
            UniqueMapView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(uint64_t)));
            if (view) {
                window = reinterpret_cast<HWND>(static_cast<uintptr_t>(*static_cast<const uint64_t*>(view.get())));
            }
        }
        if (!window || !IsWindow(window)) {
            window = nullptr;
            Sleep(50);
        }
    }
    if (!window) {
        return;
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
}

}  // namespace ui
