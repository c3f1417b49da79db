// Program entry: single copy, COM, the main window and its message loop.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "base/UniqueHandle.h"
#include "base/Timeline.h"
#include "probe/WindowsVersion.h"
#include "ui/Application.h"
#include "ui/ApplicationWindow.h"
#include "ui/Graphics.h"

namespace {

// The arguments after the program's name; nothing when there are none.
std::optional<std::vector<std::wstring>> CommandLineSwitches() {
    int count = 0;
    UniqueLocalMemory<LPWSTR> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!arguments) {
        return std::nullopt;
    }
    std::vector<std::wstring> switches(arguments.get() + std::min(count, 1), arguments.get() + count);
    if (switches.empty()) {
        return std::nullopt;
    }
    return switches;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    timeline::Mark("entry");
    // An empty card reader or a pulled stick must never raise the system's "No disk" box in the
    // middle of an action; the actions report such drives themselves.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With switches the program runs for a script: no window, no slide, no statistics.
    if (std::optional<std::vector<std::wstring>> switches = CommandLineSwitches()) {
        return cli::RunCommandLine(*switches);
    }
    wchar_t exePath[MAX_PATH * 2];
    DWORD length = GetModuleFileNameW(nullptr, exePath, static_cast<DWORD>(std::size(exePath)));
    SingleInstance guard(MutexName(std::wstring_view(exePath, length)));
    // Anyone can take the mutex's name first: without a running copy's window this copy starts.
    if (guard.AnotherCopyRunning() && guard.ActivateRunningCopy()) {
        return 0;
    }

    // The links' ShellExecuteW needs COM on this, the one user-interface thread (the statistics
    // work, on a worker, needs none).
    ScopedCom com(COINIT_APARTMENTTHREADED);
    {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        timeline::Mark("libraries started");
        ui::ApplicationWindow application;
        TForm1 form;
        bool created = false;
        ui::RunHandler([&] {
            application.Create(ui::ApplicationTitle());
            form.Create(application.Handle());
            application.SetMainWindow(form.Handle());
            created = true;
        });
        if (created) {
            timeline::Mark("windows made");
            ui::RunHandler([&] { form.FormCreate(); });
            timeline::Mark("probe done");
            // The start-up sequence runs inside the show; its errors end in the error box too.
            ui::RunHandler([&] { form.ShowWithTransition(); });
            ui::RunMessageLoop();
        }
    }
    WindowsDescription.clear();
    return 0;
}
