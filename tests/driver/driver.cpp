// The test driver's command line, for people: runs its commands in order on one copy of the app.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Text.h"
#include "tests/driver/AppDriver.h"

namespace {

// Turns a command line into a sequence of actions on one running app and prints the results as
// UTF-8. Leading options are read first; the remaining arguments are then consumed from left to
// right, each command taking its own arguments as it runs. Commands share one driver object, a
// flag telling whether an app has been taken yet, and the last dialog found. The first failed
// wait, or an exception, ends the run, so later commands do not execute. The exit code is 0 when
// all commands ran, 1 for a failure and 2 for wrong usage.
constexpr wchar_t kUsage[] =
    L"usage: driver.exe [--app EXE] [--class NAME] [--timeout MS] COMMAND...\n"
    L"  start              start the app in a job (it ends with the driver), wait for its window\n"
    L"  launch             start the app so that it stays after the driver ends\n"
    L"  attach             take the running app's window (the default before the first command)\n"
    L"  controls           list the controls: name, id, class, x,y, width x height, state, text\n"
    L"  text CONTROL       print a control's text (CONTROL: layout name or exact text)\n"
    L"  click CONTROL      mouse click at the control's centre\n"
    L"  post-click CONTROL posted BM_CLICK (for clicks that open a modal box)\n"
    L"  wait-enabled CONTROL | wait-visible CONTROL | wait-hidden CONTROL\n"
    L"  wait-text CONTROL TEXT\n"
    L"  dialog             wait for a dialog of the app and print its caption, text and controls\n"
    L"  press BUTTON       press a button of the dialog by its text or numeric id\n"
    L"  shot FILE.bmp      screenshot of the screen;  window-shot FILE.bmp  of the main window\n"
    L"  close              close the main window and print the exit code\n"
    L"  wait-exit          wait until the app ends\n";

void Print(const std::wstring& text) {
    // Converted to UTF-8 and written as raw bytes, so the output does not depend on the C
    // runtime's locale or text mode.
    std::string bytes = ToUtf8(text + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Builds one line per control: fixed-width columns first, then the quoted text and each list item
// in brackets, such as [C:\] [E:\]. A control without a name shows "-", which keeps the columns
// countable.
std::wstring Describe(const driver::ControlInfo& c) {
    wchar_t line[512];
    swprintf(line, 512, L"%-16ls %6d %-16ls %4ld,%-4ld %4dx%-4d %-7ls %-8ls ", c.name.empty() ? L"-" : c.name.c_str(),
             c.id, c.className.c_str(), c.rect.left, c.rect.top, c.Width(), c.Height(),
             c.visible ? L"visible" : L"hidden", c.enabled ? L"enabled" : L"disabled");
    // The text and the items are joined outside the 512-character buffer, so their length is not
    // bound by it.
    std::wstring text = line + (L"\"" + c.text + L"\"");
    for (const std::wstring& item : c.items) {
        text += L" [" + item + L"]";
    }
    return text;
}

int Run(std::vector<std::wstring> args) {
    std::wstring app = driver::DefaultAppPath();
    std::wstring mainClass = L"TForm1";
    int timeoutMs = 20000;
    size_t i = 0;
    // Options come in pairs, so i advances by two: with "--timeout 5000 text statusLabel" it stops
    // at 2, on "text". An option without a value, or an unknown one, also ends the loop and is
    // then handled as a command, which gives "unknown command" and exit code 2.
    for (; i + 1 < args.size() && args[i].rfind(L"--", 0) == 0; i += 2) {
        if (args[i] == L"--app") {
            app = args[i + 1];
        } else if (args[i] == L"--class") {
            mainClass = args[i + 1];
        } else if (args[i] == L"--timeout") {
            // Milliseconds, used by each wait below except wait-exit. _wtoi gives 0 for text that
            // is no number.
            timeoutMs = _wtoi(args[i + 1].c_str());
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        Print(kUsage);
        return 2;
    }
    driver::AppDriver app_driver(app, mainClass);
    bool haveApp = false;
    // Carries the dialog found by "dialog" over to a following "press"; empty means that "press"
    // has to wait for one itself.
    std::optional<driver::DialogInfo> dialog;
    // Takes the next argument and moves i past it, so the main loop resumes at the following
    // command. Throwing when none is left ends the whole run through the handler in wmain.
    auto next = [&]() -> std::wstring {
        if (i >= args.size()) {
            throw driver::DriverError("a command lacks its argument");
        }
        return args[i++];
    };
    // Attaches on first use only, so a command line may begin directly with, say, "click". After
    // start, launch or attach it does nothing.
    auto need = [&] {
        if (!haveApp) {
            app_driver.Attach(timeoutMs);
            haveApp = true;
        }
    };
    // Reads the control afresh on each poll, since a ControlInfo is a snapshot whose state would
    // not change. The caller's next() runs before need(), so a lacking argument is reported before
    // any attempt to attach.
    auto waitControl = [&](const std::wstring& control, auto condition, const wchar_t* what) {
        need();
        if (!driver::WaitFor([&] { return condition(app_driver.Control(control)); }, timeoutMs)) {
            Print(control + L" did not become " + what);
            return false;
        }
        return true;
    };

    while (i < args.size()) {
        std::wstring command = args[i++];
        if (command == L"start" || command == L"launch") {
            // Both commands share this call; the last argument is true only for "launch", whose
            // app is to outlive the driver.
            app_driver.Start(L"", timeoutMs, command == L"launch");
            haveApp = true;
            Print(L"pid " + std::to_wstring(app_driver.ProcessId()));
        } else if (command == L"attach") {
            app_driver.Attach(timeoutMs);
            haveApp = true;
            Print(L"pid " + std::to_wstring(app_driver.ProcessId()));
        } else if (command == L"controls") {
            need();
            for (const driver::ControlInfo& control : app_driver.Controls()) {
                Print(Describe(control));
            }
        } else if (command == L"text") {
            need();
            Print(app_driver.Control(next()).text);
        } else if (command == L"click") {
            need();
            app_driver.Click(next());
        } else if (command == L"post-click") {
            need();
            app_driver.PostClick(next());
        } else if (command == L"wait-enabled") {
            if (!waitControl(
                    next(), [](const driver::ControlInfo& c) { return c.enabled; }, L"enabled")) {
                return 1;
            }
        } else if (command == L"wait-visible") {
            if (!waitControl(
                    next(), [](const driver::ControlInfo& c) { return c.visible; }, L"visible")) {
                return 1;
            }
        } else if (command == L"wait-hidden") {
            if (!waitControl(
                    next(), [](const driver::ControlInfo& c) { return !c.visible; }, L"hidden")) {
                return 1;
            }
        } else if (command == L"wait-text") {
            // Two separate statements fix the order, control first and text second; C++ leaves the
            // evaluation order of function arguments unspecified.
            std::wstring control = next();
            std::wstring text = next();
            if (!waitControl(
                    control, [&](const driver::ControlInfo& c) { return c.text == text; }, text.c_str())) {
                return 1;
            }
        } else if (command == L"dialog") {
            need();
            dialog = app_driver.WaitForDialog(timeoutMs);
            if (!dialog) {
                Print(L"no dialog");
                return 1;
            }
            Print(L"caption \"" + dialog->caption + L"\" class " + dialog->className);
            Print(L"text \"" + dialog->text + L"\"");
            for (const driver::ControlInfo& control : dialog->controls) {
                Print(Describe(control));
            }
        } else if (command == L"press") {
            need();
            if (!dialog) {
                dialog = app_driver.WaitForDialog(timeoutMs);
            }
            if (!dialog) {
                Print(L"no dialog");
                return 1;
            }
            std::wstring button = next();
            // Digits alone mean a numeric id: "1" presses the button with id 1, while "OK" is
            // matched as text. A button whose caption is purely digits is therefore reachable only
            // by its id.
            if (!button.empty() && button.find_first_not_of(L"0123456789") == std::wstring::npos) {
                app_driver.PressDialogButton(*dialog, _wtoi(button.c_str()));
            } else {
                app_driver.PressDialogButton(*dialog, button);
            }
            // The dialog counts as used up after a press, so the next "press" waits for a new one
            // instead of using a stale description.
            dialog.reset();
        } else if (command == L"shot") {
            // No need() here: the whole screen can be captured without an app.
            driver::SaveScreenshot(next(), driver::ScreenRect());
        } else if (command == L"window-shot") {
            need();
            app_driver.SaveWindowShot(next());
        } else if (command == L"close") {
            need();
            // An empty result means that the app had not ended within the timeout; this stops the
            // run with 1.
            std::optional<DWORD> code = app_driver.Close(timeoutMs);
            Print(code ? L"exit code " + std::to_wstring(*code) : std::wstring(L"still running"));
            if (!code) {
                return 1;
            }
        } else if (command == L"wait-exit") {
            need();
            // Waits without limit, whatever --timeout says, and does not print the app's exit
            // code.
            app_driver.WaitForExit(INFINITE);
        } else {
            Print(L"unknown command " + command);
            Print(kUsage);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        // argv + 1 leaves out the program's own name, so index 0 in Run is the first real
        // argument.
        return Run(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        Print(L"driver: " + FromUtf8(error.what()));
        return 1;
    }
}
