/*
 * Runs the thread's message queue and shows the program's message boxes. RunMessageLoop blocks for
 * messages and ProcessMessages drains those already waiting; both pass each one through
 * DispatchOne, where the installed filter sees it first. They share one flag, so a quit met while
 * draining inside a handler still ends the outer loop. Errors escaping a handler run by RunHandler
 * become an error box, so they do not unwind into its caller.
 */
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
}  // namespace

std::wstring ApplicationTitle(std::wstring_view exePath) {
    size_t slash = exePath.find_last_of(L"\\/");
    std::wstring title(slash == std::wstring_view::npos ? exePath : exePath.substr(slash + 1));
    size_t dot = title.find(L'.');
    if (dot != std::wstring::npos) {
        title.resize(dot);
    }
    // An empty or one-character title has nothing after its first character to lower.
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
    // Compared by character code: "Error 5" gains a full stop, "Failed (5)" does not, since ")"
    // comes before ".".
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
    // A failed box returns 0, which counts as No.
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
            // PeekMessageW has already removed the quit, so GetMessageW would not report it again;
            // the flag keeps it.
            terminated = true;
            continue;
        }
        DispatchOne(message);
    }
}

void AnswerSentMessages() {
    MSG pending;
    // The peek itself delivers the sent messages, so its result does not matter.
    PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void Terminate() {
    PostQuitMessage(0);
}

void RunMessageLoop() {
    MSG message;
    while (!terminated) {
        BOOL result = GetMessageW(&message, nullptr, 0, 0);
        // On -1 the call failed and message holds nothing to dispatch.
        if (result == 0 || result == -1) {
            terminated = true;
            break;
        }
        DispatchOne(message);
    }
}

}  // namespace ui
