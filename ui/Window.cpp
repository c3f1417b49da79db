/*
 * Creates windows bound to C++ objects and wraps the common calls on them. CreateBound hands the
 * object to CreateWindowExW, and Procedure keeps it in GWLP_USERDATA, maintains hwnd_ and passes
 * messages on to the virtual OnMessage. NativeControl skips that binding: it only records the
 * handle, and the system's procedure keeps handling the messages.
 */
#include "ui/Window.h"

#include <set>

#include "base/AppError.h"
#include "ui/Application.h"
#include "ui/Graphics.h"

namespace ui {

namespace {

constexpr wchar_t kNameProperty[] = L"TolvaneName";

void RegisterOnce(const wchar_t* className, WNDPROC procedure, HCURSOR cursor) {
    static std::set<std::wstring> registered;
    // Only the first call for a name registers it, so the cursor given then serves all later
    // windows of that class.
    if (!registered.insert(className).second) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // Without this style the windows would get no WM_LBUTTONDBLCLK.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
}

// A child made later lies above the earlier ones, whatever order the system links it in.
void PlaceOnTop(HWND hwnd, DWORD style) {
    if (style & WS_CHILD) {
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

}  // namespace

Window::~Window() {
    // A native control's hwnd_ is not cleared when its parent destroys it, hence the IsWindow
    // check. Messages sent during this DestroyWindow reach Window::OnMessage, since the derived
    // part is already gone.
    if (hwnd_ && IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
    if (nameAtom_) {
        GlobalDeleteAtom(nameAtom_);
    }
}

void Window::CreateBound(const CreateArguments& arguments) {
    RegisterOnce(arguments.className, Procedure, arguments.cursor);
    CreateWindowExW(arguments.exStyle, arguments.className, arguments.text.c_str(), arguments.style, arguments.x,
                    arguments.y, arguments.width, arguments.height, arguments.parent, arguments.menuOrId,
                    GetModuleHandleW(nullptr), this);
    // Procedure sets hwnd_ during the call, so the return value is not needed; a creation that
    // fails after that point clears it again through WM_NCDESTROY.
    if (!hwnd_) {
        throw AppError(L"Cannot create window " + std::wstring(arguments.className));
    }
    PlaceOnTop(hwnd_, arguments.style);
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set before any handler runs, so that OnMessage can use Handle() while CreateWindowExW is
        // still at work.
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // bound yet.
    if (!self) {
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        RemovePropW(hwnd, kNameProperty);
        self->hwnd_ = nullptr;
        // Uses the hwnd parameter, because hwnd_ is already null and Default would pass that on.
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Answered ahead of OnMessage, so overrides never see it.
    if (message == kContentVersionMessage) {
        return self->contentVersion_;
    }
    // Stays 0 when the handler ends in an error.
    LRESULT result = 0;
    RunHandler([&] { result = self->OnMessage(message, wParam, lParam); });
    return result;
}

LRESULT Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

void Window::Show(bool visible) {
    if (hwnd_) {
        // SW_SHOWNA shows the window without activating it.
        ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
    }
}

bool Window::Visible() const {
    // Reads the window's own style bit; IsWindowVisible would also demand that its parents are
    // visible.
    return hwnd_ && (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE);
}

void Window::Enable(bool enabled) {
    if (hwnd_) {
        EnableWindow(hwnd_, enabled);
    }
}

bool Window::Enabled() const {
    return hwnd_ && IsWindowEnabled(hwnd_);
}

void Window::SetText(const std::wstring& text) {
    if (hwnd_) {
        SetWindowTextW(hwnd_, text.c_str());
    }
}

std::wstring Window::Text() const {
    if (!hwnd_) {
        return {};
    }
    int length = GetWindowTextLengthW(hwnd_);
    // The extra character is for the terminating null. The string is then cut to the count really
    // copied, as the reported length may be too large.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd_, text.data(), length + 1)));
    return text;
}

void Window::Repaint() {
    if (hwnd_) {
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
}

unsigned Window::NextContentVersion() {
    // Unique across windows, so that a key naming a window and its version never matches another's.
    static unsigned last = 0;
    return ++last;
}

void Window::Invalidate() {
    // The version changes even before the window exists, so pictures kept under the old one are
    // still recognised as stale.
    contentVersion_ = NextContentVersion();
    if (hwnd_) {
        InvalidateRect(hwnd_, nullptr, FALSE);
    }
}

void Window::SetLayoutName(const std::wstring& name) {
    // Global atoms outlive the process unless deleted, so the former name is released before it is
    // replaced, and the destructor releases the last one.
    if (nameAtom_) {
        GlobalDeleteAtom(nameAtom_);
    }
    nameAtom_ = GlobalAddAtomW(name.c_str());
    SetPropW(hwnd_, kNameProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(nameAtom_)));
}

void NativeControl::Create(const wchar_t* className, DWORD style, const std::wstring& text, int x, int y, int width,
                           int height, HWND parent, int id) {
    HWND hwnd = CreateWindowExW(0, className, text.c_str(), style, x, y, width, height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        throw AppError(L"Cannot create window " + std::wstring(className));
    }
    Attach(hwnd);
    PlaceOnTop(hwnd, style);
}

}  // namespace ui
