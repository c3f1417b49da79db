#include "ui/SkinForm.h"

namespace ui {

void SkinForm::Create(const std::wstring& caption, int width, int height, HWND parent, Look look) {
    look_ = look;
    CreateControl(L"TolvaneSkinForm", caption, {0, 0, width, height}, parent, true, false);
}

void SkinForm::CreateTitleBar(std::shared_ptr<const TitleBarSkin> skin, HICON icon, int captionRightMargin) {
    RECT client;
    GetClientRect(Handle(), &client);
    titleBar_.Create(Text(), client.right, Handle(), std::move(skin), icon, captionRightMargin);
    SetWindowPos(titleBar_.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void SkinForm::PaintContent(HDC dc, const RECT& client) {
    UniqueGdiObject body(CreateSolidBrush(look_.body));
    FillRect(dc, &client, static_cast<HBRUSH>(body.get()));
}

}  // namespace ui
