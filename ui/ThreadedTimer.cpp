/*
 * Waits on a worker thread and delivers each tick through the message queue. The worker uses the
 * stop event's wait timeout as the interval and posts kTickMessage to a message-only window.
 * OnMessage then runs OnTimer on the thread that owns that window, never on the worker.
 */
#include "ui/ThreadedTimer.h"

#include "ui/Messages.h"

namespace ui {

struct WorkerStart {
    HWND target;
    HANDLE stop;
    unsigned intervalMs;
    WPARAM generation;
};

ThreadedTimer::ThreadedTimer(unsigned intervalMs) : intervalMs_(intervalMs) {}

ThreadedTimer::~ThreadedTimer() {
    Stop();
}

void ThreadedTimer::SetEnabled(bool enabled) {
    if (enabled == Enabled()) {
        return;
    }
    if (!enabled) {
        Stop();
        return;
    }
    if (!Handle()) {
        CreateBound({.className = L"TolvaneThreadedTimer", .parent = HWND_MESSAGE});
    }
    // A tick of an earlier worker may still be queued; raising the number first makes OnMessage
    // drop it.
    ++generation_;
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The worker gets copies of what it needs: it never touches this object.
    auto* start = new WorkerStart{Handle(), stop_.get(), intervalMs_, generation_};
    thread_.reset(CreateThread(nullptr, 0, Worker, start, 0, nullptr));
    // Without a thread nobody took over start, so it is freed here and Enabled() stays false.
    if (!thread_) {
        delete start;
        stop_.reset();
    }
}

DWORD WINAPI ThreadedTimer::Worker(void* parameter) {
    WorkerStart start = *static_cast<WorkerStart*>(parameter);
    delete static_cast<WorkerStart*>(parameter);
    while (WaitForSingleObject(start.stop, start.intervalMs) == WAIT_TIMEOUT) {
        PostMessageW(start.target, kTickMessage, start.generation, 0);
    }
    return 0;
}

void ThreadedTimer::Stop() {
    if (!thread_) {
        return;
    }
    SetEvent(stop_.get());
    // The worker waits on the raw stop handle, so it must have ended before that handle is closed.
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    stop_.reset();
}

LRESULT ThreadedTimer::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTickMessage) {
        if (Enabled() && wParam == generation_ && OnTimer) {
            OnTimer();
        }
        return 0;
    }
    return Window::OnMessage(message, wParam, lParam);
}

}  // namespace ui
