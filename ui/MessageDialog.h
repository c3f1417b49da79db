#pragma once

#include <memory>
#include <string>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/Window.h"

namespace ui {

// A modal skinned message dialog centred on the screen: its own title bar with the caption, an
// icon, word-wrapped text and one default OK button (id IDOK). ShowModal returns IDOK, or
// IDCANCEL when closed by its title-bar button or Escape.
class MessageDialog : public Window {
  public:
    struct Content {
        std::wstring caption;
        std::wstring text;
        HICON icon = nullptr;
    };
    MessageDialog(Content content, std::shared_ptr<const ButtonSkin> buttonSkin);
    int ShowModal(HWND owner);

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void Close(int result);
    void PaintFrame(HDC dc);
    RECT CloseBoxRect() const;
    void SetCloseHot(bool hot);

    Content content_;
    std::shared_ptr<const ButtonSkin> buttonSkin_;
    Label text_;
    Button ok_;
    UniqueFont captionFont_;
    int result_ = 0;
    // The pointer is over the close glyph, which then shows a deeper red.
    bool closeHot_ = false;
};

}  // namespace ui
