#include "ui/SlideTransition.h"

#include <algorithm>
#include <cmath>

#include "base/Timeline.h"
#include "ui/Application.h"
#include "ui/Graphics.h"

namespace ui {

namespace {

constexpr DWORD kFrameMs = 15;

}  // namespace

void SlideTransition::Cover(HWND window) {
    RECT place;
    GetWindowRect(window, &place);
    width_ = place.right - place.left;
    height_ = place.bottom - place.top;
    {
        WindowDc screen(nullptr);
        source_ = std::make_unique<BackBuffer>(screen.get(), width_, height_);
        target_ = std::make_unique<BackBuffer>(screen.get(), width_, height_);
        BitBlt(source_->Dc(), 0, 0, width_, height_, screen.get(), place.left, place.top, SRCCOPY);
    }

    CreateBound({.className = L"TolvaneTransition",
                 .exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                 .style = WS_POPUP,
                 .x = place.left,
                 .y = place.top,
                 .width = width_,
                 .height = height_});
    timeline::Mark("screen captured");
    ShowWindow(Handle(), SW_SHOWNOACTIVATE);
    UpdateWindow(Handle());
}

// Two copies side by side straight into the window: the parts do not overlap, so nothing
// flickers, and no third full-size surface is needed.
void SlideTransition::DrawFrame(HDC dc, double progress) {
    progress_ = progress;
    int shown = std::clamp(static_cast<int>(std::lround(progress * height_)), 0, height_);
    // The window's lower part enters at the top; the old screen image is squeezed below it.
    if (shown > 0) {
        BitBlt(dc, 0, 0, width_, shown, target_->Dc(), 0, height_ - shown, SRCCOPY);
    }
    if (shown < height_) {
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, 0, shown, width_, height_ - shown, source_->Dc(), 0, 0, width_, height_, SRCCOPY);
    }
}

void SlideTransition::Play(HWND window) {
    // Stay above the window shown beneath since Cover. Being topmost does that on Windows; under
    // Wine the window shown last lies on top on the X display until our window is restacked,
    // which only a change of its place in the order does. Both steps keep it above the window.
    SetWindowPos(Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RenderTree(window, target_->Dc());
    {
        // The window's own shape: outside it the old screen stays.
        UniqueRegion shape(CreateRectRgn(0, 0, 0, 0));
        if (GetWindowRgn(window, shape.get()) != ERROR) {
            UniqueRegion outside(CreateRectRgn(0, 0, width_, height_));
            CombineRgn(outside.get(), outside.get(), shape.get(), RGN_DIFF);
            ScopedClipRegion clip(target_->Dc(), outside.get());
            BitBlt(target_->Dc(), 0, 0, width_, height_, source_->Dc(), 0, 0, SRCCOPY);
        }
    }

    timeline::Mark("slide picture taken");

    {
        WindowDc dc(Handle());
        DWORD started = GetTickCount();
        for (bool first = true;; first = false) {
            DWORD elapsed = GetTickCount() - started;
            double progress = std::min(1.0, static_cast<double>(elapsed) / durationMs_);
            DrawFrame(dc.get(), progress);
            GdiFlush();
            if (first) {
                timeline::Mark("first frame");
            }
            if (progress >= 1.0) {
                timeline::Mark("last frame");
                break;
            }
            // Between frames, answer what other threads send to our windows, so that nobody waiting
            // on us stalls for the whole slide; posted input stays queued as before.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, kFrameMs, QS_SENDMESSAGE);
            AnswerSentMessages();
        }
    }

    if (OnEndTransition) {
        RunHandler(OnEndTransition);
    }
    DestroyWindow(Handle());
    timeline::Mark("slide gone");
    source_.reset();
    target_.reset();
    if (OnAfterTransition) {
        RunHandler(OnAfterTransition);
    }
}

LRESULT SlideTransition::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PaintDc paint(Handle());
            if (source_) {
                DrawFrame(paint.get(), progress_);
            }
            return 0;
        }
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace ui
