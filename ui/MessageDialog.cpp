/*
 * Runs a message box in a message loop of its own and paints its frame by hand. ShowModal measures
 * the text, derives the window and its children from that size, then pumps messages until result_
 * is no longer zero. The OK button, the keys, the close glyph and WM_CLOSE all go through Close,
 * which stores the result and hides the window; ShowModal destroys it after the loop. Painting,
 * hovering and hit testing share CloseBoxRect, so what is drawn and what reacts stay in one place.
 */
#include "ui/MessageDialog.h"

#include <windowsx.h>

#include <algorithm>

#include "ui/Application.h"
#include "ui/Graphics.h"

namespace ui {

namespace {

constexpr int kTitleHeight = 22;
constexpr int kTextWidth = 400;
constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

}  // namespace

MessageDialog::MessageDialog(Content content, std::shared_ptr<const ButtonSkin> buttonSkin)
    : content_(std::move(content)), buttonSkin_(std::move(buttonSkin)) {}

// In client coordinates, 12 by 12 pixels, with 5 pixels of the 22-pixel title bar above it and 5
// below.
RECT MessageDialog::CloseBoxRect() const {
    return {8, 5, 20, 17};
}

int MessageDialog::ShowModal(HWND owner) {
    captionFont_ = MakeFont(L"Tahoma", 11, true);
    // Used for measuring alone. Its face and size must match the font given to text_ below, or the
    // box would not fit the wrapped lines.
    UniqueFont textFont = MakeFont(L"MS Sans Serif", 11);

    // Size the text box for the word-wrapped text.
    RECT measure{0, 0, kTextWidth, 0};
    {
        WindowDc screen(nullptr);
        ScopedSelect select(screen.get(), textFont.get());
        DrawTextW(screen.get(), content_.text.c_str(), static_cast<int>(content_.text.size()), &measure,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    // Never lower than the icon. With text no taller than that, the height is 22 + 16 + 32 + 16 +
    // 24 + 16 = 126; the width is 480 for any text.
    int textHeight = std::max<int>(measure.bottom, kIconSize);
    int width = kMargin + kIconSize + kMargin + kTextWidth + kMargin;
    int height = kTitleHeight + kMargin + textHeight + kMargin + kButtonHeight + kMargin;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    CreateBound({.className = L"TolvaneMessageDialog",
                 .style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU,
                 .text = content_.caption,
                 .x = x,
                 .y = y,
                 .width = width,
                 .height = height,
                 .parent = owner});
    text_.Create(content_.text, {kMargin * 2 + kIconSize, kTitleHeight + kMargin, kTextWidth, textHeight}, Handle());
    text_.SetFont(L"MS Sans Serif", 11);
    text_.SetWordWrap(true);
    ok_.Create(L"OK", {(width - kButtonWidth) / 2, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight},
               Handle(), buttonSkin_, IDOK);
    ok_.SetFont(L"MS Sans Serif", 11);
    ok_.SetDefault(true);
    ok_.OnClick = [this] { Close(IDOK); };

    {
        ScopedDisabledOwner disabled(owner);
        ShowWindow(Handle(), SW_SHOW);
        SetForegroundWindow(Handle());
        SetFocus(ok_.Handle());

        // Zero means still open. IDOK and IDCANCEL are both nonzero, so a call of Close ends the
        // loop at its next test.
        result_ = 0;
        MSG message;
        while (result_ == 0) {
            BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                // A quit request: give it back to the main loop and end the dialog.
                PostQuitMessage(0);
                result_ = IDCANCEL;
                break;
            }
            // Looked at before dispatch, so Enter and Escape work whichever child has the focus,
            // and the child does not see them.
            if (message.message == WM_KEYDOWN && (message.hwnd == Handle() || IsChild(Handle(), message.hwnd))) {
                if (message.wParam == VK_RETURN) {
                    Close(IDOK);
                    continue;
                }
                if (message.wParam == VK_ESCAPE) {
                    Close(IDCANCEL);
                    continue;
                }
            }
            DispatchOne(message);
        }
    }
    // Runs after the guard's scope has ended and before the dialog is destroyed, so that
    // activation goes to the owner and is not left to the system's choice.
    if (owner) {
        SetActiveWindow(owner);
    }
    DestroyWindow(Handle());
    return result_;
}

void MessageDialog::SetCloseHot(bool hot) {
    // Called for each mouse move; without this test every move would repaint the dialog and ask
    // for tracking again.
    if (hot == closeHot_) {
        return;
    }
    closeHot_ = hot;
    if (hot) {
        // The pointer may leave straight off the dialog: ask to be told.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, Handle(), 0};
        TrackMouseEvent(&track);
    }
    Invalidate();
}

// Only hides the window: ShowModal still needs the handle after its loop and destroys it there.
void MessageDialog::Close(int result) {
    result_ = result;
    ShowWindow(Handle(), SW_HIDE);
}

void MessageDialog::PaintFrame(HDC dc) {
    RECT client;
    GetClientRect(Handle(), &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    UniqueBrush body(CreateSolidBrush(RGB(236, 236, 236)));
    FillRect(dc, &client, body.get());

    // A brushed title bar with fine stripes, as on the classic Mac.
    for (int y = 0; y < kTitleHeight; ++y) {
        // Darkens downwards, with each odd row 6 darker: row 0 gets 238, row 1 gets 238 - 1 - 6 =
        // 231, row 21 gets 238 - 28 - 6 = 204. The divider then covers that last row.
        int shade = 238 - y * 30 / kTitleHeight - (y % 2 ? 6 : 0);
        UniqueBrush line(CreateSolidBrush(RGB(shade, shade, shade + 2)));
        RECT row{0, y, client.right, y + 1};
        FillRect(dc, &row, line.get());
    }
    UniqueBrush divider(CreateSolidBrush(RGB(150, 150, 150)));
    RECT line{0, kTitleHeight - 1, client.right, kTitleHeight};
    FillRect(dc, &line, divider.get());

    RECT box = CloseBoxRect();
    {
        UniqueBrush fill(CreateSolidBrush(closeHot_ ? RGB(230, 80, 70) : RGB(236, 106, 94)));
        UniquePen edge(CreatePen(PS_SOLID, 1, RGB(190, 60, 50)));
        ScopedSelect selectBrush(dc, fill.get());
        ScopedSelect selectPen(dc, edge.get());
        Ellipse(dc, box.left, box.top, box.right, box.bottom);
    }

    // Keeps the same 24 pixels free on both sides, so the caption is centred on the dialog and not
    // on the space beside the glyph.
    RECT caption{box.right + 4, 0, client.right - box.right - 4, kTitleHeight};
    DrawTextIn(dc, captionFont_.get(), content_.caption, caption, RGB(0, 0, 0),
               DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);

    if (content_.icon) {
        DrawIconEx(dc, kMargin, kTitleHeight + kMargin, content_.icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    }
    UniqueBrush frame(CreateSolidBrush(RGB(100, 100, 100)));
    FrameRect(dc, &client, frame.get());
}

LRESULT MessageDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Reports the background as erased, since PaintFrame fills the whole client area;
            // erasing first would only add flicker.
            return 1;
        case WM_PAINT:
            PaintBuffered(Handle(), [this](HDC dc) { PaintFrame(dc); });
            return 0;
        case kPaintContentMessage:
            PaintFrame(reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_MOUSEMOVE: {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT box = CloseBoxRect();
            SetCloseHot(PtInRect(&box, point) != FALSE);
            return 0;
        }
        case WM_MOUSELEAVE:
            // Also comes when the pointer moves from the glyph onto the title bar, because
            // WM_NCHITTEST makes that part non-client and WM_MOUSEMOVE stops there.
            SetCloseHot(false);
            return 0;
        case WM_LBUTTONDOWN: {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT box = CloseBoxRect();
            if (PtInRect(&box, point)) {
                Close(IDCANCEL);
            }
            return 0;
        }
        case WM_NCHITTEST: {
            // The title bar outside the close box moves the dialog, as a system caption does.
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The message carries screen coordinates, while the title and the glyph are measured
            // from the client origin.
            ScreenToClient(Handle(), &point);
            RECT box = CloseBoxRect();
            if (point.y >= 0 && point.y < kTitleHeight && !PtInRect(&box, point)) {
                return HTCAPTION;
            }
            break;
        }
        case WM_CLOSE:
            // Answered here because the default handling would destroy the window while ShowModal
            // is still in its loop.
            Close(IDCANCEL);
            return 0;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace ui
