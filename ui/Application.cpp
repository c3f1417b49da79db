#include "ui/Application.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/AppError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"

namespace ui {

namespace {

bool terminated = false;
std::function<bool(MSG&)> messageFilter;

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

std::wstring ApplicationTitle(std::wstring_view exePath) {
    size_t slash = exePath.find_last_of(L"\\/");
    std::wstring title(slash == std::wstring_view::npos ? exePath : exePath.substr(slash + 1));
    size_t dot = title.find(L'.');
    if (dot != std::wstring::npos) {
        title.resize(dot);
    }
    if (title.size() > 1) {
        CharLowerBuffW(title.data() + 1, static_cast<DWORD>(title.size() - 1));
    }
    return title;
}

std::wstring ApplicationTitle() {
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return ApplicationTitle(std::wstring_view(path, length));
}

std::wstring ErrorBoxText(std::wstring_view message) {
    std::wstring text(message);
    if (!text.empty() && text.back() > L'.') {
        text += L'.';
    }
    return text;
}

void ShowErrorBox(const std::wstring& message) {
    std::wstring title = ApplicationTitle();
    MessageBoxW(GetActiveWindow(), ErrorBoxText(message).c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
}

void ShowWarningBox(const std::wstring& text) {
    std::wstring title = ApplicationTitle();
    MessageBoxW(GetActiveWindow(), text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

bool AskWarningYesNo(const std::wstring& text) {
    std::wstring title = ApplicationTitle();
    return MessageBoxW(GetActiveWindow(), text.c_str(), title.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) ==
           IDYES;
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const AppError& error) {
        ShowErrorBox(error.Message());
    } catch (const std::exception& error) {
        ShowErrorBox(FromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox(L"Unknown error");
    }
}

void SetMessageFilter(std::function<bool(MSG&)> filter) {
    messageFilter = std::move(filter);
}

void DispatchOne(MSG& message) {
    if (messageFilter && messageFilter(message)) {
        return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void ProcessMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            terminated = true;
            continue;
        }
        DispatchOne(message);
    }
}

void AnswerSentMessages() {
    MSG pending;
    PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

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

void Terminate() {
    PostQuitMessage(0);
}

void RunMessageLoop() {
    MSG message;
    while (!terminated) {
        BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0 || result == -1) {
            terminated = true;
            break;
        }
        DispatchOne(message);
    }
}

}  // namespace ui
