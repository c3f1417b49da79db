#pragma once

#include <memory>
#include <vector>

#include "ui/BlinkingLabel.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/LinkLabel.h"
#include "ui/Picture.h"
#include "ui/SkinForm.h"
#include "ui/SlideTransition.h"
#include "ui/ThreadedTimer.h"
#include "ui/ToolButton.h"
#include "ui/WaitPanel.h"
#include "ui/Window.h"

enum class CheckOffer;
struct AvailableActions;
struct Hijack;

// The main window: its controls keep the names of the window's layout, its event handlers the
// names of the events they serve.
class TForm1 : public ui::Window {
  public:
    // The window class, by which a second copy of the program finds the first one's window.
    static constexpr wchar_t kClassName[] = L"TForm1";
    static constexpr int kClientWidth = 816;
    static constexpr int kClientHeight = 527;
    static constexpr wchar_t kWaitCaption[] = L"Checking Releases & Updating Statistical Database , Please Wait ...";

    TForm1();
    ~TForm1() override;

    // Creates the window, hidden, with all its controls in their initial state; owner is the
    // window that carries the taskbar button.
    void Create(HWND owner);
    // Shows the window centred, which activates it, and plays the opening slide.
    void ShowWithTransition();

    void FormCreate();
    void FormActivate();
    void Transition1EndTransition();
    void Transition1AfterTransition();
    void LMDHiTimer1Timer();
    void LMDSimpleLabel1Click();
    void Label31Click();
    void SpeedButton1Click();
    void suiButton4Click();
    void suiButton5Click();
    // The click of suiButton6 ("Fix Situation"): the layout names the handler after another button.
    void suiButton2Click();
    void suiButton3Click();

    ui::SkinForm suiForm1;
    ui::Picture Image1;
    ui::Picture Image3;
    ui::Label Label2, Label6, Label22, Label19, Label20, Label21, Label23, Label24, Label27, Label29, Label30;
    ui::ToolButton SpeedButton1;
    ui::Label Label28, Label31;
    ui::LinkLabel suiURLLabel4;
    ui::BlinkingLabel LMDSimpleLabel1;
    ui::Button suiButton4;
    ui::NativeControl ProgressBar3;
    ui::Button suiButton5;
    ui::Button suiButton6;
    ui::NativeControl ComboBox1;
    ui::Button suiButton3;
    ui::WaitPanel LMDPanel1;
    ui::LinkLabel suiURLLabel3;

    ui::SlideTransition Transition1;
    ui::ThreadedTimer LMDHiTimer1;

  protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    struct ControlRow;
    // Makes the controls from the layout table, then the title bar.
    void CreateControls();
    void CreateFromRow(const ControlRow& row, HWND parent);
    void ShowUacWarning();
    void FillDriveList();
    // Moves the focus among the enabled buttons and the drive list; true when the key was taken.
    bool HandleTab(const MSG& message);
    // The window menu's items about backups: undo the newest change, open their folder.
    std::vector<ui::TitleBar::MenuItem> WindowMenuItems();
    void ShowCheckOfThisPc();
    AvailableActions AvailableActionsNow() const;
    bool OfferAvailable(CheckOffer offer) const;
    void RunOffer(CheckOffer offer);
    void RemoveHijacksOf(const std::vector<Hijack>& hijacks);
    void UndoLastChange();
    void OpenBackupsFolder();

    // The controls the start-up sequence keeps disabled until the statistics are done, in its
    // order; some stay disabled while UAC is on.
    struct LockedControl {
        int order;
        ui::Window* control;
        bool whileUacOff;
    };
    std::vector<LockedControl> lockedAtStart_;
    // The controls the Tab key moves among, in its order.
    std::vector<ui::Window*> tabStops_;
    std::shared_ptr<const ui::ButtonSkin> buttonSkin_;
    UniqueIcon smallIcon_;
    UniqueIcon bigIcon_;
    HWND lastFocus_ = nullptr;
    bool activatedOnce_ = false;
};
