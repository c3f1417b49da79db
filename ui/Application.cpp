#include "ui/Application.h"

#include <algorithm>
#include <exception>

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

struct WorkerJob {
    const std::function<void()>* work;
    std::exception_ptr error;
};

DWORD WINAPI RunWorkerJob(void* parameter) {
    auto* job = static_cast<WorkerJob*>(parameter);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return 0;
}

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

void RunOnWorkerThread(const std::function<void()>& work) {
    WorkerJob job{&work, nullptr};
    UniqueKernelHandle worker(CreateThread(nullptr, 0, RunWorkerJob, &job, 0, nullptr));
    if (!worker) {
        work();
        return;
    }
    HANDLE done = worker.get();
    while (MsgWaitForMultipleObjects(1, &done, FALSE, kQueueLookMs, QS_SENDMESSAGE | QS_PAINT) != WAIT_OBJECT_0) {
        AnswerSentMessages();
        PaintPending();
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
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
