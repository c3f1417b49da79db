// The smallest window program: it shows a plain window of Tolvane's size at once and runs a
// message loop. Started by app_bench as the floor Wine itself sets for a program's start and
// working set. With --slide-squeeze it opens with the same squeezed slide as Tolvane, made with
// the least a program can use for it: the floor of that slide's time and memory. With
// --children N it also makes N plain child windows, each painting a box and a line of text, before
// it shows: Wine's own cost of as many windows as Tolvane's.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr DWORD kSlideMs = 1100;
constexpr DWORD kFrameMs = 15;

enum class Slide { None, Sleep, AnswerSentMessages, Squeezed };

// Between frames: the frame's time, answering what other threads send meanwhile.
void AwaitNextFrameAnswering() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kFrameMs, QS_SENDMESSAGE);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT box;
        GetClientRect(window, &box);
        FillRect(dc, &box, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, L"Child", -1, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A grid of children over the client area.
void MakeChildren(HWND window, HINSTANCE instance, int count) {
    constexpr int kColumns = 6, kWidth = 120, kHeight = 40;
    for (int i = 0; i < count; ++i) {
        CreateWindowExW(0, L"TolvaneBenchChild", L"", WS_CHILD | WS_VISIBLE, 10 + (i % kColumns) * (kWidth + 10),
                        10 + (i / kColumns) * (kHeight + 10), kWidth, kHeight, window, nullptr, instance, nullptr);
    }
}

void PlaySlide(HWND window, bool answerSentMessages) {
    HDC dc = GetDC(window);
    DWORD started = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - started;
        RECT band{0, 0, 822, static_cast<LONG>(556 * std::min<DWORD>(elapsed, kSlideMs) / kSlideMs)};
        FillRect(dc, &band, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
        GdiFlush();
        if (elapsed >= kSlideMs) {
            break;
        }
        if (answerSentMessages) {
            AwaitNextFrameAnswering();
        } else {
            Sleep(kFrameMs);
        }
    }
    ReleaseDC(window, dc);
}

// Tolvane's slide by the least means: the screen under the window's place and the window's own
// picture kept, a topmost picture window over the place, the window shown beneath it, frames of
// the picture sliding in over the squeezed screen, the window's first paint under the cover.
void PlaySqueezedSlide(HWND window, HINSTANCE instance) {
    RECT place;
    GetWindowRect(window, &place);
    int width = place.right - place.left, height = place.bottom - place.top;
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen), target = CreateCompatibleDC(screen);
    HBITMAP sourceBits = CreateCompatibleBitmap(screen, width, height);
    HBITMAP targetBits = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ oldSource = SelectObject(source, sourceBits), oldTarget = SelectObject(target, targetBits);
    BitBlt(source, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    RECT all{0, 0, width, height};
    FillRect(target, &all, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));

    HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"TolvaneBenchCover", L"",
                                 WS_POPUP, place.left, place.top, width, height, nullptr, nullptr, instance, nullptr);
    ShowWindow(cover, SW_SHOWNOACTIVATE);
    ShowWindow(window, SW_SHOW);
    // Wine lays the window shown last on top until the cover is restacked, as Tolvane does too.
    SetWindowPos(cover, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(cover, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HDC dc = GetDC(cover);
    SetStretchBltMode(dc, COLORONCOLOR);
    DWORD started = GetTickCount();
    for (;;) {
        DWORD elapsed = std::min<DWORD>(GetTickCount() - started, kSlideMs);
        int shown = static_cast<int>(static_cast<DWORD>(height) * elapsed / kSlideMs);
        BitBlt(dc, 0, 0, width, shown, target, 0, height - shown, SRCCOPY);
        StretchBlt(dc, 0, shown, width, height - shown, source, 0, 0, width, height, SRCCOPY);
        GdiFlush();
        if (elapsed >= kSlideMs) {
            break;
        }
        AwaitNextFrameAnswering();
    }
    ReleaseDC(cover, dc);
    RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    DestroyWindow(cover);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteObject(sourceBits);
    DeleteObject(targetBits);
    DeleteDC(source);
    DeleteDC(target);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Slide slide = Slide::None;
    int children = 0;
    for (int i = 1; argv && i < argc; ++i) {
        if (lstrcmpW(argv[i], L"--slide-sleep") == 0) {
            slide = Slide::Sleep;
        } else if (lstrcmpW(argv[i], L"--slide-pump") == 0) {
            slide = Slide::AnswerSentMessages;
        } else if (lstrcmpW(argv[i], L"--slide-squeeze") == 0) {
            slide = Slide::Squeezed;
        } else if (lstrcmpW(argv[i], L"--children") == 0 && i + 1 < argc) {
            children = _wtoi(argv[++i]);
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
    WNDCLASSW coverClass{};
    coverClass.lpfnWndProc = DefWindowProcW;
    coverClass.hInstance = instance;
    coverClass.lpszClassName = L"TolvaneBenchCover";
    RegisterClassW(&coverClass);
    WNDCLASSW childClass{};
    childClass.lpfnWndProc = ChildProc;
    childClass.hInstance = instance;
    childClass.hCursor = windowClass.hCursor;
    childClass.lpszClassName = L"TolvaneBenchChild";
    RegisterClassW(&childClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Bench", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 822, 556, nullptr, nullptr, instance, nullptr);
    MakeChildren(window, instance, children);
    if (slide == Slide::Squeezed) {
        PlaySqueezedSlide(window, instance);
    } else {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    if (slide == Slide::Sleep || slide == Slide::AnswerSentMessages) {
        PlaySlide(window, slide == Slide::AnswerSentMessages);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
