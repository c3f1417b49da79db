#pragma once

#include <windows.h>

#include <exception>
#include <functional>

#include "base/UniqueHandle.h"

namespace ui {

// Work started on a worker thread at once and waited for later. When no thread can be made the
// work runs on the caller's thread in the constructor. A worker never waited for is waited for,
// without answering anything, when it goes.
class WorkerThread {
  public:
    explicit WorkerThread(std::function<void()> work);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Waits for the work the way RunOnWorkerThread does; an error escaping it is raised here.
    void Wait();

  private:
    static DWORD WINAPI Run(void* parameter);

    std::function<void()> work_;
    std::exception_ptr error_;
    UniqueKernelHandle thread_;
};

// Runs work on a worker thread and waits for it, answering sent messages and painting this
// thread's windows meanwhile; input and posted messages stay queued for the next dispatch. An
// error escaping the work is raised again here. The work must not wait on this thread's windows
// except by sending to them.
void RunOnWorkerThread(const std::function<void()>& work);

}  // namespace ui
