// The main window's making: its frame and its controls, laid out by one table.
#include "app/MainForm.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/resource.h"
#include "base/Timeline.h"
#include "ui/Application.h"
#include "ui/WindowFrame.h"
#include "ui/WorkerThread.h"

namespace {

constexpr wchar_t kCaption[] =
    L"Velmora - Tolvane Version 2.1 + USB Infection Prevention                                 ";
constexpr int kTitleBarRightMargin = 203;
constexpr int kCornerSize = 11;
constexpr wchar_t kProductUrl[] = L"http://www.velmorasoft.com/Default.aspx?id=59";
constexpr int kComboBoxHeight = 21;

constexpr COLORREF kHeadingColor = RGB(103, 88, 141);
constexpr COLORREF kNoteColor = RGB(0, 128, 128);
constexpr COLORREF kStatusColor = RGB(64, 36, 223);
constexpr COLORREF kLinkColor = RGB(0, 0, 255);
constexpr COLORREF kLinkHoverColor = RGB(128, 64, 0);

constexpr wchar_t kUacTooltip[] =
    L"               User Account Control Is On\r\n"
    L"  Some Fixes Are Impossible Till UAC Gets Off.\r\n"
    L"You Can Disable It Via Control Panel User Accounts.";

// What each kind of row makes: the control's class and what it gets besides the table's columns.
enum class Kind {
    Background,     // the skin's picture, at its own size, opaque
    Logo,           // the logo, fitted proportionally
    Heading,        // a row's numbered title
    Note,           // the line below a title
    Status,         // the label under an action button, centred
    Link,           // opens the product's web page
    UacLabel,       // blinks while UAC is on
    RefreshButton,  // a tool button showing a symbol
    ActionButton,   // a skinned push button
    ProgressBar,    // the system's, 0 to 100
    DriveList,      // the system's drop-down combo box
    WaitPanel,      // the panel shown while the statistics work runs
};

enum class State {
    Shown,
    Hidden,
    Disabled,          // shown; the start-up sequence enables it
    DisabledWhileUac,  // shown; the start-up sequence enables it only while UAC is off
};

struct Font {
    const wchar_t* face = nullptr;
    int height = 0;
    bool bold = false;
};
constexpr Font kVerdanaBold{L"Verdana", 11, true};
constexpr Font kSansSerif{L"MS Sans Serif", 11};
constexpr Font kArrows{L"Wingdings 3", 15};

// The dynamic type of a row's control must be the one its kind makes.
template <class T>
T& As(ui::Window* control) {
    return dynamic_cast<T&>(*control);
}

}  // namespace

struct TForm1::ControlRow {
    ui::Window* control;
    const wchar_t* name;
    Kind kind;
    ui::Control::Placement place;
    const wchar_t* text = L"";
    Font font = {};
    COLORREF color = 0;  // the text's; a link's before the pointer comes
    State state = State::Shown;
    void (TForm1::*onClick)() = nullptr;
    const wchar_t* tooltip = nullptr;
    // Where a disabled control comes in the start-up sequence, which disables and later enables
    // them in this order.
    int startupOrder = 0;
};

