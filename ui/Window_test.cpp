// The window layer's contracts: an error escaping a handler ends in the standard error box and
// never crosses the window procedure; the threaded timer hands its ticks to the UI thread; work
// run on a worker thread leaves the UI thread answering and painting, but not dispatching.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/AppError.h"
#include "base/UniqueHandle.h"
#include "ui/Application.h"
#include "ui/ThreadedTimer.h"
#include "ui/Window.h"
#include "ui/WorkerThread.h"

namespace {

constexpr UINT kThrowMessage = WM_APP + 7;

class ThrowingWindow : public ui::Window {
  public:
    void Create() { CreateBound({.className = L"TolvaneTestThrowing", .style = WS_POPUP, .width = 10, .height = 10}); }
    int afterThrow = 0;

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kThrowMessage) {
            throw AppError(L"Failed to set data for 'NoRun'");
        }
        return Window::OnMessage(message, wParam, lParam);
    }
};

struct SeenBox {
    std::wstring caption;
    std::wstring text;
    bool found = false;
};

// Waits on another thread for a message box of this process, reads it and presses OK.
std::thread AnswerMessageBox(SeenBox& seen) {
    DWORD processId = GetCurrentProcessId();
    return std::thread([&seen, processId] {
        DWORD started = GetTickCount();
        while (GetTickCount() - started < 20000 && !seen.found) {
            HWND box = nullptr;
            while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr)) != nullptr) {
                DWORD owner = 0;
                GetWindowThreadProcessId(box, &owner);
                if (owner == processId && IsWindowVisible(box)) {
                    wchar_t buffer[512] = {};
                    SendMessageW(box, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
                    seen.caption = buffer;
                    buffer[0] = 0;
                    SendMessageW(GetDlgItem(box, 0xFFFF), WM_GETTEXT, std::size(buffer),
                                 reinterpret_cast<LPARAM>(buffer));
                    seen.text = buffer;
                    seen.found = true;
                    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                    break;
                }
            }
            Sleep(20);
        }
    });
}

TEST(WindowLayer, AnErrorInAHandlerShowsTheStandardErrorBoxAndTheProgramGoesOn) {
    ThrowingWindow window;
    window.Create();
    SeenBox seen;
    std::thread answer = AnswerMessageBox(seen);
    LRESULT result = SendMessageW(window.Handle(), kThrowMessage, 0, 0);
    answer.join();
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(seen.found) << "no error box";
    // The title of ui_test.exe; "'" sorts before "." so no full stop is added.
    EXPECT_EQ(seen.caption, L"ui_test");
    EXPECT_EQ(seen.text, L"Failed to set data for 'NoRun'");
    // The window still works after the error.
    EXPECT_TRUE(IsWindow(window.Handle()));
    EXPECT_EQ(SendMessageW(window.Handle(), WM_NULL, 0, 0), 0);
}

TEST(ThreadedTimer, TicksRunOnTheUiThreadAndStopWhenDisabled) {
    ui::ThreadedTimer timer(30);
    int ticks = 0;
    DWORD tickThread = 0;
    timer.OnTimer = [&] {
        ++ticks;
        tickThread = GetCurrentThreadId();
        timer.SetEnabled(false);
    };
    timer.SetEnabled(true);
    ASSERT_TRUE(timer.Enabled());
    DWORD started = GetTickCount();
    while (ticks == 0 && GetTickCount() - started < 10000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        ui::ProcessMessages();
    }
    ASSERT_EQ(ticks, 1);
    EXPECT_EQ(tickThread, GetCurrentThreadId());
    EXPECT_FALSE(timer.Enabled());
    // Whatever the worker had posted before it stopped is dropped: a marker posted now comes
    // after it, and no second tick has run by the time the marker arrives.
    bool marker = false;
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 9, 0, 0);
    MSG message;
    while (!marker && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_APP + 9 && !message.hwnd) {
            marker = true;
        }
        DispatchMessageW(&message);
    }
    EXPECT_EQ(ticks, 1);
    // It can be enabled again.
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    timer.SetEnabled(false);
}

