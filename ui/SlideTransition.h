#pragma once

#include <functional>
#include <memory>

#include "ui/Graphics.h"
#include "ui/Window.h"

namespace ui {

// The opening slide: the window's picture slides in downwards over its place while the screen
// image it replaces is squeezed into the shrinking rest. A picture window covers the place
// from Cover() until the end, so the real window can be shown (and activated) beneath it.
class SlideTransition : public Window {
  public:
    explicit SlideTransition(unsigned durationMs) : durationMs_(durationMs) {}
    // Takes the screen image of the window's place and covers the place with it.
    void Cover(HWND window);
    // Plays the frames, runs OnEndTransition while the picture still covers the window, takes
    // the picture away and runs OnAfterTransition.
    void Play(HWND window);
    std::function<void()> OnEndTransition;
    std::function<void()> OnAfterTransition;

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void DrawFrame(HDC dc, double progress);

    unsigned durationMs_;
    int width_ = 0;
    int height_ = 0;
    double progress_ = 0.0;
    // The screen image of the place and the window's picture.
    std::unique_ptr<BackBuffer> source_, target_;
};

}  // namespace ui