void TForm1::Create(HWND owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    smallIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TOLVANE), IMAGE_ICON, 16, 16, 0)));
    bigIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TOLVANE), IMAGE_ICON, 32, 32, 0)));

    // The skinned frame draws a 1-pixel border around the client area; the window is centred.
    const int width = kClientWidth + 2, height = kClientHeight + 2;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // Owned by the application window, which carries the taskbar button.
    CreateBound({.className = kClassName,
                 .exStyle = WS_EX_CONTROLPARENT,
                 .style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                 .text = kCaption,
                 .x = x,
                 .y = y,
                 .width = width,
                 .height = height,
                 .parent = owner});
    SendMessageW(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
    SendMessageW(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
    SetLayoutName(L"Form1");
    timeline::Mark("main window made");

    ui::SetRoundedTopRegion(Handle(), width, height, kCornerSize);
    CreateControls();
    ui::SetMessageFilter([this](MSG& message) { return HandleTab(message); });
}

void TForm1::CreateControls() {
    suiForm1.Create(kCaption, kClientWidth, kClientHeight, Handle(), {});
    suiForm1.SetLayoutName(L"suiForm1");

    // The artwork is decoded on a worker thread into pictures of its own while the windows are
    // made; the controls get them once all are there, and nothing is painted before.
    std::shared_ptr<ui::Bitmap> background, logo;
    ui::ButtonSkin buttonArt;
    ui::TitleBarSkin titleArt;
    ui::WorkerThread decoding([&] {
        background = ui::LoadPictureResource(IDR_BACKGROUND);
        logo = ui::LoadPictureResource(IDR_LOGO);
        buttonArt.normal = ui::LoadPictureResource(IDR_BUTTON_NORMAL);
        buttonArt.hover = ui::LoadPictureResource(IDR_BUTTON_HOVER);
        buttonArt.pressed = ui::LoadPictureResource(IDR_BUTTON_PRESSED);
        buttonArt.disabled = ui::LoadPictureResource(IDR_BUTTON_DISABLED);
        buttonArt.focused = ui::LoadPictureResource(IDR_BUTTON_FOCUSED);
        titleArt.left = ui::LoadPictureResource(IDR_TITLE_LEFT);
        titleArt.middle = ui::LoadPictureResource(IDR_TITLE_MIDDLE);
        titleArt.right = ui::LoadPictureResource(IDR_TITLE_RIGHT);
        const int closeIds[3] = {IDR_CLOSE_NORMAL, IDR_CLOSE_HOVER, IDR_CLOSE_PRESSED};
        const int minimizeIds[3] = {IDR_MINIMIZE_NORMAL, IDR_MINIMIZE_HOVER, IDR_MINIMIZE_PRESSED};
        for (int state = 0; state < 3; ++state) {
            titleArt.close[state] = ui::LoadPictureResource(closeIds[state]);
            titleArt.minimize[state] = ui::LoadPictureResource(minimizeIds[state]);
        }
    });

    // The buttons share this skin; its pictures are filled in below.
    auto skin = std::make_shared<ui::ButtonSkin>();
    buttonSkin_ = skin;
    // Decoding the artwork and making some thirty windows takes a while on a slow machine; between
    // the steps, the programs that send to our window meanwhile get their answer.
    ui::AnswerSentMessages();

    // In stacking order from the bottom: each control made lies above the ones before it.
    struct Group {
        const char* made;  // the start-up timeline's mark once the group stands
        ui::Window* parent;
        std::vector<ControlRow> rows;
    };
    // clang-format off
    const Group groups[] = {
        {"background and logo made", &suiForm1, {
            {&Image1, L"Image1", Kind::Background, {-3, 28, 842, 500}},
            {&Image3, L"Image3", Kind::Logo, {603, 479, 29, 32}},
        }},
        {"labels made", &suiForm1, {
            {&Label2, L"Label2", Kind::Heading, {36, 181, 216, 13}, L"1) Remove Windows Restrictions ",
             kVerdanaBold, kHeadingColor},
            {&Label6, L"Label6", Kind::Note, {61, 197, 243, 13},
             L"( Hidden Folder Option, Disabled Task Manager, ...)", kSansSerif, kNoteColor},
            {&Label22, L"Label22", Kind::Status, {338, 197, 118, 14}, L"Processing ....", kSansSerif, kStatusColor,
             State::Hidden},
            {&Label19, L"Label19", Kind::Heading, {36, 238, 185, 13}, L"2) USB Infection Prevention ",
             kVerdanaBold, kHeadingColor},
            {&Label20, L"Label20", Kind::Note, {61, 255, 230, 13}, L"(Need To Be Set Only Once On Every Windows)",
             kSansSerif, kNoteColor},
            {&Label21, L"Label21", Kind::Status, {338, 252, 118, 14}, L"Processing ...", kSansSerif, kStatusColor},
            {&Label23, L"Label23", Kind::Heading, {36, 295, 250, 26}, L"3) Problems Opening USB/HDD Drives \r\n",
             kVerdanaBold, kHeadingColor},
            {&Label24, L"Label24", Kind::Note, {61, 313, 248, 13},
             L"(PC Restart Is Required For Changes Take In Effect)", kSansSerif, kNoteColor},
            {&Label27, L"Label27", Kind::Heading, {36, 353, 152, 13}, L"4) Restore Hidden Files", kVerdanaBold,
             kHeadingColor},
            {&Label29, L"Label29", Kind::Status, {338, 309, 118, 14}, L"Processing ...", kSansSerif,
             RGB(66, 36, 208)},
            {&Label30, L"Label30", Kind::Note, {61, 371, 243, 13},
             L"(Wait Until Command Window Closes Automatically)", kSansSerif, kNoteColor},
        }},
        {"links and UAC label made", &suiForm1, {
            {&SpeedButton1, L"SpeedButton1", Kind::RefreshButton, {385, 362, 20, 20}, L"P", kArrows, 0,
             State::Shown, &TForm1::SpeedButton1Click, L"Refresh Drives List"},
            {&Label28, L"Label28", Kind::Heading, {39, 410, 103, 13}, L"5) About Tolvane", kVerdanaBold,
             kHeadingColor},
            {&Label31, L"Label31", Kind::Note, {63, 428, 358, 13},
             L"Freeware by Velmora. Programming and artwork: the Velmora team.", kSansSerif, kNoteColor,
             State::Shown, &TForm1::Label31Click},
            {&suiURLLabel4, L"suiURLLabel4", Kind::Link, {65, 443, 409, 13},
             L"Click Here To Check For New Tolvane Versions, User Guide And Detailed Information ...", kSansSerif,
             kLinkColor},
            {&LMDSimpleLabel1, L"LMDSimpleLabel1", Kind::UacLabel, {480, 192, 111, 16}, L"Vista / 7 UAC ON",
             kVerdanaBold, 0, State::Hidden, &TForm1::LMDSimpleLabel1Click, kUacTooltip},
        }},
        {"buttons and drive list made", &suiForm1, {
            {&suiButton4, L"suiButton4", Kind::ActionButton, {334, 188, 133, 26}, L"Fix Entire Restrictions",
             kSansSerif, 0, State::Disabled, &TForm1::suiButton4Click, nullptr, 4},
            {&ProgressBar3, L"ProgressBar3", Kind::ProgressBar, {62, 201, 268, 10}, L"", {}, 0, State::Hidden},
            {&suiButton5, L"suiButton5", Kind::ActionButton, {334, 245, 133, 26}, L"Vaccinate For USB",
             kSansSerif, 0, State::DisabledWhileUac, &TForm1::suiButton5Click, nullptr, 1},
            // The click handler keeps the name the window's layout gives it, which is not the button's.
            {&suiButton6, L"suiButton6", Kind::ActionButton, {334, 302, 133, 26}, L"Fix Situation", kSansSerif, 0,
             State::Disabled, &TForm1::suiButton2Click, nullptr, 2},
            // The list part drops below the 21-pixel box.
            {&ComboBox1, L"ComboBox1", Kind::DriveList, {333, 362, 46, 200}, L"ComboBox1", kSansSerif},
            {&suiButton3, L"suiButton3", Kind::ActionButton, {414, 360, 50, 25}, L"Restore", kSansSerif, 0,
             State::Disabled, &TForm1::suiButton3Click, nullptr, 3},
        }},
        {"wait panel made", &suiForm1, {
            {&LMDPanel1, L"LMDPanel1", Kind::WaitPanel, {173, 241, 377, 49}, kWaitCaption, kSansSerif, 0,
             State::Hidden},
        }},
        {"new-version link made", &LMDPanel1, {
            {&suiURLLabel3, L"suiURLLabel3", Kind::Link, {55, 16, 264, 13},
             L"New Version of Tolvane Found , Click Here To Download", kSansSerif, kLinkColor, State::Hidden},
        }},
    };
    // clang-format on
    for (const Group& group : groups) {
        for (const ControlRow& row : group.rows) {
            CreateFromRow(row, group.parent->Handle());
        }
        timeline::Mark(group.made);
        ui::AnswerSentMessages();
    }
    suiURLLabel3.SetVisitedColor(RGB(46, 53, 90));

    decoding.Wait();
    timeline::Mark("artwork decoded");
    Image1.SetPicture(background);
    Image3.SetPicture(logo);
    *skin = buttonArt;

    // Every later control was made above the earlier ones; the title bar goes on top of all.
    auto titleSkin = std::make_shared<ui::TitleBarSkin>(titleArt);
    suiForm1.CreateTitleBar(titleSkin, smallIcon_.get(), kTitleBarRightMargin);
    suiForm1.Bar().MoreMenuItems = [this] { return WindowMenuItems(); };
    timeline::Mark("title bar made");

    LMDHiTimer1.OnTimer = [this] { LMDHiTimer1Timer(); };
    Transition1.OnEndTransition = [this] { Transition1EndTransition(); };
    Transition1.OnAfterTransition = [this] { Transition1AfterTransition(); };
}

void TForm1::CreateFromRow(const ControlRow& row, HWND parent) {
    const bool visible = row.state != State::Hidden;
    const ui::Control::Placement& place = row.place;
    switch (row.kind) {
        case Kind::Background:
            // The pictures come once the artwork is decoded.
            As<ui::Picture>(row.control).Create(nullptr, ui::Picture::Fit::OwnSize, place, parent, true);
            break;
        case Kind::Logo:
            As<ui::Picture>(row.control).Create(nullptr, ui::Picture::Fit::Proportional, place, parent);
            break;
        case Kind::Heading:
        case Kind::Note:
        case Kind::Status: {
            auto& label = As<ui::Label>(row.control);
            label.Create(row.text, place, parent, visible);
            label.SetFont(row.font.face, row.font.height, row.font.bold);
            label.SetColor(row.color);
            if (row.kind == Kind::Status) {
                label.SetAlignment(DT_CENTER);
            }
            break;
        }
        case Kind::Link: {
            auto& link = As<ui::LinkLabel>(row.control);
            link.Create(row.text, place, parent, visible);
            link.SetFont(row.font.face, row.font.height, row.font.bold);
            link.SetColors(row.color, kLinkHoverColor);
            link.SetUrl(kProductUrl);
            break;
        }
        case Kind::UacLabel: {
            auto& label = As<ui::BlinkingLabel>(row.control);
            label.Create(row.text, place, parent, visible);
            label.SetFont(row.font.face, row.font.height, row.font.bold);
            label.SetBlink(RGB(255, 0, 0), 700, RGB(128, 64, 64), 900);
            break;
        }
        case Kind::RefreshButton: {
            auto& button = As<ui::ToolButton>(row.control);
            button.Create(row.text, place, parent);
            button.SetSymbolFont(row.font.face, row.font.height);
            break;
        }
        case Kind::ActionButton: {
            auto& button = As<ui::Button>(row.control);
            button.Create(row.text, place, parent, buttonSkin_);
            button.SetFont(row.font.face, row.font.height, row.font.bold);
            break;
        }
        case Kind::ProgressBar: {
            auto& bar = As<ui::NativeControl>(row.control);
            bar.Create(PROGRESS_CLASSW, WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0), row.text,
                       place.x, place.y, place.width, place.height, parent);
            SendMessageW(bar.Handle(), PBM_SETRANGE32, 0, 100);
            SendMessageW(bar.Handle(), PBM_SETPOS, 30, 0);
            SendMessageW(bar.Handle(), PBM_SETSTEP, 5, 0);
            break;
        }
        case Kind::DriveList: {
            auto& list = As<ui::NativeControl>(row.control);
            list.Create(WC_COMBOBOXW,
                        WS_CHILD | (visible ? WS_VISIBLE : 0) | WS_TABSTOP | WS_VSCROLL | WS_CLIPSIBLINGS |
                            CBS_DROPDOWN | CBS_AUTOHSCROLL,
                        row.text, place.x, place.y, place.width, place.height, parent);
            HFONT listFont = ui::SharedFont(row.font.face, row.font.height, row.font.bold);
            SendMessageW(list.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(listFont), FALSE);
            SendMessageW(list.Handle(), CB_SETITEMHEIGHT, 0, 13);
            // The selection field's height sets the box's; the frame around it differs between systems.
            RECT box;
            GetWindowRect(list.Handle(), &box);
            LRESULT field = SendMessageW(list.Handle(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
            if (field != CB_ERR && box.bottom - box.top != kComboBoxHeight) {
                SendMessageW(list.Handle(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                             field + kComboBoxHeight - (box.bottom - box.top));
            }
            list.SetText(row.text);
            break;
        }
        case Kind::WaitPanel: {
            auto& panel = As<ui::WaitPanel>(row.control);
            panel.Create(row.text, place, parent, ui::WaitPanel::Look{}, visible);
            panel.SetFont(row.font.face, row.font.height, row.font.bold);
            break;
        }
    }
    if (row.state == State::Disabled || row.state == State::DisabledWhileUac) {
        row.control->Disable();
        auto later = std::find_if(lockedAtStart_.begin(), lockedAtStart_.end(),
                                  [&row](const LockedControl& locked) { return locked.order > row.startupOrder; });
        lockedAtStart_.insert(later, {row.startupOrder, row.control, row.state == State::DisabledWhileUac});
    }
    // The keyboard reaches the action buttons and the drive list, in the table's order.
    if (row.kind == Kind::ActionButton || row.kind == Kind::DriveList) {
        tabStops_.push_back(row.control);
    }
    if (row.tooltip) {
        As<ui::Control>(row.control).SetTooltip(row.tooltip);
    }
    if (row.onClick) {
        As<ui::Control>(row.control).OnClick = [this, click = row.onClick] { (this->*click)(); };
    }
    row.control->SetLayoutName(row.name);
}
