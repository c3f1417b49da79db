/*
 * Turns fixed tables of registry writes and deletions into named repair routines that can be
 * looked up and run. A table lists key visits in order; a row of the catalogue points at a table
 * and adds the step, the UAC rule and the user's words. FindRoutine picks a row by name from the
 * list FixRoutines hands out, and RunRoutine asks the UAC gate once, then passes the row's visits
 * to RunVisit one by one. The tables are vectors filled at run time, while the rows hold only
 * their addresses, which lets the order of the rows be checked during the build.
 */
#include "registry/FixCatalogue.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

constexpr Hive HKCU = Hive::HKCU;
constexpr Hive HKLM = Hive::HKLM;
using Operation = KeyOperation;
using Visit = KeyVisit;
// These let the tables name an operation without its class. With auto, each name must stand for a
// single function; a second overload in KeyOperation would leave the type undecided and stop the
// build here.
constexpr auto WriteInteger = KeyOperation::WriteInteger;
constexpr auto WriteString = KeyOperation::WriteString;
constexpr auto DeleteValue = KeyOperation::DeleteValue;
constexpr auto DeleteKey = KeyOperation::DeleteKey;

// Machine-wide changes that need rights a UAC-filtered token lacks.
Operation UnlessUacOn(Operation operation) {
    // The operation arrives by value, so the mark goes on this function's own copy and the result
    // can stand directly in a table. It holds back one operation, where the flag in a catalogue
    // row holds back a whole routine.
    operation.skippedWhileUacOn = true;
    return operation;
}

// WriteInteger name = 0 for each name, in order.
std::vector<Operation> WriteZeros(std::initializer_list<const wchar_t*> names) {
    std::vector<Operation> operations;
    // The order counts when a write fails: that ends the routine, so the names ahead of it are
    // already 0 and those behind it stay as they were.
    for (const wchar_t* name : names) {
        operations.push_back(WriteInteger(name, 0));
    }
    return operations;
}

// Reads inverted because the value lands in skippedWhileUacOn: false means the routine is not held
// back. Single operations in such a routine can still be, as in kExecutionOptions.
constexpr bool kAlways = false;
constexpr bool kUnlessUacOn = true;  // machine-wide changes a UAC-filtered token may not make

// The tables, one per routine, in the order of the catalogue.
const std::vector<Visit> kSystemServices = {
    {HKLM, LR"(SYSTEM\CurrentControlSet\Services\BITS\)", {WriteInteger(L"Start", 2)}},
    {HKLM, LR"(SYSTEM\CurrentControlSet\Services\ERSvc\)", {WriteInteger(L"Start", 2)}},
    {HKLM, LR"(SYSTEM\CurrentControlSet\Services\wscsvc\)", {WriteInteger(L"Start", 2)}},
    {HKLM, LR"(SYSTEM\CurrentControlSet\Services\wuauserv\)", {WriteInteger(L"Start", 2)}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"dl")}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"ds")}},
    {HKLM, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"dl")}},
    {HKLM, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"ds")}},
    {HKLM, LR"(SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\)", {DeleteKey(L"TcpNumConnections")}},
};

// Both values are set whatever they hold, so an entry naming some other driver is replaced as
// well.
const std::vector<Visit> kDrivers32 = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32\)",
     {WriteString(L"AUX", L"wdmaud.drv"), WriteString(L"AUX2", L"wdmaud.drv")}},
};

// A write leaves the value present: where the key or NoFolderOptions is missing, the visit creates
// it with 0 instead of accepting its absence.
const std::vector<Visit> kFolderOption = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoFolderOptions", 0)}},
};

// Only a deletion, so a machine without the key or the value has nothing to change and no key is
// created. Writing 0 here would create it.
const std::vector<Visit> kNoDrives = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {DeleteValue(L"NoDrives")}},
};

