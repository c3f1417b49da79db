#pragma once

#include <windows.h>

#include <string>

namespace ui {

// One C++ object per window: the static procedure binds `this` at WM_NCCREATE, forwards every
// message to OnMessage and clears the binding at WM_NCDESTROY. No exception leaves it: an error
// escaping a handler ends that handler and shows the standard error box.
class Window {
  public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }

    void Show(bool visible = true);
    void Hide() { Show(false); }
    bool Visible() const;
    void Enable(bool enabled = true);
    void Disable() { Enable(false); }
    bool Enabled() const;
    void SetText(const std::wstring& text);
    std::wstring Text() const;
    // Repaints the window and its children at once.
    void Repaint();
    // Marks what the window draws as changed and asks for a paint.
    void Invalidate();
    // Changes whenever Invalidate is called; pictures kept of the window are stale when it differs.
    unsigned ContentVersion() const { return contentVersion_; }

    // The name a test or screen reader finds the window by: a global atom in the "TolvaneName" property.
    void SetLayoutName(const std::wstring& name);

  protected:
    void Attach(HWND hwnd) { hwnd_ = hwnd; }
    // What CreateWindowEx is given, by name; fields left out keep these defaults.
    struct CreateArguments {
        const wchar_t* className = nullptr;
        DWORD exStyle = 0;
        DWORD style = 0;
        std::wstring text{};
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        HWND parent = nullptr;
        HMENU menuOrId = nullptr;
        // The class's cursor; the arrow when null.
        HCURSOR cursor = nullptr;
    };
    // Registers the class once (per process) and creates the window bound to this object.
    void CreateBound(const CreateArguments& arguments);
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam) {
        return DefWindowProcW(hwnd_, message, wParam, lParam);
    }

  private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    static unsigned NextContentVersion();

    HWND hwnd_ = nullptr;
    ATOM nameAtom_ = 0;
    unsigned contentVersion_ = NextContentVersion();
};

// A standard Windows control (combo box, progress bar) with the same show/enable/text API; its
// procedure stays the system's.
class NativeControl : public Window {
  public:
    void Create(const wchar_t* className, DWORD style, const std::wstring& text, int x, int y, int width, int height,
                HWND parent, int id = 0);
};

}  // namespace ui
