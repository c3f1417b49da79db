#include "app/MainForm.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "app/Actions.h"
#include "app/PcCheck.h"
#include "base/SystemError.h"
#include "base/UniqueHandle.h"
#include "base/Timeline.h"
#include "drives/AutorunCleanup.h"
#include "drives/CommandStarter.h"
#include "drives/Drives.h"
#include "drives/HiddenFileRestore.h"
#include "drives/UsbVaccine.h"
#include "probe/WindowsVersion.h"
#include "registry/Backup.h"
#include "registry/FixCatalogue.h"
#include "registry/RepairRun.h"
#include "stats/Statistics.h"
#include "ui/Application.h"
#include "ui/MessageDialog.h"
#include "ui/WindowFrame.h"
#include "ui/WorkerThread.h"

namespace {

constexpr unsigned kTransitionMs = 1100;
constexpr unsigned kNewVersionNoticeMs = 4700;
constexpr DWORD kVaccinePauseMs = 700;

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
constexpr wchar_t kHijackFailures[] = L"Tolvane could not remove these entries:";
constexpr wchar_t kCleanupFailures[] = L"Tolvane could not delete these files:";
constexpr wchar_t kVaccineFailure[] =
    L"Tolvane could not open or create this registry key, so USB Infection Prevention is not set:";
constexpr wchar_t kAsAdministrator[] = L"Running Tolvane as administrator may fix them.";
constexpr wchar_t kCleanupAdvice[] =
    L"A drive may be write-protected or a file in use. Running Tolvane as administrator may fix them.";
constexpr wchar_t kVaccineAdvice[] = L"Running Tolvane as administrator may fix it.";
constexpr wchar_t kChooseRestoreFolder[] = L"Choose a drive from the list or type a full folder path such as E:\\";

// The standard warning box listing what an action could not change, each with its reason.
void ShowFailures(const std::wstring& heading, const std::vector<ActionFailure>& failures, const wchar_t* advice) {
    std::wstring text = heading + L"\r\n\r\n";
    for (const ActionFailure& failure : failures) {
        text += failure.item + L": " + failure.reason + L"\r\n";
    }
    text += L"\r\n";
    text += advice;
    ui::ShowWarningBox(text);
}

// The action's backup, and what it could not hold; when none can be written, whether the user
// wants the change without one.
bool BackedUpOrAccepted(const wchar_t* action, const VisitList& visits, ActionBackup& backup) {
    try {
        backup.written = WriteBackup(action, visits);
        return true;
    } catch (const BackupError& error) {
        backup.error = error.Message();
        return ui::AskWarningYesNo(L"No backup could be written (" + error.Message() +
                                   L"). Change the registry without a backup?");
    }
}

// Appends what the action did to the log; a log that cannot be written is said, after the
// action's own result, and changes nothing of it.
void Log(const ActionRecord& record) {
    const std::wstring notLogged = LogAction(record, RunFrom::Window);
    if (!notLogged.empty()) {
        ui::ShowWarningBox(record.action + L": " + record.result + L", " + notLogged + L".");
    }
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
    for (const LockedControl& locked : lockedAtStart_) {
        locked.control->Disable();
    }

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

    for (const LockedControl& locked : lockedAtStart_) {
        if (!locked.whileUacOff || !UacOn) {
            locked.control->Enable();
        }
    }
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
    // Nothing starts unless the backup is on the disk, or the user wants the change without one.
    ActionBackup backup;
    if (!BackedUpOrAccepted(kRepairAction, RepairRunVisits(), backup)) {
        return;
    }
    const std::vector<ActionFailure> notBackedUp =
        backup.written ? backup.written->notBackedUp : std::vector<ActionFailure>{};
    Label6.Hide();
    suiButton4.Hide();
    ProgressBar3.Show();
    Label22.Show();
    ui::ProcessMessages();

    // No messages are dispatched during the run; the bar paints itself at each step so the
    // user still sees it move.
    HWND bar = ProgressBar3.Handle();
    const RepairOutcome outcome = RunRepair(RepairRunHooks{
        [bar](int position) {
            SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
            UpdateWindow(bar);
        },
        [](int waitMs) { Sleep(static_cast<DWORD>(waitMs)); },
    });
    const ActionRecord record = RepairRecord(outcome, backup);
    // An error that ended the run ends the handler, as before there was a log, once logged.
    if (!outcome.stopped.empty()) {
        Log(record);
        throw AppError(outcome.stopped);
    }
    std::vector<ActionFailure> failures = outcome.failures;
    failures.insert(failures.end(), notBackedUp.begin(), notBackedUp.end());
    Label22.SetText(failures.empty() ? kDoneText : kDoneWithErrorsText);
    Log(record);
    if (!failures.empty()) {
        ShowFailures(kRepairFailures, failures, kAsAdministrator);
    }
}

void TForm1::suiButton5Click() {
    ActionBackup backup;
    if (!BackedUpOrAccepted(kVaccineAction, {&VaccineVisit()}, backup)) {
        return;
    }
    std::vector<ActionFailure> notBackedUp =
        backup.written ? backup.written->notBackedUp : std::vector<ActionFailure>{};
    suiButton5.Hide();
    ui::ProcessMessages();
    const bool wasSet = VaccineSet();
    std::optional<ActionFailure> failure = VaccinateForUSB();
    Sleep(kVaccinePauseMs);
    const ActionRecord record = VaccineRecord(failure ? L"failed" : wasSet ? L"already set" : L"set", failure, backup);
    if (!failure && notBackedUp.empty()) {
        Label21.SetText(kDoneText);
        Log(record);
        return;
    }
    Label21.SetText(kDoneWithErrorsText);
    Log(record);
    if (failure) {
        notBackedUp.insert(notBackedUp.begin(), *failure);
    }
    ShowFailures(kVaccineFailure, notBackedUp, kVaccineAdvice);
}

void TForm1::suiButton2Click() {
    suiButton6.Hide();
    ui::ProcessMessages();
    const CleanupOutcome outcome = RunAutorunCleanup();
    const std::optional<AutorunCleanupResult>& result = outcome.result;
    Label29.SetText(result && result->failures.empty() ? kDoneText : kDoneWithErrorsText);
    Log(CleanupRecord(outcome));
    if (!result) {
        // The same words as the check's.
        ui::ShowWarningBox(DriveListUnreadable() + L".");
    } else if (result->attribRedirected) {
        ui::ShowWarningBox(*result->attribRedirected);
    } else if (!result->failures.empty()) {
        ShowFailures(kCleanupFailures, result->failures, kCleanupAdvice);
    }
}

void TForm1::suiButton3Click() {
    const std::wstring folder = ComboBox1.Text();
    const RestoreFolder verdict = CheckRestoreFolder(folder);
    if (verdict == RestoreFolder::Refused) {
        ui::ShowWarningBox(kChooseRestoreFolder);
        return;
    }
    // Said before any question: whatever the answer, attrib would not start.
    std::optional<std::wstring> debugger = ImageDebugger(L"attrib.exe");
    if (debugger) {
        ui::ShowWarningBox(AttribRedirectedText(*debugger));
        return;
    }
    // Unhiding a whole Windows drive cannot be undone: desktop.ini files everywhere, boot files.
    // The drive named is where the folder really is, past any junction.
    if (verdict == RestoreFolder::OnWindowsDrive &&
        !ui::AskWarningYesNo(L"This makes every hidden and system file on drive " +
                             FinalFolderPath(folder).value_or(folder).substr(0, 2) +
                             L" visible, including those of Windows itself.\r\n\r\nDo you want to go on?")) {
        return;
    }
    // attrib runs on in its own window: what it changes, it shows there; the log says it started.
    ActionRecord record{kRestoreAction};
    if (!RestoreHiddenFiles(folder)) {
        record.Add(L"not started", L"attrib.exe");
        record.result = kDoneWithErrorsText;
        Log(record);
        ui::ShowWarningBox(AttribRedirectedText(ImageDebugger(L"attrib.exe").value_or(L"?")));
        return;
    }
    record.Add(L"started", L"attrib *.* -h -s /s /d in " + folder);
    record.result = L"attrib clears the hidden and system attributes in its own window";
    Log(record);
}

std::vector<ui::TitleBar::MenuItem> TForm1::WindowMenuItems() {
    const std::wstring folder = BackupFolder();
    return {
        {L"Check This PC\u2026", true, [this] { ShowCheckOfThisPc(); }},
        {L"Undo Last Change\u2026", NewestBackupToUndo().has_value(), [this] { UndoLastChange(); }},
        {L"Open Backups Folder", IsFolder(folder), [this] { OpenBackupsFolder(); }},
    };
}

// Reads only; the same findings as the /check switch. What an action would change it offers to
// run, one question each, and a Yes is a click on that action's button.
void TForm1::ShowCheckOfThisPc() {
    const PcCheck check = CheckThisPc();
    const std::vector<CheckOffer> offers = CheckOffers(check, AvailableActionsNow());
    const std::wstring text = CheckBoxText(check, offers);
    const std::wstring title = ui::ApplicationTitle();
    if (offers.empty()) {
        MessageBoxW(Handle(), text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    bool yes = MessageBoxW(Handle(), text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    for (size_t i = 0; i < offers.size(); ++i) {
        if (i > 0) {
            if (!OfferAvailable(offers[i])) {
                continue;
            }
            // Asked in a box of its own, the entries are listed again above the question.
            const std::wstring question = offers[i] == CheckOffer::kRemoveHijacks
                                              ? HijackSection(check.hijacks) + L"\r\n\r\n" + OfferQuestion(offers[i])
                                              : OfferQuestion(offers[i]);
            yes = MessageBoxW(Handle(), question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
                  IDYES;
        }
        if (offers[i] == CheckOffer::kRemoveHijacks) {
            if (yes) {
                ui::RunHandler([this, &check] { RemoveHijacksOf(check.hijacks); });
            }
            continue;
        }
        // The buttons' rules hold: one that is gone or disabled by now is not clicked.
        if (yes && OfferAvailable(offers[i])) {
            ui::RunHandler([this, offer = offers[i]] { RunOffer(offer); });
        }
    }
}

AvailableActions TForm1::AvailableActionsNow() const {
    return {OfferAvailable(CheckOffer::kRepair), OfferAvailable(CheckOffer::kVaccinate),
            OfferAvailable(CheckOffer::kCleanAutorun)};
}

bool TForm1::OfferAvailable(CheckOffer offer) const {
    if (offer == CheckOffer::kRemoveHijacks) {
        return true;
    }
    const ui::Button& button = offer == CheckOffer::kRepair      ? suiButton4
                               : offer == CheckOffer::kVaccinate ? suiButton5
                                                                 : suiButton6;
    return IsWindowVisible(button.Handle()) && button.Enabled();
}

void TForm1::RunOffer(CheckOffer offer) {
    switch (offer) {
        case CheckOffer::kRepair:
            suiButton4Click();
            break;
        case CheckOffer::kVaccinate:
            suiButton5Click();
            break;
        case CheckOffer::kCleanAutorun:
            suiButton2Click();
            break;
        case CheckOffer::kRemoveHijacks:
            break;  // no button: ShowCheckOfThisPc removes what its check found
    }
}

// Removes what the check listed, after the backup every action takes.
void TForm1::RemoveHijacksOf(const std::vector<Hijack>& hijacks) {
    const HijackVisits visits = RemovalVisits(hijacks);
    ActionBackup backup;
    if (!BackedUpOrAccepted(kHijackAction, visits.List(), backup)) {
        return;
    }
    const std::vector<ActionFailure> removalFailures = RemoveHijacks(hijacks);
    const ActionRecord record = HijackRecord(hijacks, removalFailures, backup);
    std::vector<ActionFailure> failures = removalFailures;
    if (backup.written) {
        failures.insert(failures.end(), backup.written->notBackedUp.begin(), backup.written->notBackedUp.end());
    }
    if (failures.empty()) {
        MessageBoxW(Handle(), kDoneText, ui::ApplicationTitle().c_str(), MB_OK | MB_ICONINFORMATION);
        Log(record);
        return;
    }
    ShowFailures(std::wstring(kDoneWithErrorsText) + L". " + kHijackFailures, failures, kAsAdministrator);
    Log(record);
}

void TForm1::UndoLastChange() {
    const std::wstring title = ui::ApplicationTitle();
    std::optional<BackupFile> backup = NewestBackupToUndo();
    if (!backup) {
        MessageBoxW(Handle(), kNothingToUndoText, title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Held from before the question to the last item, so that it cannot be swapped meanwhile.
    OpenedBackup opened(backup->path);
    const std::wstring question = UndoQuestion(*backup);
    if (MessageBoxW(Handle(), question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    const UndoOutcome outcome = UndoBackup(*backup, opened);
    Log(outcome.record);
    const std::wstring text = outcome.Text();
    MessageBoxW(Handle(), text.c_str(), title.c_str(),
                MB_OK | (outcome.notPutBack.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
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
    // Explorer runs on its own; nothing here waits for it.
    UniqueKernelHandle thread(process.hThread);
    UniqueKernelHandle explorerProcess(process.hProcess);
}

bool TForm1::HandleTab(const MSG& message) {
    if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || !Handle() ||
        (message.hwnd != Handle() && !IsChild(Handle(), message.hwnd))) {
        return false;
    }
    std::vector<HWND> stops;
    for (const ui::Window* stop : tabStops_) {
        stops.push_back(stop->Handle());
    }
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

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (std::optional<LRESULT> frame =
            ui::HandleFrameMessage(Handle(), suiForm1.Bar().Handle(), message, wParam, lParam)) {
        return *frame;
    }
    switch (message) {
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
            HWND target =
                lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) ? lastFocus_ : ComboBox1.Handle();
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