// NoRun is written and then deleted, so it ends up absent; the other way round it would stay
// behind as 0. The write also decides how a refusal shows: a failed write throws and ends the
// routine, while a failed deletion is only noted.
const std::vector<Visit> kHiddenRunSearch = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
     {WriteInteger(L"NoRun", 0), DeleteValue(L"NoRun"), DeleteValue(L"DisallowRun"), DeleteValue(L"RestrictRun")}},
    {HKCU,
     LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Advanced\)",
     {WriteInteger(L"NoRun", 0), DeleteValue(L"NoRun"), DeleteValue(L"DisallowRun"), DeleteValue(L"RestrictRun"),
      WriteInteger(L"Start_ShowRun", 1)}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoFind", 0)}},
};

// The machine key is visited even with UAC on. If it cannot be opened, that visit is noted and
// skipped, and the user's own value has already been dealt with by then.
const std::vector<Visit> kTaskMgr = {
    {HKCU, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", {DeleteValue(L"DisableTaskMgr")}},
    {HKLM, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", {DeleteValue(L"DisableTaskMgr")}},
};

const std::vector<Visit> kShutDown = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoClose", 0)}},
};

const std::vector<Visit> kLogOff = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoLogoff", 0)}},
};

// The same two values under two different keys, Windows NT and Windows. As separate visits, one
// key that cannot be opened does not keep the other from being handled.
const std::vector<Visit> kLegalNotice = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\)",
     {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Winlogon\)",
     {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
};

// Each name is a subkey for one program. The first four deletions run in any case; the last four
// carry their own UAC mark, which is why the row itself is not held back. Subkeys of programs not
// named here, such as notepad.exe, are left alone.
const std::vector<Visit> kExecutionOptions = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\)",
     {DeleteKey(L"ekrn.exe"), DeleteKey(L"egui.exe"), DeleteKey(L"nok32kui.exe"), DeleteKey(L"nod32krn.exe"),
      UnlessUacOn(DeleteKey(L"MMC.exe")), UnlessUacOn(DeleteKey(L"Regedit.exe")), UnlessUacOn(DeleteKey(L"Ping.exe")),
      UnlessUacOn(DeleteKey(L"cmd.exe"))}},
};

// Two rows of the catalogue point at this table, at steps 7 and 13, so a change here alters both.
// In a full run the second one normally finds the value already 0 and does not open the key for
// writing.
const std::vector<Visit> kContextManage = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     {WriteInteger(L"NoManageMyComputerVerb", 0)}},
};

const wchar_t* const kTaskbarStartMenuKey = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)";
// All visits go to the same key, yet each opens it anew, so the grouping sets what a failure
// leaves behind. If the fifth visit, HideClock, cannot write, the six values of the first visit
// and one each of the next three, nine in all, keep their 0, and nothing after HideClock is tried.
const std::vector<Visit> kTaskbarStartMenu = {
    {HKCU, kTaskbarStartMenuKey,
     WriteZeros({L"NoCommonGroups", L"NoDesktop", L"NoFileMenu", L"NoShellSearchButton", L"NoViewOnDrive",
                 L"NoActiveDesktop"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoStartMenuEjectPC"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoTrayItemsDisplay"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoToolbarsOnTaskbar"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"HideClock"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoSimpleStartMenu"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoSMMyPictures"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoStartMenuNetworkPlaces"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoStartMenuMyMusic"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoStartMenuPinnedList"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoStartMenuMorePrograms"})},
    {HKCU, kTaskbarStartMenuKey,
     WriteZeros({L"NoStartMenuMFUprogramsList", L"NoStartMenuSubFolders", L"NoRecentDocsMenu", L"NoThemesTab"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"LockTaskbar"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoUserNameInStartMenu"})},
    {HKCU, kTaskbarStartMenuKey, WriteZeros({L"NoSMConfigurePrograms "})},  // the trailing blank is part of the name
};

// With its blank, the second name is a different value from the NoManageMyComputerVerb in
// kContextManage, which also sits under another key. Trimming it would change which value is
// written.
const std::vector<Visit> kMyComputerProperties = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
     {WriteInteger(L"NoPropertiesMyComputer", 0),
      WriteInteger(L"NoManageMyComputerVerb ", 0)}},  // the trailing blank is part of the name
};

// The row holds this routine back as a whole, so with UAC on the two visits to the user's keys are
// skipped along with the machine-wide one.
const std::vector<Visit> kControlPanel = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoControlPanel", 0)}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Uninstall\)",
     WriteZeros({L"NoAddRemovePrograms", L"NoRemovePage", L"NoAddPage", L"NoWindowsSetupPage", L"NoAddfromCDorFloppy",
                 L"NoAddfromInternet", L"NoAddfromNetwork", L"NoServices", L"NoSupportInfo"})},
    {HKLM,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Uninstall\)",
     {WriteInteger(L"NoAddRemovePrograms", 0)}},
};

const std::vector<Visit> kChangePass = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     {WriteInteger(L"DisableChangePassword", 0)}},
};

