#pragma once

#include <functional>

#include "base/UniqueHandle.h"
#include "ui/Window.h"

namespace ui {

// A timer whose waiting runs on a worker thread of its own, alive only while the timer is
// enabled; each tick is posted to the thread that made the timer, which runs OnTimer when it
// next dispatches messages.
class ThreadedTimer : public Window {
  public:
    explicit ThreadedTimer(unsigned intervalMs);
    ~ThreadedTimer() override;
    void SetEnabled(bool enabled);
    bool Enabled() const { return static_cast<bool>(thread_); }
    std::function<void()> OnTimer;

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    static DWORD WINAPI Worker(void* self);
    void Stop();

    unsigned intervalMs_;
    UniqueKernelHandle stop_;
    UniqueKernelHandle thread_;
    // Ticks posted by an earlier worker are recognised by their generation and dropped.
    WPARAM generation_ = 0;
};

}  // namespace ui
