#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/UniqueHandle.h"

namespace ui {

// The executable's file name without folder, cut at its first dot, every character after the
// first in lower case: "C:\x\TOLVANE.EXE" gives "Tolvane".
std::wstring ApplicationTitle(std::wstring_view exePath);
// The title of this process's executable.
std::wstring ApplicationTitle();

// The error box's text: a full stop is appended only when the last character sorts after "."
// ("Disk full" gets one, "Disk full!" and "Done." do not).
std::wstring ErrorBoxText(std::wstring_view message);

// The standard error box: the text, the application title as caption, a stop icon and OK.
void ShowErrorBox(const std::wstring& message);

// The standard warning box: the text, the application title as caption, a warning icon and OK.
void ShowWarningBox(const std::wstring& text);
// The same box asking a question with Yes and No, No the default button; true for Yes.
bool AskWarningYesNo(const std::wstring& text);

// Runs an event handler outside a window procedure with the same rule: an error escaping it
// ends the handler and shows the standard error box.
void RunHandler(const std::function<void()>& handler);

// Dispatches every waiting message of this thread and returns once the queue is empty. A quit
// request found here is remembered and ends the message loop after the running handler returns.
void ProcessMessages();

// Answers the messages other threads have sent to this thread's windows, and nothing else:
// posted messages and input stay queued for the next dispatch. For long steps that must not
// dispatch, so that no other program waiting on our windows stalls with them.
void AnswerSentMessages();

// Asks the message loop to end (when the main window is closed).
void Terminate();

// A hook that sees each message before it is dispatched; true means it was handled.
void SetMessageFilter(std::function<bool(MSG&)> filter);
// Translates and dispatches one message unless the filter takes it.
void DispatchOne(MSG& message);

// The message loop: runs until a quit is requested.
void RunMessageLoop();

}  // namespace ui