const std::vector<Visit> kDisplaySetting = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\)",  // Policies itself, not Explorer
     {WriteInteger(L"NoViewContextMenu", 0), WriteInteger(L"NoTrayContextMenu", 0)}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     WriteZeros(
         {L"NoDispCPL", L"NoDispAppearancePage", L"NoDispBackgroundPage", L"NoDispScrSavPage", L"NoDispSettingsPage"})},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetTaskBar", 0)}},
};

// Here the deletion comes first, the reverse of NoRun in kHiddenRunSearch, so DisableCMD ends up
// present as 0 even where it was missing. Swapping the two would leave it absent.
const std::vector<Visit> kCommandPrompt = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     {DeleteValue(L"DisableCMD"), WriteInteger(L"DisableCMD", 0)}},
};

// The keys look alike but belong to the two opposite choices in Folder Options, so their numbers,
// 1 and 2, must stay different and in their places.
const std::vector<Visit> kShowHiddenFiles = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\explorer\Advanced\Folder\Hidden\SHOWALL\)",
     {WriteInteger(L"CheckedValue", 1)}},
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\explorer\Advanced\Folder\Hidden\NOHIDDEN\)",
     {WriteInteger(L"CheckedValue", 2)}},
};

const std::vector<Visit> kNetAccess = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoNetHood", 0)}},
};

// A key that cannot be opened costs only its own visit: with Restrictions locked, HomePage and the
// machine-wide NoSetHomePage are still written.
const std::vector<Visit> kIERestriction = {
    {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Restrictions\)",
     WriteZeros({L"NoBrowserClose", L"NoBrowserContextMenu", L"NoBrowserOptions", L"NoBrowserSaveAs", L"NoSetHomePage",
                 L"NoSelectDownloadDir", L"NoNavButtons"})},
    {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Control Panel\)", {WriteInteger(L"HomePage", 0)}},
    {HKLM, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetHomePage", 0)}},
};

// The second visit overwrites a personal preference: a 24-hour format such as HH:mm:ss is replaced
// by the 12-hour one with its AM/PM mark.
const std::vector<Visit> kWinKeys = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoWinKeys", 0)}},
    {HKCU, LR"(Control Panel\International\)", {WriteString(L"sTimeFormat", L"hh:mm:ss tt")}},
};

