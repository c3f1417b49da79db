/*
 * Paints the bar at the top of a window and turns mouse input on it into system commands for the
 * root window. OnMessage uses HitTest to keep hot_ and pressedPart_ current, and PaintContent
 * reads both to pick the button pictures. The button rectangles are worked out from the client
 * area at each call, so painting and hit testing agree at any width. Create has to store the skin
 * before the first paint, which dereferences it.
 */
#include "ui/TitleBar.h"

#include <windowsx.h>

namespace ui {

namespace {

constexpr UINT kMenuMinimize = 1;
constexpr UINT kMenuMaximize = 2;
constexpr UINT kMenuClose = 3;
constexpr UINT kMenuMore = 100;  // the first of the items MoreMenuItems adds
constexpr int kRightButtonMargin = 8;
constexpr int kButtonGap = 2;
constexpr int kIconLeft = 8;
constexpr int kIconSize = 16;

}  // namespace

void TitleBar::Create(const std::wstring& caption, int width, HWND parent, std::shared_ptr<const TitleBarSkin> skin,
                      HICON icon, int captionRightMargin) {
    // The members are set before the window exists, because a paint may come as soon as it does.
    skin_ = std::move(skin);
    icon_ = icon;
    captionRightMargin_ = captionRightMargin;
    CreateControl(L"TolvaneTitleBar", caption, {0, 0, width, kHeight}, parent, true, false);
    SetFont(L"MS Sans Serif", 9, true);
}

void TitleBar::SetActive(bool active) {
    active_ = active;
    Invalidate();
}

// Measured from the right edge: in a bar 300 wide, left is 300 - 8 - 19 = 273 and the button spans
// 273 to 292.
RECT TitleBar::CloseButtonRect() const {
    RECT client;
    GetClientRect(Handle(), &client);
    int left = client.right - kRightButtonMargin - kButtonSize;
    return {left, kButtonTop, left + kButtonSize, kButtonTop + kButtonSize};
}

// Placed relative to the close button: with that one at 273, left is 273 - 2 - 19 = 252.
RECT TitleBar::MinimizeButtonRect() const {
    RECT close = CloseButtonRect();
    int left = close.left - kButtonGap - kButtonSize;
    return {left, kButtonTop, left + kButtonSize, kButtonTop + kButtonSize};
}

RECT TitleBar::IconRect() const {
    // Centres the icon vertically: (33 - 16) / 2 = 8, so it covers 8 to 24 both ways.
    int top = (kHeight - kIconSize) / 2;
    return {kIconLeft, top, kIconLeft + kIconSize, top + kIconSize};
}

int TitleBar::CaptionRight() const {
    RECT client;
    GetClientRect(Handle(), &client);
    return client.right - captionRightMargin_;
}

void TitleBar::PaintContent(HDC dc, const RECT& client) {
    const int width = client.right;
    // One missing picture of the three is enough to fall back to the plain system colour.
    // Otherwise the middle fills what the ends leave: 250 pixels in a bar 300 wide with ends of 20
    // and 30.
    if (skin_->left && skin_->middle && skin_->right) {
        int leftWidth = skin_->left->Width(), rightWidth = skin_->right->Width();
        skin_->middle->Draw(dc, leftWidth, 0, width - leftWidth - rightWidth, kHeight);
        skin_->left->Draw(dc, 0, 0, leftWidth, kHeight);
        skin_->right->Draw(dc, width - rightWidth, 0, rightWidth, kHeight);
    } else {
        FillRect(dc, &client, GetSysColorBrush(active_ ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    }
    RECT icon = IconRect();
    if (icon_) {
        DrawIconEx(dc, icon.left, icon.top, icon_, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    }

    // The caption ends captionRightMargin_ pixels before the right edge; when it does not fit
    // between the icon and the buttons it is cut and given "...".
    std::wstring caption = Text();
    RECT room{icon.right + 4, 0, MinimizeButtonRect().left - 4, kHeight};
    SIZE extent{};
    {
        // The extent depends on the font selected into the DC, so the caption's own font must be
        // in place while measuring.
        ScopedSelect select(dc, TextFont());
        GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    }
    int captionRight = CaptionRight();
    // A caption wider than the room gives up its right margin and gets all of it. In a bar 400
    // wide the room runs from 28 to 348; with a margin of 100, a 200 pixel caption ends at 300,
    // while a 350 pixel one is cut at 348.
    if (extent.cx > room.right - room.left) {
        captionRight = room.right;
    }
    RECT box{room.left, 0, std::min<int>(captionRight, room.right), kHeight};
    constexpr UINT kFormat = DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    if (active_) {
        // The shadow lies one pixel right and down and is drawn first, so that the caption covers
        // it.
        RECT shadow = box;
        OffsetRect(&shadow, 1, 1);
        DrawCaption(dc, caption, shadow, RGB(20, 50, 100), kFormat);
    }
    DrawCaption(dc, caption, box, active_ ? RGB(255, 255, 255) : GetSysColor(COLOR_INACTIVECAPTION), kFormat);

    auto drawButton = [&](const std::shared_ptr<Bitmap>* pictures, HitArea part, RECT place) {
        int state = 0;
        // The pressed look needs the pointer to be still over the button that was pressed;
        // dragging off it brings back the normal picture, and coming back shows it pressed again.
        if (pressedPart_ == part && hot_ == part) {
            state = 2;
        } else if (hot_ == part) {
            state = 1;
        }
        // Each state falls back on its own: without a picture the system's button is drawn, which
        // here looks the same for normal and pointer over.
        if (pictures[state]) {
            pictures[state]->Draw(dc, place.left, place.top, kButtonSize, kButtonSize);
        } else {
            UINT kind = part == HitArea::Close ? DFCS_CAPTIONCLOSE : DFCS_CAPTIONMIN;
            DrawFrameControl(dc, &place, DFC_CAPTION, kind | (state == 2 ? DFCS_PUSHED : 0));
        }
    };
    drawButton(skin_->minimize, HitArea::Minimize, MinimizeButtonRect());
    drawButton(skin_->close, HitArea::Close, CloseButtonRect());
}

TitleBar::HitArea TitleBar::HitTest(POINT point) const {
    RECT close = CloseButtonRect(), minimize = MinimizeButtonRect(), icon = IconRect();
    if (PtInRect(&close, point)) {
        return HitArea::Close;
    }
    if (PtInRect(&minimize, point)) {
        return HitArea::Minimize;
    }
    if (PtInRect(&icon, point)) {
        return HitArea::Icon;
    }
    // Whatever is left counts as caption, even a point outside the bar; None is never returned.
    return HitArea::Caption;
}

void TitleBar::ShowWindowMenu() {
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.get(), MF_STRING, kMenuMinimize, L"Mi&nimize");
    AppendMenuW(menu.get(), MF_STRING | MF_GRAYED, kMenuMaximize, L"Ma&ximize/Restore");
    AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.get(), MF_STRING, kMenuClose, L"&Close");
    std::vector<MenuItem> more = MoreMenuItems ? MoreMenuItems() : std::vector<MenuItem>();
    if (!more.empty()) {
        AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    }
    for (size_t i = 0; i < more.size(); ++i) {
        // Item i gets the id 100 + i, so a chosen 102 runs more[2] below.
        AppendMenuW(menu.get(), MF_STRING | (more[i].enabled ? 0 : MF_GRAYED), kMenuMore + i, more[i].text.c_str());
    }
    RECT icon = IconRect();
    POINT at{icon.left, icon.bottom};
    ClientToScreen(Handle(), &at);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND. A dismissed
    // menu gives 0, which matches none of the branches.
    UINT chosen =
        TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, Handle(), nullptr);
    if (chosen == kMenuMinimize) {
        SendMessageW(TopWindow(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (chosen == kMenuClose) {
        SendMessageW(TopWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (chosen >= kMenuMore && chosen - kMenuMore < more.size() && more[chosen - kMenuMore].run) {
        more[chosen - kMenuMore].run();
    }
}

LRESULT TitleBar::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The macros keep the sign, which matters while the mouse is captured and the pointer lies
    // left of or above the bar. The point has meaning only in the mouse and hit-test cases.
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_MOUSEMOVE: {
            Control::OnMessage(message, wParam, lParam);
            HitArea hot = HitTest(point);
            // Moves within the same part cause no repaint.
            if (hot != hot_) {
                hot_ = hot;
                Invalidate();
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            hot_ = HitArea::None;
            return Control::OnMessage(message, wParam, lParam);
        case WM_LBUTTONDOWN: {
            HitArea part = HitTest(point);
            if (part == HitArea::Icon) {
                // The menu opens on the press itself, so the icon neither takes the capture nor
                // becomes pressedPart_.
                ShowWindowMenu();
                return 0;
            }
            if (part == HitArea::Caption) {
                return 0;
            }
            // With the capture held, the release arrives here even when the pointer has left the
            // bar.
            SetCapture(Handle());
            pressedPart_ = part;
            hot_ = part;
            Invalidate();
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            // A double click on the window-menu button closes; elsewhere on the bar it does nothing.
            if (HitTest(point) == HitArea::Icon) {
                SendMessageW(TopWindow(), WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            // A quick second press on a button comes here and not to WM_LBUTTONDOWN, so
            // pressedPart_ stays None and the release after it sends no command.
            return 0;
        case WM_LBUTTONUP: {
            // Copied and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once;
            // that case then finds None and does nothing.
            HitArea pressed = pressedPart_;
            pressedPart_ = HitArea::None;
            if (GetCapture() == Handle()) {
                ReleaseCapture();
            }
            Invalidate();
            // The command is sent only when the release falls on the part that was pressed, so
            // dragging off a button cancels the click.
            if (pressed != HitArea::None && HitTest(point) == pressed) {
                SendMessageW(TopWindow(), WM_SYSCOMMAND, pressed == HitArea::Close ? SC_CLOSE : SC_MINIMIZE, 0);
            }
            return 0;
        }
        case WM_NCHITTEST: {
            // This message carries screen coordinates, unlike the client ones of the mouse cases
            // above.
            POINT client = point;
            ScreenToClient(Handle(), &client);
            if (HitTest(client) == HitArea::Caption) {
                return HTTRANSPARENT;
            }
            break;
        }
        case WM_CAPTURECHANGED:
            // Losing the capture to another window abandons the press, so a later release sends
            // nothing.
            if (pressedPart_ != HitArea::None) {
                pressedPart_ = HitArea::None;
                Invalidate();
            }
            return 0;
        default:
            break;
    }
    return Control::OnMessage(message, wParam, lParam);
}

}  // namespace ui
