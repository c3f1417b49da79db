// The smallest window program: it shows a plain window of Tolvane's size at once and runs a
// message loop. Started by app_bench as the floor Wine itself sets for a program's start and
// working set.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void PlaySlide(HWND window, bool answerSentMessages) {
    const DWORD durationMs = 1100;
    const DWORD frameMs = 15;
    HDC dc = GetDC(window);
    DWORD started = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - started;
        RECT band{0, 0, 822, static_cast<LONG>(556 * std::min<DWORD>(elapsed, durationMs) / durationMs)};
        FillRect(dc, &band, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
        GdiFlush();
        if (elapsed >= durationMs) {
            break;
        }
        if (answerSentMessages) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, frameMs, QS_SENDMESSAGE);
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else {
            Sleep(frameMs);
        }
    }
    ReleaseDC(window, dc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int slide = 0;  // 1: sleep between frames, 2: answer sent messages between frames
    for (int i = 1; argv && i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--slide-sleep") == 0) {
            slide = 1;
        } else if (lstrcmpW(argv[i], L"--slide-pump") == 0) {
            slide = 2;
        } else {
            LoadLibraryW(argv[i]);
        }
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"TolvaneBenchWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Bench", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 822, 556, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    if (slide != 0) {
        PlaySlide(window, slide == 2);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