// The catalogue. Adding a fix routine is one row here and its table of visits above, nothing else:
// the repair run makes it at its step, the check lists it with its description, the backup taken
// before the run and the undo after it cover its visits, and the report names it.
// Row: name, step of the repair run (0 before the bar starts), whether UAC on holds the whole
// routine back, its visits, what the user notices. Rows stand in the order of the run.
constexpr FixRoutine kRoutines[] = {
    {L"FixSystemServices", 0, kUnlessUacOn, &kSystemServices,
     L"Update and security services are off; start type is reset"},
    {L"FixDrivers32", 0, kUnlessUacOn, &kDrivers32, L"Sound driver entries are changed; reset to wdmaud.drv"},
    {L"FixFolderOption", 1, kAlways, &kFolderOption, L"Folder Options are hidden"},
    {L"FixNoDrives", 2, kAlways, &kNoDrives, L"Drives are hidden in Computer"},
    {L"FixHiddenRunSearch", 3, kAlways, &kHiddenRunSearch, L"The Run box and Search are removed; Start menu shows Run"},
    {L"FixTaskMgr", 4, kAlways, &kTaskMgr, L"Task Manager is disabled"},
    {L"FixShutDown", 5, kAlways, &kShutDown, L"Shut Down is removed from the Start menu"},
    {L"FixLogOff", 5, kAlways, &kLogOff, L"Log Off is removed from the Start menu"},
    {L"FixLegalNotice", 5, kUnlessUacOn, &kLegalNotice, L"A logon notice is set; a company's notice is emptied too"},
    {L"FixExecutionOptions", 6, kAlways, &kExecutionOptions, L"Programs are redirected by image hijacks"},
    {L"FixContextManage", 7, kAlways, &kContextManage, L"Manage is removed from Computer's menu"},
    {L"FixTaskbarStartMenu", 9, kAlways, &kTaskbarStartMenu, L"Start menu, taskbar and desktop items are hidden"},
    {L"FixMyComputerProperties", 10, kAlways, &kMyComputerProperties, L"Properties is removed from Computer's menu"},
    {L"FixControlPanel", 11, kUnlessUacOn, &kControlPanel, L"Control Panel and Add/Remove Programs are disabled"},
    {L"FixChangePass", 12, kAlways, &kChangePass, L"Change Password is disabled"},
    {L"FixContextMenu", 13, kAlways, &kContextManage,
     L"Manage is removed from Computer's menu"},  // the same single write as FixContextManage
    {L"FixDisplaySetting", 14, kAlways, &kDisplaySetting, L"Context menus, Display and taskbar settings are disabled"},
    {L"FixCommandPrompt", 15, kAlways, &kCommandPrompt, L"The command prompt is disabled"},
    {L"FixShowHiddenFiles", 16, kUnlessUacOn, &kShowHiddenFiles, L"Folder Options cannot show hidden files"},
    {L"FixNetAccess", 17, kAlways, &kNetAccess, L"Network Places is hidden"},
    {L"FixIERestriction", 18, kUnlessUacOn, &kIERestriction, L"Internet Explorer's options and home page are locked"},
    {L"FixWinKeys", 20, kAlways, &kWinKeys, L"Windows key shortcuts are turned off; the time format is reset"},
};

// Walks the rows with the last step seen. Equal steps pass, like the three rows at 5, and so do
// gaps, like 7 followed by 9; a row at 7 placed after one at 9 fails.
constexpr bool InRunOrder() {
    int step = 0;
    for (const FixRoutine& routine : kRoutines) {
        // Since step starts at 0, the first comparison also rejects a negative step in the first
        // row, and with it in any later one.
        if (routine.step < step || routine.step > kRepairStepCount) {
            return false;
        }
        step = routine.step;
    }
    return true;
}
static_assert(InRunOrder(), "each row's step is 0 to kRepairStepCount, in the order of the rows");

}  // namespace

const std::vector<FixRoutine>& FixRoutines() {
    // Copied from the rows on the first call and kept until the program ends, so references into
    // it stay valid between calls. The copies share the tables through their pointers; code that
    // runs during static initialization elsewhere must not follow those pointers before the tables
    // are built.
    static const std::vector<FixRoutine> routines(std::begin(kRoutines), std::end(kRoutines));
    return routines;
}

const FixRoutine& FindRoutine(const std::wstring& name) {
    const std::vector<FixRoutine>& routines = FixRoutines();
    // Compares the text, not the pointers, and exactly: L"fixwinkeys" does not find L"FixWinKeys".
    auto found =
        std::find_if(routines.begin(), routines.end(), [&](const FixRoutine& routine) { return name == routine.name; });
    // Without this check an unknown name would dereference the end of the list. The logic_error
    // marks it as a mistake of the caller, distinct from the RegistryError of a failed write.
    if (found == routines.end()) {
        throw std::logic_error("not a fix routine");
    }
    return *found;
}

void RunRoutine(const FixRoutine& routine) {
    // A routine held back returns just like one that ran, without a note or an exception, so a
    // caller that must tell the two apart has to look at the gate itself.
    if (!PassesUacGate(routine.skippedWhileUacOn)) {
        return;
    }
    // A RegistryError from a visit leaves the loop and reaches the caller. The later visits are
    // not made, and nothing here takes back what the earlier ones changed.
    for (const KeyVisit& visit : *routine.visits) {
        RunVisit(visit);
    }
}
