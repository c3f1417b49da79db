// A tiny window for the driver's own tests: named children of several kinds, a button that
// opens a message box and one that keeps its thread busy.
#include <windows.h>

#include <string>

namespace {

// Shows one window with labels, buttons, a combo box and a nested panel, whose states and texts a
// test can read from another process. Creating the window builds the children and tags each with a
// name; destroying it removes those tags and ends the message loop. Button clicks arrive as
// WM_COMMAND and report their effect in the status label, the one piece of output that changes.
// Everything runs on a single thread, so a handler that takes long holds up all other messages.
constexpr wchar_t kClassName[] = L"DriverFixture";
// A COLORREF keeps red in the lowest byte, so this value is 0x00FF8000, whereas the same colour
// written as 0xRRGGBB is 0x0080FF.
constexpr COLORREF kBackground = RGB(0, 128, 255);

// Ids count up from 101, so kClickButton is 102 and kBusyButton 110. Inserting an entry in the
// middle shifts those after it.
enum ControlId {
    kStatusLabel = 101,
    kClickButton,
    kBoxButton,
    kHiddenLabel,
    kDisabledButton,
    kComboBox,
    kPanel,
    kInnerButton,
    kUnicodeLabel,
    kBusyButton,
};

HWND statusLabel = nullptr;
int clickCount = 0;
HBRUSH backgroundBrush = nullptr;

// Creates the child and attaches its name as a window property. The property holds a global atom's
// number rather than a pointer, because another process can look up the atom but could not follow
// a pointer into this one.
HWND AddChild(HWND parent, const wchar_t* name, const wchar_t* className, const wchar_t* text, DWORD style, int id,
              int x, int y, int width, int height) {
    HWND child = CreateWindowExW(0, className, text, WS_CHILD | style, x, y, width, height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SetPropW(child, L"TolvaneName", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(GlobalAddAtomW(name))));
    return child;
}

// Gives back the atom that AddChild took. Global atoms are not freed when a process ends, so
// without this they would pile up in the session. Children without the property, such as the combo
// box's own edit field, yield 0 and are passed over.
BOOL CALLBACK ForgetName(HWND child, LPARAM) {
    auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(RemovePropW(child, L"TolvaneName")));
    if (atom != 0) {
        GlobalDeleteAtom(atom);
    }
    // TRUE keeps the enumeration going to the next child.
    return TRUE;
}

void CreateChildren(HWND window) {
    statusLabel = AddChild(window, L"statusLabel", L"STATIC", L"Ready", WS_VISIBLE, kStatusLabel, 10, 10, 200, 20);
    AddChild(window, L"clickButton", L"BUTTON", L"Click Me", WS_VISIBLE | WS_TABSTOP, kClickButton, 10, 40, 120, 26);
    AddChild(window, L"boxButton", L"BUTTON", L"Open Box", WS_VISIBLE | WS_TABSTOP, kBoxButton, 10, 80, 120, 26);
    // Style 0 leaves out WS_VISIBLE, so this label exists but is hidden.
    AddChild(window, L"hiddenLabel", L"STATIC", L"Hidden", 0, kHiddenLabel, 140, 10, 60, 20);
    AddChild(window, L"disabledButton", L"BUTTON", L"Disabled", WS_VISIBLE | WS_DISABLED, kDisabledButton, 10, 120, 120,
             26);
    // The height of 200 includes the drop-down list; the closed box is lower.
    HWND combo = AddChild(window, L"ComboBox1", L"COMBOBOX", L"", WS_VISIBLE | CBS_DROPDOWN | WS_VSCROLL, kComboBox, 10,
                          160, 100, 200);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"C:\\"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"E:\\"));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    HWND panel = AddChild(window, L"panel", L"STATIC", L"", WS_VISIBLE | SS_BLACKFRAME, kPanel, 200, 100, 150, 100);
    // Placed relative to the panel: 10,10 here is 210,110 in the main window's client area. Its
    // clicks are notified to the panel, not to FixtureProc.
    AddChild(panel, L"innerButton", L"BUTTON", L"Inner", WS_VISIBLE, kInnerButton, 10, 10, 80, 24);
    AddChild(window, L"unicodeLabel", L"STATIC", L"Gr\u00f6\u00dfe \u263a \u65e5\u672c", WS_VISIBLE, kUnicodeLabel, 10,
             200, 180, 20);
    AddChild(window, L"busyButton", L"BUTTON", L"Busy", WS_VISIBLE, kBusyButton, 200, 40, 120, 26);
}

void OnCommand(HWND window, int id) {
    switch (id) {
        case kClickButton:
            // Incremented before use, so the first click shows "Clicked 1"; the count lets a test
            // tell repeated clicks apart.
            SetWindowTextW(statusLabel, (L"Clicked " + std::to_wstring(++clickCount)).c_str());
            break;
        case kBoxButton: {
            // Does not return until the box is closed, so a click delivered by a synchronous
            // message would block its sender that long. Closing the box with Esc counts as Cancel.
            int answer =
                MessageBoxW(window, L"Hello from the fixture", L"Fixture Box", MB_OKCANCEL | MB_ICONINFORMATION);
            SetWindowTextW(statusLabel, answer == IDOK ? L"Box: OK" : L"Box: Cancel");
            break;
        }
        case kBusyButton:
            // Blocks the thread as a long handler does: texts must still be readable meanwhile.
            SetWindowTextW(statusLabel, L"Busy");
            Sleep(4000);
            SetWindowTextW(statusLabel, L"Idle");
            break;
        default:
            break;
    }
}

LRESULT CALLBACK FixtureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            CreateChildren(window);
            return 0;
        case WM_COMMAND:
            // Lets only clicks through; combo box notifications carry other, nonzero codes.
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(window, LOWORD(wParam));
            }
            return 0;
        case WM_DESTROY:
            // The children still exist while their parent handles WM_DESTROY, so their properties
            // can be read here. The enumeration also descends into the panel and reaches
            // innerButton.
            EnumChildWindows(window, ForgetName, 0);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    backgroundBrush = CreateSolidBrush(kBackground);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = FixtureProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = backgroundBrush;
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);

    RECT frame{0, 0, 400, 300};
    // Grows the 400 by 300 client area to the outer window size. Left and top become negative,
    // hence the subtractions below.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window =
        CreateWindowExW(0, kClassName, L"Driver Fixture", WS_OVERLAPPEDWINDOW, 100, 100, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab and similar keys between the controls; a message it has processed must not
        // be dispatched again.
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DeleteObject(backgroundBrush);
    // A fixed nonzero code, so a test can tell that the real exit code was passed on and not a
    // default 0.
    return 7;
}