constexpr UINT kQueuedMessage = WM_APP + 11;

// A visible window that counts what reaches it.
class CountingWindow : public ui::Window {
  public:
    void Create() {
        CreateBound({.className = L"TolvaneTestCounting",
                     .exStyle = WS_EX_TOOLWINDOW,
                     .style = WS_POPUP | WS_VISIBLE,
                     .x = 10,
                     .y = 10,
                     .width = 60,
                     .height = 40});
    }
    std::atomic<int> queued{0};
    std::atomic<int> paints{0};

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == kQueuedMessage) {
            ++queued;
            return 0;
        }
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            BeginPaint(Handle(), &paint);
            EndPaint(Handle(), &paint);
            ++paints;
            return 0;
        }
        return Window::OnMessage(message, wParam, lParam);
    }
};

TEST(WorkerThread, TheWaitAnswersSentMessagesAndPaintsButLeavesPostedMessagesQueued) {
    CountingWindow window;
    window.Create();
    HWND handle = window.Handle();
    UpdateWindow(handle);
    ui::ProcessMessages();
    const int paintsBefore = window.paints;

    PostMessageW(handle, kQueuedMessage, 0, 0);
    DWORD workThread = 0;
    bool answered = false;
    bool painted = false;
    ui::RunOnWorkerThread([&] {
        workThread = GetCurrentThreadId();
        // Without the wait answering it, this send would time out: the caller is blocked.
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result) != 0;
        PostMessageW(handle, kQueuedMessage, 0, 0);
        InvalidateRect(handle, nullptr, FALSE);
        DWORD started = GetTickCount();
        while (GetTickCount() - started < 5000 && !painted) {
            painted = !GetUpdateRect(handle, nullptr, FALSE);
            Sleep(10);
        }
        // Long enough for the caller to look at its queue several times.
        Sleep(500);
    });
    EXPECT_NE(workThread, GetCurrentThreadId());
    EXPECT_TRUE(answered) << "the sent message was not answered during the wait";
    EXPECT_TRUE(painted) << "the window was not painted during the wait";
    EXPECT_GT(window.paints, paintsBefore);
    // Neither posted message was dispatched during the wait; the next dispatch takes both.
    EXPECT_EQ(window.queued, 0);
    ui::ProcessMessages();
    EXPECT_EQ(window.queued, 2);
}

TEST(WorkerThread, AnErrorEscapingTheWorkIsRaisedOnTheCallingThread) {
    EXPECT_THROW(ui::RunOnWorkerThread([] { throw std::runtime_error("lost connection"); }), std::runtime_error);
    int runs = 0;
    ui::RunOnWorkerThread([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(WorkerThread, StartedWorkRunsBesideTheCallerAndIsAwaitedEvenWithoutAWait) {
    UniqueKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    {
        ui::WorkerThread worker([&] {
            // Only a caller still running can let this work go on.
            if (WaitForSingleObject(go.get(), 5000) == WAIT_OBJECT_0) {
                SetEvent(done.get());
            }
        });
        SetEvent(go.get());
        EXPECT_EQ(WaitForSingleObject(done.get(), 5000), WAIT_OBJECT_0) << "the work did not run before Wait";
        worker.Wait();
    }
    bool finished = false;
    {
        ui::WorkerThread worker([&] {
            Sleep(300);
            finished = true;
        });
    }
    EXPECT_TRUE(finished) << "a worker that goes unwaited must still be waited for";
    ui::WorkerThread failing([] { throw std::runtime_error("decoder failed"); });
    EXPECT_THROW(failing.Wait(), std::runtime_error);
    EXPECT_NO_THROW(failing.Wait()) << "an error is raised once";
}

}  // namespace
