#pragma once

// Makes one registry write of another running process fail for real, as a key deleted by someone
// else between its open and its write would: a debugger stops the process at RegSetValueExW when
// it writes the named value, deletes the key that write goes to (through a duplicate of the
// process's own key handle) and lets it go on, so the write finds its key deleted.
// Windows and Wine check a key's access when it is opened, so a key that opens with full access
// cannot otherwise be made to refuse a write.

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace tolvane_test {

class RegistryWriteFault {
  public:
    // Attaches to the process and arms the fault; throws std::runtime_error when it cannot.
    RegistryWriteFault(DWORD processId, std::wstring valueName);
    // Disarms and detaches; the process goes on running.
    ~RegistryWriteFault();
    RegistryWriteFault(const RegistryWriteFault&) = delete;
    RegistryWriteFault& operator=(const RegistryWriteFault&) = delete;

    // True once the key of the named write has been deleted.
    bool Fired() const { return fired_; }

  private:
    void Run();

    DWORD processId_;
    std::wstring valueName_;
    std::atomic<bool> fired_{false};
    std::atomic<bool> stop_{false};
    HANDLE armed_ = nullptr;  // set once attached and armed, or once attaching failed
    std::wstring failure_;
    std::thread debugger_;
};

}  // namespace tolvane_test
