#include "ui/WorkerThread.h"

#include <utility>

#include "ui/Application.h"

namespace ui {

namespace {

// The waiting thread looks at its queue at least this often, so that the system never takes it
// for hung (Windows does after 5 s without a look).
constexpr DWORD kQueueLookMs = 100;
// A window that never validates could keep the paint loop going; it gets another turn next look.
constexpr int kPaintsPerLook = 64;

void PaintPending() {
    MSG message;
    for (int i = 0; i < kPaintsPerLook && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE | PM_QS_PAINT);
         ++i) {
        DispatchMessageW(&message);
    }
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> work) : work_(std::move(work)) {
    thread_.reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    if (!thread_) {
        Run(this);
    }
}

WorkerThread::~WorkerThread() {
    if (thread_) {
        WaitForSingleObject(thread_.get(), INFINITE);
    }
}

DWORD WINAPI WorkerThread::Run(void* parameter) {
    auto* worker = static_cast<WorkerThread*>(parameter);
    try {
        worker->work_();
    } catch (...) {
        worker->error_ = std::current_exception();
    }
    return 0;
}

void WorkerThread::Wait() {
    if (thread_) {
        HANDLE done = thread_.get();
        while (MsgWaitForMultipleObjects(1, &done, FALSE, kQueueLookMs, QS_SENDMESSAGE | QS_PAINT) != WAIT_OBJECT_0) {
            AnswerSentMessages();
            PaintPending();
        }
        thread_.reset();
    }
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void RunOnWorkerThread(const std::function<void()>& work) {
    WorkerThread worker(work);
    worker.Wait();
}

}  // namespace ui
