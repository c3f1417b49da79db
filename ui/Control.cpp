#include "ui/Control.h"

#include <commctrl.h>
#include <windowsx.h>

#include "base/Timeline.h"
#include "ui/Graphics.h"

namespace ui {

namespace {

// Changes whenever one of our controls is moved, resized, shown, hidden, restacked, made or
// destroyed: the siblings found below a control are only looked for again after such a change.
unsigned placesVersion = 1;

}  // namespace

void Control::CreateControl(const wchar_t* className, const std::wstring& text, Placement place, HWND parent,
                            bool visible, bool transparent, int id) {
    transparent_ = transparent;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0);
    CreateBound({.className = className,
                 .style = style,
                 .text = text,
                 .x = place.x,
                 .y = place.y,
                 .width = place.width,
                 .height = place.height,
                 .parent = parent,
                 .menuOrId = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id))});
}

void Control::SetFont(const wchar_t* face, int characterHeight, bool bold, bool underline, BYTE charset) {
    font_ = SharedFont(face, characterHeight, bold, underline, charset);
    Invalidate();
}

void Control::SetTooltip(const std::wstring& text) {
    tooltipText_ = text;
    if (tooltip_) {
        AddTool();
    }
}

void Control::AddTool() {
    if (!tooltip_) {
        tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(Handle());
    tool.lpszText = const_cast<wchar_t*>(tooltipText_.c_str());
    SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Control::Paint(HDC dc) {
    RECT client;
    GetClientRect(Handle(), &client);
    if (transparent_) {
        PaintUnderlay(Handle(), dc, Below());
    }
    PaintContent(dc, client);
}

const std::vector<HWND>& Control::Below() {
    if (belowVersion_ != placesVersion) {
        below_ = SiblingsBelow(Handle());
        belowVersion_ = placesVersion;
    }
    return below_;
}

// Everything under a transparent control is re-drawn for each of its paints, which makes a full
// repaint of a window with many of them slow; an unchanged control over an unchanged underlay is
// copied from its last picture instead.
void Control::PaintThroughCache() {
    PaintDc paint(Handle());
    HDC dc = paint.get();
    RECT client;
    GetClientRect(Handle(), &client);
    // The picture depends on our place and content, the parent's content and the place and content
    // of each sibling below; a change elsewhere (a control shown above us or far away) keeps it.
    HWND parent = GetParent(Handle());
    RECT parentClient;
    GetClientRect(parent, &parentClient);
    std::vector<intptr_t> key{parentClient.right, parentClient.bottom,
                              static_cast<intptr_t>(SendMessageW(parent, kContentVersionMessage, 0, 0)),
                              static_cast<intptr_t>(ContentVersion())};
    auto addPlace = [&key, parent](HWND window) {
        RECT place;
        GetWindowRect(window, &place);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
        key.insert(key.end(), {place.left, place.top, place.right, place.bottom});
    };
    addPlace(Handle());
    for (HWND sibling : Below()) {
        key.push_back(reinterpret_cast<intptr_t>(sibling));
        key.push_back(static_cast<intptr_t>(SendMessageW(sibling, kContentVersionMessage, 0, 0)));
        addPlace(sibling);
    }
    if (!cache_ || key != cacheKey_) {
        if (!cache_ || cache_->Width() != client.right || cache_->Height() != client.bottom) {
            cache_ = std::make_unique<BackBuffer>(dc, client.right, client.bottom);
        }
        Paint(cache_->Dc());
        cacheKey_ = std::move(key);
        timeline::Mark("control drawn afresh");
    }
    cache_->Present(dc, paint.Area());
}

LRESULT Control::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_NCPAINT:
            // No border and no scroll bars: nothing to draw. Under Wine the system's own answer
            // still takes a device context, for each of the thirty controls at every show.
            return 0;
        case WM_CREATE:
        case WM_WINDOWPOSCHANGED:
        case WM_DESTROY:
            ++placesVersion;
            break;
        case WM_PAINT:
            if (transparent_) {
                PaintThroughCache();
            } else {
                PaintBuffered(Handle(), [this](HDC dc) { Paint(dc); });
            }
            return 0;
        case WM_PRINTCLIENT:
            Paint(reinterpret_cast<HDC>(wParam));
            return 0;
        case kPaintContentMessage: {
            RECT client;
            GetClientRect(Handle(), &client);
            PaintContent(reinterpret_cast<HDC>(wParam), client);
            return 1;
        }
        case WM_SETCURSOR:
            if (cursor_ && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(cursor_);
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            if (!tooltip_ && !tooltipText_.empty()) {
                AddTool();
                // The tooltip watches the control's messages from the next one on; this first move
                // starts its wait for the pointer to rest.
                MSG move{Handle(), message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
                GetCursorPos(&move.pt);
                SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
            }
            if (!hovered_) {
                hovered_ = true;
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Handle(), 0};
                TrackMouseEvent(&track);
                OnHoverChanged();
            }
            return 0;
        case WM_MOUSELEAVE:
            hovered_ = false;
            OnHoverChanged();
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SetCapture(Handle());
            pressed_ = true;
            OnPressedChanged();
            return 0;
        case WM_LBUTTONUP:
            if (pressed_) {
                pressed_ = false;
                ReleaseCapture();
                OnPressedChanged();
                RECT client;
                GetClientRect(Handle(), &client);
                POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (PtInRect(&client, point) && IsWindowEnabled(Handle())) {
                    Click();
                }
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (pressed_ && reinterpret_cast<HWND>(lParam) != Handle()) {
                pressed_ = false;
                OnPressedChanged();
            }
            return 0;
        case WM_SETTEXT: {
            LRESULT result = Default(message, wParam, lParam);
            Invalidate();
            return result;
        }
        case WM_ENABLE:
            Invalidate();
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(font_);
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace ui
