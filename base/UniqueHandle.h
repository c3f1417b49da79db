#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

// One owner for every kind of Win32 handle. Traits supply the empty value and the close call.
template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::Empty(); }

    // For out-parameters: closes what is held and hands out the slot.
    Handle* put() {
        reset();
        return &handle_;
    }

    void reset(Handle handle = Traits::Empty()) {
        if (handle_ != Traits::Empty()) {
            Traits::Close(handle_);
        }
        handle_ = handle;
    }

    Handle release() { return std::exchange(handle_, Traits::Empty()); }

  private:
    Handle handle_ = Traits::Empty();
};

struct RegKeyTraits {
    using Handle = HKEY;
    static HKEY Empty() { return nullptr; }
    static void Close(HKEY key) { RegCloseKey(key); }
};

// Events, mutexes, mappings, processes, threads and access tokens: null when there is none.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

// CreateFile and FindFirstFile say "none" with INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

struct FindHandleTraits {
    using Handle = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { FindClose(handle); }
};

struct MapViewTraits {
    using Handle = void*;
    static void* Empty() { return nullptr; }
    static void Close(void* view) { UnmapViewOfFile(view); }
};

// GDI objects by their own type, so that a brush goes where a brush is asked for without a cast.
template <typename Object>
struct GdiObjectTraits {
    using Handle = Object;
    static Object Empty() { return nullptr; }
    static void Close(Object object) { DeleteObject(object); }
};

// What LocalAlloc gave, or a call that documents LocalFree as its release (CommandLineToArgvW).
template <typename Element>
struct LocalMemoryTraits {
    using Handle = Element*;
    static Element* Empty() { return nullptr; }
    static void Close(Element* memory) { LocalFree(memory); }
};

struct MemoryDcTraits {
    using Handle = HDC;
    static HDC Empty() { return nullptr; }
    static void Close(HDC dc) { DeleteDC(dc); }
};

struct MenuTraits {
    using Handle = HMENU;
    static HMENU Empty() { return nullptr; }
    static void Close(HMENU menu) { DestroyMenu(menu); }
};

struct IconTraits {
    using Handle = HICON;
    static HICON Empty() { return nullptr; }
    static void Close(HICON icon) { DestroyIcon(icon); }
};

using UniqueKey = UniqueHandle<RegKeyTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueMapView = UniqueHandle<MapViewTraits>;
template <typename Object>
using UniqueGdiObject = UniqueHandle<GdiObjectTraits<Object>>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;
using UniquePen = UniqueGdiObject<HPEN>;
using UniqueRegion = UniqueGdiObject<HRGN>;
template <typename Element>
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits<Element>>;
using UniqueMemoryDc = UniqueHandle<MemoryDcTraits>;
using UniqueMenu = UniqueHandle<MenuTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;

// A window's DC (its client area, or with wholeWindow its frame too), released when it goes
// out of scope; a null window gives the screen's.
class WindowDc {
  public:
    explicit WindowDc(HWND window, bool wholeWindow = false)
        : window_(window), dc_(wholeWindow ? GetWindowDC(window) : GetDC(window)) {}
    ~WindowDc() {
        if (dc_) {
            ReleaseDC(window_, dc_);
        }
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// BeginPaint and EndPaint of one WM_PAINT.
class PaintDc {
  public:
    explicit PaintDc(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~PaintDc() { EndPaint(window_, &paint_); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    HDC get() const { return dc_; }
    const RECT& Area() const { return paint_.rcPaint; }

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// Restores the previous selection of a device context when it goes out of scope. Declare it
// after the DC and the object, so that it ends first.
class ScopedSelect {
  public:
    ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelect() { SelectObject(dc_, previous_); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

// SaveDC while it lives, RestoreDC when it ends: what is changed in the DC meanwhile (origin,
// clip, selections) goes back as it was.
class ScopedSavedDc {
  public:
    explicit ScopedSavedDc(HDC dc) : dc_(dc), saved_(SaveDC(dc)) {}
    ~ScopedSavedDc() {
        if (saved_ != 0) {
            RestoreDC(dc_, saved_);
        }
    }
    ScopedSavedDc(const ScopedSavedDc&) = delete;
    ScopedSavedDc& operator=(const ScopedSavedDc&) = delete;

  private:
    HDC dc_;
    int saved_;
};

// Clips a DC to a region (copied into the DC) while it lives; the clip before it comes back after.
class ScopedClipRegion {
  public:
    ScopedClipRegion(HDC dc, HRGN region) : saved_(dc) { SelectClipRgn(dc, region); }
    ScopedClipRegion(const ScopedClipRegion&) = delete;
    ScopedClipRegion& operator=(const ScopedClipRegion&) = delete;

  private:
    ScopedSavedDc saved_;
};

// A modal box's owner, disabled while the box runs, so that the user answers the box first; it is
// enabled again only if it was enabled before. End it before the box's window is destroyed, or
// the system activates another program's window.
class ScopedDisabledOwner {
  public:
    explicit ScopedDisabledOwner(HWND owner) : owner_(owner), wasEnabled_(owner && IsWindowEnabled(owner)) {
        if (owner) {
            EnableWindow(owner, FALSE);
        }
    }
    ~ScopedDisabledOwner() {
        if (wasEnabled_) {
            EnableWindow(owner_, TRUE);
        }
    }
    ScopedDisabledOwner(const ScopedDisabledOwner&) = delete;
    ScopedDisabledOwner& operator=(const ScopedDisabledOwner&) = delete;

  private:
    HWND owner_;
    bool wasEnabled_;
};

// COM for the calling thread while it lives; uninitialised only when the start succeeded.
class ScopedCom {
  public:
    explicit ScopedCom(DWORD model) : started_(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
    ~ScopedCom() {
        if (started_) {
            CoUninitialize();
        }
    }
    ScopedCom(const ScopedCom&) = delete;
    ScopedCom& operator=(const ScopedCom&) = delete;

  private:
    bool started_;
};
