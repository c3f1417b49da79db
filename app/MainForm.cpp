#include "app/MainForm.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>

#include "app/Actions.h"
#include "app/PcCheck.h"
#include "app/resource.h"
#include "base/Timeline.h"
#include "drives/AutorunCleanup.h"
#include "drives/Drives.h"
#include "drives/HiddenFileRestore.h"
#include "drives/UsbVaccine.h"
#include "probe/WindowsVersion.h"
#include "registry/Backup.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"
#include "stats/Statistics.h"
#include "base/SystemError.h"
#include "ui/Application.h"
#include "ui/MessageDialog.h"


namespace {

constexpr wchar_t kCaption[] =
    L"Velmora - Tolvane Version 2.1 + USB Infection Prevention                                 ";
constexpr int kTitleBarRightMargin = 203;
constexpr wchar_t kProductUrl[] = L"http://www.velmorasoft.com/Default.aspx?id=59";
constexpr unsigned kTransitionMs = 1100;
constexpr unsigned kNewVersionNoticeMs = 4700;
constexpr wchar_t kDone[] = L"Done Successfully";
constexpr wchar_t kDoneWithErrors[] = L"Done With Errors";
constexpr DWORD kVaccinePauseMs = 700;
constexpr int kComboBoxHeight = 21;
constexpr wchar_t kWaitCaption[] = L"Checking Releases & Updating Statistical Database , Please Wait ...";

constexpr COLORREF kHeadingColor = RGB(103, 88, 141);
constexpr COLORREF kNoteColor = RGB(0, 128, 128);
constexpr COLORREF kLinkColor = RGB(0, 0, 255);
constexpr COLORREF kLinkHoverColor = RGB(128, 64, 0);

constexpr wchar_t kUacTooltip[] =
    L"               User Account Control Is On\r\n"
    L"  Some Fixes Are Impossible Till UAC Gets Off.\r\n"
    L"You Can Disable It Via Control Panel User Accounts.";

constexpr wchar_t kUacWarningCaption[] = L"Warning : Windows Vista/7 UAC is ON";
constexpr wchar_t kUacWarningText[] =
    L"Most Features Of Tolvane And USB Infection Prevention (UIP) Reqiure That Windows User Account Control (UAC) "
    L"Set To Off. \r\n"
    L"\r\n"
    L"It is Highly Recomended To Turn Off UAC Before Using Tolvane, However You Can Proceed Using Tolvane With "
    L"Limited Functionality.\r\n"
    L"\r\n"
    L"For More Information Visit Tolvane's Resource Link Provided In The Button Of Main Form.\r\n";

constexpr wchar_t kRepairFailures[] = L"Tolvane could not change these registry keys and values:";
constexpr wchar_t kCleanupFailures[] = L"Tolvane could not delete these files:";
constexpr wchar_t kVaccineFailure[] =
    L"Tolvane could not open or create this registry key, so USB Infection Prevention is not set:";
constexpr wchar_t kAsAdministrator[] = L"Running Tolvane as administrator may fix them.";
constexpr wchar_t kCleanupAdvice[] =
    L"A drive may be write-protected or a file in use. Running Tolvane as administrator may fix them.";
constexpr wchar_t kVaccineAdvice[] = L"Running Tolvane as administrator may fix it.";
constexpr wchar_t kChooseRestoreFolder[] = L"Choose a drive from the list or type a full folder path such as E:\\";

// The standard warning box listing what an action could not change, each with its reason.
void ShowFailures(const wchar_t* heading, const std::vector<ActionFailure>& failures, const wchar_t* advice) {
    std::wstring text = std::wstring(heading) + L"\r\n\r\n";
    for (const ActionFailure& failure : failures) {
        text += failure.item + L": " + failure.reason + L"\r\n";
    }
    text += L"\r\n";
    text += advice;
    ui::ShowWarningBox(text);
}

void Heading(ui::Label& label, const wchar_t* name, const wchar_t* text, ui::Control::Placement place, HWND parent) {
    label.Create(text, place, parent);
    label.SetFont(L"Verdana", 11, true);
    label.SetColor(kHeadingColor);
    label.SetLayoutName(name);
}

void Note(ui::Label& label, const wchar_t* name, const wchar_t* text, ui::Control::Placement place, HWND parent) {
    label.Create(text, place, parent);
    label.SetFont(L"MS Sans Serif", 11);
    label.SetColor(kNoteColor);
    label.SetLayoutName(name);
}

void Status(ui::Label& label, const wchar_t* name, const wchar_t* text, int x, int y, COLORREF color, bool visible,
            HWND parent) {
    label.Create(text, {x, y, 118, 14}, parent, visible);
    label.SetFont(L"MS Sans Serif", 11);
    label.SetColor(color);
    label.SetAlignment(DT_CENTER);
    label.SetLayoutName(name);
}

void ActionButton(ui::Button& button, const wchar_t* name, const wchar_t* text, ui::Control::Placement place,
                  HWND parent, const std::shared_ptr<const ui::ButtonSkin>& skin) {
    button.Create(text, place, parent, skin);
    button.SetFont(L"MS Sans Serif", 11);
    button.Disable();
    button.SetLayoutName(name);
}

void Link(ui::LinkLabel& link, const wchar_t* name, const wchar_t* text, ui::Control::Placement place, HWND parent,
          bool visible) {
    link.Create(text, place, parent, visible);
    link.SetFont(L"MS Sans Serif", 11);
    link.SetColors(kLinkColor, kLinkHoverColor);
    link.SetUrl(kProductUrl);
    link.SetLayoutName(name);
}

bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TForm1::TForm1() : Transition1(kTransitionMs), LMDHiTimer1(kNewVersionNoticeMs) {}

TForm1::~TForm1() {
    LMDHiTimer1.SetEnabled(false);
}

void TForm1::Create(HWND owner) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    smallIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TOLVANE), IMAGE_ICON, 16, 16, 0)));
    bigIcon_.reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TOLVANE), IMAGE_ICON, 32, 32, 0)));

    // The skinned frame draws a 1-pixel border around the client area; the window is centred.
    const int width = kClientWidth + 2, height = kClientHeight + 2;
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // Owned by the application window, which carries the taskbar button.
    CreateBound({.className = L"TForm1",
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

    // Only the top corners are rounded (an 11-pixel ellipse).
    UniqueRegion shape(CreateRoundRectRgn(0, 0, width + 1, height + 1, 11, 11));
    UniqueRegion squareBottom(CreateRectRgn(0, 11, width, height));
    CombineRgn(shape.get(), shape.get(), squareBottom.get(), RGN_OR);
    // The window owns the region from here on.
    SetWindowRgn(Handle(), shape.release(), FALSE);

    CreateControls();
    ui::SetMessageFilter([this](MSG& message) { return HandleTab(message); });
}

void TForm1::CreateControls() {
    suiForm1.Create(kCaption, kClientWidth, kClientHeight, Handle(), {});
    suiForm1.SetLayoutName(L"suiForm1");
    HWND frame = suiForm1.Handle();

    auto skin = std::make_shared<ui::ButtonSkin>();
    skin->normal = ui::LoadPictureResource(IDR_BUTTON_NORMAL);
    skin->hover = ui::LoadPictureResource(IDR_BUTTON_HOVER);
    skin->pressed = ui::LoadPictureResource(IDR_BUTTON_PRESSED);
    skin->disabled = ui::LoadPictureResource(IDR_BUTTON_DISABLED);
    skin->focused = ui::LoadPictureResource(IDR_BUTTON_FOCUSED);
    skin->corner = 4;
    buttonSkin_ = skin;
    timeline::Mark("button skin decoded");
    // Decoding the artwork and making some thirty windows takes a while on a slow machine; between
    // the steps, the programs that send to our window meanwhile get their answer.
    ui::AnswerSentMessages();

    // In stacking order from the bottom: each control created lies above the ones before it.
    Image1.Create(ui::LoadPictureResource(IDR_BACKGROUND), ui::Picture::Fit::OwnSize, {-3, 28, 842, 500}, frame,
                  true);
    Image1.SetLayoutName(L"Image1");
    Image3.Create(ui::LoadPictureResource(IDR_LOGO), ui::Picture::Fit::Proportional, {603, 479, 29, 32}, frame);
    Image3.SetLayoutName(L"Image3");
    timeline::Mark("background and logo made");
    ui::AnswerSentMessages();

    Heading(Label2, L"Label2", L"1) Remove Windows Restrictions ", {36, 181, 216, 13}, frame);
    Note(Label6, L"Label6", L"( Hidden Folder Option, Disabled Task Manager, ...)", {61, 197, 243, 13}, frame);
    Status(Label22, L"Label22", L"Processing ....", 338, 197, RGB(64, 36, 223), false, frame);
    Heading(Label19, L"Label19", L"2) USB Infection Prevention ", {36, 238, 185, 13}, frame);
    Note(Label20, L"Label20", L"(Need To Be Set Only Once On Every Windows)", {61, 255, 230, 13}, frame);
    Status(Label21, L"Label21", L"Processing ...", 338, 252, RGB(64, 36, 223), true, frame);
    Heading(Label23, L"Label23", L"3) Problems Opening USB/HDD Drives \r\n", {36, 295, 250, 26}, frame);
    Note(Label24, L"Label24", L"(PC Restart Is Required For Changes Take In Effect)", {61, 313, 248, 13}, frame);
    Heading(Label27, L"Label27", L"4) Restore Hidden Files", {36, 353, 152, 13}, frame);
    Status(Label29, L"Label29", L"Processing ...", 338, 309, RGB(66, 36, 208), true, frame);
    Note(Label30, L"Label30", L"(Wait Until Command Window Closes Automatically)", {61, 371, 243, 13}, frame);

    timeline::Mark("labels made");
    ui::AnswerSentMessages();
    SpeedButton1.Create(L"P", {385, 362, 20, 20}, frame);
    SpeedButton1.SetSymbolFont(L"Wingdings 3", 15);
    SpeedButton1.SetTooltip(L"Refresh Drives List");
    SpeedButton1.SetLayoutName(L"SpeedButton1");
    SpeedButton1.OnClick = [this] { SpeedButton1Click(); };

    Heading(Label28, L"Label28", L"5) About Tolvane", {39, 410, 103, 13}, frame);
    Note(Label31, L"Label31", L"Freeware by Velmora. Programming and artwork: the Velmora team.", {63, 428, 358, 13},
         frame);
    Label31.OnClick = [this] { Label31Click(); };
    Link(suiURLLabel4, L"suiURLLabel4",
         L"Click Here To Check For New Tolvane Versions, User Guide And Detailed Information ...", {65, 443, 409, 13},
         frame, true);

    LMDSimpleLabel1.Create(L"Vista / 7 UAC ON", {480, 192, 111, 16}, frame, false);
    LMDSimpleLabel1.SetFont(L"Verdana", 11, true);
    LMDSimpleLabel1.SetBlink(RGB(255, 0, 0), 700, RGB(128, 64, 64), 900);
    LMDSimpleLabel1.SetTooltip(kUacTooltip);
    LMDSimpleLabel1.SetLayoutName(L"LMDSimpleLabel1");
    LMDSimpleLabel1.OnClick = [this] { LMDSimpleLabel1Click(); };

    ui::AnswerSentMessages();
    ActionButton(suiButton4, L"suiButton4", L"Fix Entire Restrictions", {334, 188, 133, 26}, frame, skin);
    suiButton4.OnClick = [this] { suiButton4Click(); };

    ProgressBar3.Create(PROGRESS_CLASSW, WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS, L"", 62, 201, 268, 10, frame);
    SendMessageW(ProgressBar3.Handle(), PBM_SETRANGE32, 0, 100);
    SendMessageW(ProgressBar3.Handle(), PBM_SETPOS, 30, 0);
    SendMessageW(ProgressBar3.Handle(), PBM_SETSTEP, 5, 0);
    ProgressBar3.SetLayoutName(L"ProgressBar3");

    ActionButton(suiButton5, L"suiButton5", L"Vaccinate For USB", {334, 245, 133, 26}, frame, skin);
    suiButton5.OnClick = [this] { suiButton5Click(); };
    ActionButton(suiButton6, L"suiButton6", L"Fix Situation", {334, 302, 133, 26}, frame, skin);
    suiButton6.OnClick = [this] { suiButton2Click(); };

    // The list part drops below the 21-pixel box.
    ComboBox1.Create(WC_COMBOBOXW, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_CLIPSIBLINGS | CBS_DROPDOWN |
                                       CBS_AUTOHSCROLL,
                     L"ComboBox1", 333, 362, 46, 200, frame);
    static UniqueGdiObject comboFont = ui::MakeFont(L"MS Sans Serif", 11);
    SendMessageW(ComboBox1.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(comboFont.get()), FALSE);
    SendMessageW(ComboBox1.Handle(), CB_SETITEMHEIGHT, 0, 13);
    // The selection field's height sets the box's; the frame around it differs between systems.
    RECT box;
    GetWindowRect(ComboBox1.Handle(), &box);
    LRESULT field = SendMessageW(ComboBox1.Handle(), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (field != CB_ERR && box.bottom - box.top != kComboBoxHeight) {
        SendMessageW(ComboBox1.Handle(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                     field + kComboBoxHeight - (box.bottom - box.top));
    }
    ComboBox1.SetText(L"ComboBox1");
    ComboBox1.SetLayoutName(L"ComboBox1");

    ActionButton(suiButton3, L"suiButton3", L"Restore", {414, 360, 50, 25}, frame, skin);
    suiButton3.OnClick = [this] { suiButton3Click(); };

    timeline::Mark("buttons and drive list made");
    ui::AnswerSentMessages();
    ui::WaitPanel::Look panelLook;
    LMDPanel1.Create(kWaitCaption, {173, 241, 377, 49}, frame, panelLook, false);
    LMDPanel1.SetFont(L"MS Sans Serif", 11);
    LMDPanel1.SetLayoutName(L"LMDPanel1");
    Link(suiURLLabel3, L"suiURLLabel3", L"New Version of Tolvane Found , Click Here To Download", {55, 16, 264, 13},
         LMDPanel1.Handle(), false);
    suiURLLabel3.SetVisitedColor(RGB(46, 53, 90));

    ui::AnswerSentMessages();
    // Every later control was created above the earlier ones; the title bar goes on top of all.
    auto titleSkin = std::make_shared<ui::TitleBarSkin>();
    titleSkin->left = ui::LoadPictureResource(IDR_TITLE_LEFT);
    titleSkin->middle = ui::LoadPictureResource(IDR_TITLE_MIDDLE);
    titleSkin->right = ui::LoadPictureResource(IDR_TITLE_RIGHT);
    const int closeIds[3] = {IDR_CLOSE_NORMAL, IDR_CLOSE_HOVER, IDR_CLOSE_PRESSED};
    const int minimizeIds[3] = {IDR_MINIMIZE_NORMAL, IDR_MINIMIZE_HOVER, IDR_MINIMIZE_PRESSED};
    for (int state = 0; state < 3; ++state) {
        titleSkin->close[state] = ui::LoadPictureResource(closeIds[state]);
        titleSkin->minimize[state] = ui::LoadPictureResource(minimizeIds[state]);
    }
    suiForm1.CreateTitleBar(titleSkin, smallIcon_.get(), kTitleBarRightMargin);
    suiForm1.Bar().MoreMenuItems = [this] { return WindowMenuItems(); };
    timeline::Mark("title bar made");

    LMDHiTimer1.OnTimer = [this] { LMDHiTimer1Timer(); };
    Transition1.OnEndTransition = [this] { Transition1EndTransition(); };
    Transition1.OnAfterTransition = [this] { Transition1AfterTransition(); };
}

void TForm1::ShowWithTransition() {
    // Each of these steps takes tens of milliseconds under a busy display; between them, other
    // programs sending to our window get their answer.
    ui::AnswerSentMessages();
    Transition1.Cover(Handle());
    timeline::Mark("slide covers");
    ui::AnswerSentMessages();
    // Shown beneath the transition's picture: the activation fills the drive list first.
    if (HWND owner = GetWindow(Handle(), GW_OWNER)) {
        ShowWindow(owner, SW_SHOWNA);
    }
    ShowWindow(Handle(), SW_SHOW);
    SetForegroundWindow(Handle());
    timeline::Mark("window shown");
    ui::AnswerSentMessages();
    Transition1.Play(Handle());
}

void TForm1::FormCreate() {
    ProbeEnvironment();
}

// Appends the candidate drives and selects the first; nothing when there is no drive list.
void TForm1::FillDriveList() {
    std::optional<std::vector<std::wstring>> drives = EnumerateDrives();
    if (!drives) {
        return;
    }
    for (const std::wstring& root : *drives) {
        SendMessageW(ComboBox1.Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(root.c_str()));
    }
    SendMessageW(ComboBox1.Handle(), CB_SETCURSEL, 0, 0);
}

void TForm1::FormActivate() {
    FillDriveList();
    timeline::Mark("drive list filled");
}

void TForm1::SpeedButton1Click() {
    // Emptying the list keeps what the edit part shows.
    std::wstring shown = ComboBox1.Text();
    SendMessageW(ComboBox1.Handle(), CB_RESETCONTENT, 0, 0);
    ComboBox1.SetText(shown);
    FillDriveList();
}

void TForm1::Transition1EndTransition() {
    Repaint();
    timeline::Mark("repainted under the slide");
    ui::ProcessMessages();
}

void TForm1::Transition1AfterTransition() {
    suiForm1.Repaint();
    ComboBox1.Repaint();
    SpeedButton1.Repaint();
    Repaint();
    Image1.Repaint();

    // Hiding and showing the title bar lays the frame out anew, so the bar is drawn afresh.
    suiForm1.Bar().Hide();
    suiForm1.Bar().Show();
    ui::ProcessMessages();
    timeline::Mark("repainted after the slide");

    LMDPanel1.SetText(kWaitCaption);
    LMDPanel1.Show();
    Repaint();
    ui::ProcessMessages();
    timeline::Mark("wait panel shown");

    // From here until the buttons are enabled no message is dispatched: input waits in the queue.
    suiButton5.Disable();
    suiButton6.Disable();
    suiButton3.Disable();
    suiButton4.Disable();

    // The two database calls can wait out their time-outs (20 s on a silent server): meanwhile the
    // window keeps painting and answering the system, and clicks wait in the queue.
    bool newerRelease = false;
    ui::RunOnWorkerThread([&newerRelease] {
        UpdateStatisticalDatabase(WindowsDescription);
        newerRelease = CheckReleases();
    });
    timeline::Mark("statistics done");
    if (newerRelease) {
        LMDPanel1.SetText(L"");
        suiURLLabel3.Show();
        Repaint();
        LMDHiTimer1.SetEnabled(true);
    } else {
        LMDPanel1.Hide();
    }

    if (!UacOn) {
        suiButton5.Enable();
    }
    suiButton6.Enable();
    suiButton3.Enable();
    suiButton4.Enable();
    timeline::Mark("ready");

    if (UacOn) {
        LMDSimpleLabel1.Show();
        ShowUacWarning();
    }
}

void TForm1::LMDHiTimer1Timer() {
    LMDPanel1.Hide();
    LMDHiTimer1.SetEnabled(false);
}

void TForm1::LMDSimpleLabel1Click() {
    ShowUacWarning();
}

void TForm1::ShowUacWarning() {
    ui::MessageDialog suiMessageDialog2({kUacWarningCaption, kUacWarningText, LoadIconW(nullptr, IDI_WARNING)},
                                        buttonSkin_);
    suiMessageDialog2.ShowModal(Handle());
}

void TForm1::Label31Click() {}

void TForm1::suiButton4Click() {
    // Nothing starts unless the backup is on the disk.
    WriteBackup(kRepairAction, RepairRunVisits());
    Label6.Hide();
    suiButton4.Hide();
    ProgressBar3.Show();
    Label22.Show();
    ui::ProcessMessages();

    // No messages are dispatched during the run; the bar paints itself at each step so the
    // user still sees it move.
    HWND bar = ProgressBar3.Handle();
    std::vector<ActionFailure> failures = RunRepairSchedule(RepairRunHooks{
        [bar](int position) {
            SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
            UpdateWindow(bar);
        },
        [](int waitMs) { Sleep(static_cast<DWORD>(waitMs)); },
    });
    if (failures.empty()) {
        Label22.SetText(kDone);
        return;
    }
    Label22.SetText(kDoneWithErrors);
    ShowFailures(kRepairFailures, failures, kAsAdministrator);
}

void TForm1::suiButton5Click() {
    WriteBackup(kVaccineAction, {&VaccineVisit()});
    suiButton5.Hide();
    ui::ProcessMessages();
    std::optional<ActionFailure> failure = VaccinateForUSB();
    Sleep(kVaccinePauseMs);
    if (!failure) {
        Label21.SetText(kDone);
        return;
    }
    Label21.SetText(kDoneWithErrors);
    ShowFailures(kVaccineFailure, {*failure}, kVaccineAdvice);
}

void TForm1::suiButton2Click() {
    suiButton6.Hide();
    ui::ProcessMessages();
    std::optional<std::vector<ActionFailure>> failures = CleanAutorunFiles();
    if (!failures) {
        return;
    }
    if (failures->empty()) {
        Label29.SetText(kDone);
        return;
    }
    Label29.SetText(kDoneWithErrors);
    ShowFailures(kCleanupFailures, *failures, kCleanupAdvice);
}

void TForm1::suiButton3Click() {
    const std::wstring folder = ComboBox1.Text();
    switch (CheckRestoreFolder(folder)) {
        case RestoreFolder::Refused:
            ui::ShowWarningBox(kChooseRestoreFolder);
            return;
        case RestoreFolder::OnWindowsDrive:
            // Unhiding a whole Windows drive cannot be undone: desktop.ini files everywhere, boot files.
            if (!ui::AskWarningYesNo(L"This makes every hidden and system file on drive " + folder.substr(0, 2) +
                                     L" visible, including those of Windows itself.\r\n\r\nDo you want to go on?")) {
                return;
            }
            break;
        case RestoreFolder::Accepted:
            break;
    }
    RestoreHiddenFiles(folder);
}

std::vector<ui::TitleBar::MenuItem> TForm1::WindowMenuItems() {
    const std::wstring folder = BackupFolder();
    return {
        {L"Check This PC\u2026", true, [this] { ShowCheckOfThisPc(); }},
        {L"Undo Last Change\u2026", NewestBackupToUndo(folder).has_value(), [this] { UndoLastChange(); }},
        {L"Open Backups Folder", IsFolder(folder), [this] { OpenBackupsFolder(); }},
    };
}

// Reads only; the same findings as the /check switch.
void TForm1::ShowCheckOfThisPc() {
    const std::wstring text = CheckSummary(CheckThisPc());
    MessageBoxW(Handle(), text.c_str(), ui::ApplicationTitle().c_str(), MB_OK | MB_ICONINFORMATION);
}

void TForm1::UndoLastChange() {
    const std::wstring title = ui::ApplicationTitle();
    std::optional<BackupFile> backup = NewestBackupToUndo(BackupFolder());
    if (!backup) {
        MessageBoxW(Handle(), L"There is no change to undo.", title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::wstring change = L"\"" + backup->action + L"\" of " + backup->time;
    std::wstring question = L"Undo " + change + L"?\r\n\r\nThe registry values and keys it changed are put back as "
                            L"they were before it.";
    if (MessageBoxW(Handle(), question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    std::vector<std::wstring> failures = RestoreBackup(backup->path, VisitsOfAllActions());
    if (!failures.empty()) {
        std::wstring text = L"Not everything that " + change + L" changed could be put back. These were not:\r\n";
        for (const std::wstring& failure : failures) {
            text += L"\r\n" + failure;
        }
        text += L"\r\n\r\nThe backup is kept, so that Undo can be tried again.";
        MessageBoxW(Handle(), text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    std::wstring done = L"Everything that " + change + L" changed was put back as it was before.";
    if (!MarkUndone(*backup)) {
        done += L"\r\n\r\nThe backup could not be marked as undone (" + SysErrorMessage(GetLastError()) +
                L"), so the next Undo would take it again.";
    }
    MessageBoxW(Handle(), done.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

// Explorer by its full path in the Windows folder: the shell's "open" for folders follows
// associations that any program of the user can change in HKEY_CURRENT_USER\Software\Classes.
void TForm1::OpenBackupsFolder() {
    const std::wstring folder = BackupFolder();
    if (!IsFolder(folder)) {
        throw AppError(L"The backups folder " + folder + L" does not exist");
    }
    wchar_t windows[MAX_PATH] = {};
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw AppError(SysErrorMessage(GetLastError()));
    }
    std::wstring explorer = std::wstring(windows) + (windows[length - 1] == L'\\' ? L"" : L"\\") + L"explorer.exe";
    std::wstring commandLine = L"\"" + explorer + L"\" \"" + folder + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(explorer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        throw AppError(L"The backups folder could not be opened: " + SysErrorMessage(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool TForm1::HandleTab(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || !Handle() ||
        (message.hwnd != Handle() && !IsChild(Handle(), message.hwnd))) {
        return false;
    }
    const std::array<HWND, 5> stops = {suiButton4.Handle(), suiButton5.Handle(), suiButton6.Handle(),
                                       ComboBox1.Handle(), suiButton3.Handle()};
    HWND focus = GetFocus();
    int current = -1;
    for (size_t i = 0; i < stops.size(); ++i) {
        if (focus == stops[i] || IsChild(stops[i], focus)) {
            current = static_cast<int>(i);
        }
    }
    const int count = static_cast<int>(stops.size());
    const int direction = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
    for (int step = 1; step <= count; ++step) {
        int index = ((current < 0 ? (direction > 0 ? -1 : 0) : current) + direction * step + count * 2) % count;
        if (IsWindowVisible(stops[index]) && IsWindowEnabled(stops[index])) {
            SetFocus(stops[index]);
            return true;
        }
    }
    return true;
}

void TForm1::PaintBorder() {
    WindowDc dc(Handle(), true);
    UniqueRegion shape(CreateRectRgn(0, 0, 0, 0));
    RECT bounds;
    GetWindowRect(Handle(), &bounds);
    if (GetWindowRgn(Handle(), shape.get()) == ERROR) {
        SetRectRgn(shape.get(), 0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top);
    }
    FrameRgn(dc.get(), shape.get(), static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCALCSIZE:
            if (wParam) {
                auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
                InflateRect(&sizes->rgrc[0], -1, -1);
                return 0;
            }
            break;
        case WM_NCPAINT:
            PaintBorder();
            return 0;
        case WM_NCACTIVATE:
            PaintBorder();
            return TRUE;
        case WM_NCHITTEST: {
            LRESULT hit = Default(message, wParam, lParam);
            // The frame is not a sizing border. The title bar's caption lets the pointer through
            // to here: the system moves the window by it, with its snapping and keyboard move.
            if (hit == HTNOWHERE) {
                return HTNOWHERE;
            }
            RECT bar;
            GetWindowRect(suiForm1.Bar().Handle(), &bar);
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            return PtInRect(&bar, point) ? HTCAPTION : HTCLIENT;
        }
        case ui::kPaintContentMessage:
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                lastFocus_ = GetFocus();
                suiForm1.Bar().SetActive(false);
                return 0;
            }
            suiForm1.Bar().SetActive(true);
            if (!activatedOnce_) {
                activatedOnce_ = true;
                FormActivate();
            }
            return 0;
        case WM_SETFOCUS: {
            HWND target = lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) ? lastFocus_
                                                                                              : ComboBox1.Handle();
            SetFocus(target);
            return 0;
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MAXIMIZE) {
                return 0;
            }
            // The program minimises as a whole: its owner takes this window along.
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                if (HWND owner = GetWindow(Handle(), GW_OWNER)) {
                    ShowWindow(owner, SW_MINIMIZE);
                    return 0;
                }
            }
            break;
        case WM_CLOSE:
            ui::Terminate();
            return 0;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}
