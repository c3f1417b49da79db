/*
 * Plants a breakpoint on RegSetValueExW in another process and, when that process writes the
 * chosen value, deletes the key under the write. The constructor starts a thread that attaches as
 * debugger and then blocks until that thread signals armed_. Run does all the debugging on this
 * one thread, because Windows delivers debug events only to the thread that attached. Calls for
 * other values are stepped over and the breakpoint is put back; the matching call uses it up. The
 * destructor raises stop_ and joins, so the original byte is restored before the debugger
 * detaches.
 */
#include "tests/actions/RegistryWriteFault.h"

#include <psapi.h>

#include <stdexcept>
#include <vector>

#include "base/Text.h"
#include "base/UniqueHandle.h"

namespace tolvane_test {

namespace {

// One byte long, so saving and restoring a single byte of the function is enough.
constexpr BYTE kBreakpoint = 0xCC;
constexpr DWORD kTrapFlag = 0x100;

using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);

std::wstring BaseName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// RegSetValueExW's address in the other process: the same offset in the module of the same name.
void* RemoteRegSetValueExW(HANDLE process) {
    // The export may be forwarded to another DLL, so the module that really holds the address is
    // looked up from the address itself.
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    auto local = reinterpret_cast<const BYTE*>(GetProcAddress(advapi, "RegSetValueExW"));
    HMODULE localModule = nullptr;
    if (!local ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(local), &localModule)) {
        return nullptr;
    }
    wchar_t localPath[MAX_PATH] = {};
    GetModuleFileNameW(localModule, localPath, MAX_PATH);
    std::wstring wanted = BaseName(localPath);

    std::vector<HMODULE> modules(512);
    DWORD needed = 0;
    if (!EnumProcessModulesEx(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                              LIST_MODULES_ALL)) {
        return nullptr;
    }
    // needed is in bytes: 320 with 8-byte handles means 40 modules. The smaller count drops
    // unfilled slots and caps the list at 512.
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE module : modules) {
        wchar_t name[MAX_PATH] = {};
        GetModuleBaseNameW(process, module, name, MAX_PATH);
        if (_wcsicmp(name, wanted.c_str()) == 0) {
            // With the function at 0x7100 in a module at 0x7000 here, a remote base of 0x9000
            // gives 0x9100. This relies on both processes mapping the same module file.
            return reinterpret_cast<BYTE*>(module) + (local - reinterpret_cast<const BYTE*>(localModule));
        }
    }
    return nullptr;
}

// Reads up to 64 chunks of 64 characters, 4096 in all, stopping at the terminator or at a failed
// read. A null address, as when the default value is written, gives empty text.
std::wstring ReadRemoteText(HANDLE process, ULONG_PTR address) {
    if (!address) {
        return L"";
    }
    std::wstring text;
    wchar_t chunk[64];
    for (int i = 0; i < 64; ++i) {
        SIZE_T read = 0;
        if (!ReadProcessMemory(process, reinterpret_cast<const void*>(address + text.size() * sizeof(wchar_t)), chunk,
                               sizeof chunk, &read) ||
            read < sizeof(wchar_t)) {
            break;
        }
        for (size_t c = 0; c < read / sizeof(wchar_t); ++c) {
            if (!chunk[c]) {
                return text;
            }
            text += chunk[c];
        }
    }
    return text;
}

bool WriteByte(HANDLE process, void* address, BYTE value) {
    SIZE_T written = 0;
    bool ok = WriteProcessMemory(process, address, &value, 1, &written) && written == 1;
    // Without the flush a processor could still run the old byte.
    FlushInstructionCache(process, address, 1);
    return ok;
}

// Both are raw values from the other process: a handle and an address that mean nothing in this
// one until duplicated or read remotely.
struct CallArguments {
    ULONG_PTR key = 0;
    ULONG_PTR valueName = 0;
};

// Puts the thread back at the start of the call and reads the call's first two arguments.
CallArguments RewindAndRead(HANDLE process, CONTEXT& context, void* address) {
    CallArguments arguments;
#ifdef _WIN64
    (void)process;
    // After the breakpoint the instruction pointer is one byte past it, at 0x1001 for a breakpoint
    // at 0x1000. Only the local context changes here; the caller must write it back to the thread.
    context.Rip = reinterpret_cast<DWORD64>(address);
    arguments.key = context.Rcx;
    arguments.valueName = context.Rdx;
#else
    context.Eip = reinterpret_cast<DWORD>(address);
    DWORD stack[3] = {};
    ReadProcessMemory(process, reinterpret_cast<const void*>(context.Esp), stack, sizeof stack, nullptr);
    // The function has not run yet, so stack[0] is still the return address and the arguments
    // follow it.
    arguments.key = stack[1];
    arguments.valueName = stack[2];
#endif
    return arguments;
}

// Deletes the key behind another process's handle, with everything below it.
void DeleteRemoteKey(HANDLE process, ULONG_PTR remoteKey) {
    HANDLE key = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(remoteKey), GetCurrentProcess(), &key, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return;
    }
    // With a null subkey this empties the key but leaves the key itself, and a key that has
    // subkeys cannot be deleted. NtDeleteKey then removes it by handle, as no path is known here.
    RegDeleteTreeW(static_cast<HKEY>(key), nullptr);
    static const auto deleteKey = reinterpret_cast<NtDeleteKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    if (deleteKey) {
        deleteKey(key);
    }
    // Closes only the duplicate. The process keeps its own handle, which now refers to a deleted
    // key.
    RegCloseKey(static_cast<HKEY>(key));
}

}  // namespace

RegistryWriteFault::RegistryWriteFault(DWORD processId, std::wstring valueName)
    : processId_(processId), valueName_(std::move(valueName)) {
    // Must exist before the thread starts, since Run signals it.
    armed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    debugger_ = std::thread([this] { Run(); });
    if (WaitForSingleObject(armed_, 20000) != WAIT_OBJECT_0) {
        failure_ = L"the debugger did not arm in time";
    }
    if (!failure_.empty()) {
        // A throwing constructor gets no destructor call, and destroying a joinable thread would
        // end the test program, so the cleanup happens here.
        stop_ = true;
        debugger_.join();
        CloseHandle(armed_);
        throw std::runtime_error("RegistryWriteFault: " + ToUtf8(failure_));
    }
}

RegistryWriteFault::~RegistryWriteFault() {
    stop_ = true;
    if (debugger_.joinable()) {
        debugger_.join();
    }
    CloseHandle(armed_);
}

void RegistryWriteFault::Run() {
    if (!DebugActiveProcess(processId_)) {
        failure_ = L"DebugActiveProcess failed, error " + std::to_wstring(GetLastError());
        SetEvent(armed_);
        return;
    }
    // By default the debugged process is killed when its debugger thread ends.
    DebugSetProcessKillOnExit(FALSE);
    UniqueKernelHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId_));
    void* address = nullptr;
    BYTE original = 0;
    bool breakpointSet = false;
    DWORD rearmThread = 0;  // the thread stepping over the original instruction
    bool exited = false;
    bool draining = false;  // asked to stop: the breakpoint is gone, events already raised are let through

    for (;;) {
        // Stopping waits for a pending single step, because its trap would reach the process with
        // no debugger left to handle it.
        if (stop_ && !draining && rearmThread == 0) {
            if (breakpointSet) {
                WriteByte(process.get(), address, original);
                breakpointSet = false;
            }
            draining = true;
        }
        DEBUG_EVENT event{};
        // While draining, 200 ms without an event ends the loop. Otherwise the 50 ms limit lets
        // stop_ be noticed soon.
        if (!WaitForDebugEvent(&event, draining ? 200 : 50)) {
            if (draining || exited) {
                break;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                // The debugger owns this file handle and must close it.
                if (event.u.CreateProcessInfo.hFile) {
                    CloseHandle(event.u.CreateProcessInfo.hFile);
                }
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) {
                    CloseHandle(event.u.LoadDll.hFile);
                }
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                exited = true;
                break;
            case EXCEPTION_DEBUG_EVENT: {
                const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
                if (record.ExceptionCode == EXCEPTION_BREAKPOINT && address && record.ExceptionAddress == address) {
                    if (breakpointSet) {
                        WriteByte(process.get(), address, original);
                        breakpointSet = false;
                    }
                    UniqueKernelHandle thread(
                        OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId));
                    CONTEXT context{};
                    context.ContextFlags = CONTEXT_FULL;
                    GetThreadContext(thread.get(), &context);
                    CallArguments call = RewindAndRead(process.get(), context, address);
                    // After a match the breakpoint stays out, so the same call resumes at its
                    // original first instruction and meets the deleted key.
                    if (!fired_ && !draining && ReadRemoteText(process.get(), call.valueName) == valueName_) {
                        DeleteRemoteKey(process.get(), call.key);
                        fired_ = true;
                    } else if (!fired_ && !draining) {
                        // Step over the original instruction, then set the breakpoint again.
                        context.EFlags |= kTrapFlag;
                        rearmThread = event.dwThreadId;
                    }
                    // Needed in every case, even while draining: without the rewound pointer the
                    // thread would resume in the middle of an instruction.
                    SetThreadContext(thread.get(), &context);
                } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && event.dwThreadId == rearmThread) {
                    UniqueKernelHandle thread(
                        OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId));
                    CONTEXT context{};
                    context.ContextFlags = CONTEXT_CONTROL;
                    GetThreadContext(thread.get(), &context);
                    context.EFlags &= ~kTrapFlag;
                    SetThreadContext(thread.get(), &context);
                    rearmThread = 0;
                    // The original instruction has now run, so the breakpoint can return without
                    // stopping this same call again.
                    if (!fired_ && !stop_) {
                        breakpointSet = WriteByte(process.get(), address, kBreakpoint);
                    }
                } else if (record.ExceptionCode == EXCEPTION_BREAKPOINT && !address && !draining) {
                    // The break-in of the attach: every module is loaded, so the call can be found.
                    address = RemoteRegSetValueExW(process.get());
                    SIZE_T read = 0;
                    if (!address || !ReadProcessMemory(process.get(), address, &original, 1, &read) ||
                        !WriteByte(process.get(), address, kBreakpoint)) {
                        failure_ = L"RegSetValueExW not found in the process";
                        stop_ = true;
                    } else {
                        breakpointSet = true;
                    }
                    // Comes after failure_ is written, because the constructor reads it once the
                    // event is set.
                    SetEvent(armed_);
                } else if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    // The program's own exceptions (a C++ throw, too) go to its own handlers.
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            }
            default:
                break;
        }
        // The whole process stays frozen until this call, so the code byte and thread context are
        // changed while none of its threads run.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    if (!exited) {
        DebugActiveProcessStop(processId_);
    }
}

}  // namespace tolvane_test
