#include "registry/FixCatalogue.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/SystemError.h"
#include "registry/Check.h"

namespace {

constexpr Hive HKCU = Hive::HKCU;
constexpr Hive HKLM = Hive::HKLM;
using Operation = KeyOperation;
using Visit = KeyVisit;
constexpr auto WriteInteger = KeyOperation::WriteInteger;
constexpr auto WriteString = KeyOperation::WriteString;
constexpr auto DeleteValue = KeyOperation::DeleteValue;
constexpr auto DeleteKey = KeyOperation::DeleteKey;

// Machine-wide changes that need rights a UAC-filtered token lacks.
Operation UnlessUacOn(Operation operation) {
    operation.skippedWhileUacOn = true;
    return operation;
}

// WriteInteger name = 0 for each name, in order.
std::vector<Operation> WriteZeros(std::initializer_list<const wchar_t*> names) {
    std::vector<Operation> operations;
    for (const wchar_t* name : names) {
        operations.push_back(WriteInteger(name, 0));
    }
    return operations;
}

RepairOptions& Options() {
    static RepairOptions options;
    return options;
}

bool UacOn() {
    return Options().uacOn;
}

FixVisitHook& VisitHook() {
    static FixVisitHook hook;
    return hook;
}

std::vector<ActionFailure>& Failures() {
    static std::vector<ActionFailure> failures;
    return failures;
}

void NoteFailure(std::wstring item, LONG error) {
    ActionFailure failure{std::move(item), SysErrorMessage(static_cast<unsigned long>(error))};
    std::vector<ActionFailure>& failures = Failures();
    if (std::find(failures.begin(), failures.end(), failure) == failures.end()) {
        failures.push_back(std::move(failure));
    }
}

// The visit's key as regedit shows it: "HKEY_CURRENT_USER\Software\...\Explorer".
std::wstring KeyName(const KeyVisit& visit) {
    std::wstring path = visit.key;
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return (visit.hive == Hive::HKLM ? L"HKEY_LOCAL_MACHINE\\" : L"HKEY_CURRENT_USER\\") + path;
}

void RunOperation(Registry& registry, const KeyOperation& operation, const KeyVisit& visit) {
    switch (operation.kind) {
        case OpKind::WriteInteger:
            registry.WriteInteger(operation.name, operation.number);
            break;
        case OpKind::WriteString:
            registry.WriteString(operation.name, operation.text);
            break;
        case OpKind::DeleteValue:
            if (!registry.DeleteValue(operation.name) && registry.LastError() != ERROR_FILE_NOT_FOUND) {
                NoteFailure(KeyName(visit) + L", value \"" + operation.name + L"\"", registry.LastError());
            }
            break;
        case OpKind::DeleteKey:
            if (!registry.DeleteKey(operation.name) && registry.LastError() != ERROR_FILE_NOT_FOUND) {
                NoteFailure(KeyName(visit) + L"\\" + operation.name, registry.LastError());
            }
            break;
    }
}

}  // namespace

void SetRepairOptions(const RepairOptions& options) {
    Options() = options;
}

const RepairOptions& CurrentRepairOptions() {
    return Options();
}

bool OperationRuns(const KeyOperation& operation) {
    return !(operation.skippedWhileUacOn && UacOn());
}

// One registry object per visit; its destructor closes the key also when a write throws.
void RunVisit(const KeyVisit& visit) {
    Registry registry;
    registry.SetRootKey(RootKeyOf(visit.hive));
    if (const FixVisitHook& hook = VisitHook()) {
        hook(registry, visit.key);
    }
    // Read first, as the check reads: a key that already holds what the visit leaves is neither
    // opened for writing nor created, so a key the user may only read is no failure then.
    if (CheckVisits({&visit}).empty()) {
        return;
    }
    if (!registry.OpenKey(visit.key, true)) {
        // Something here differs from what the visit leaves, and stays so.
        NoteFailure(KeyName(visit), registry.LastError());
        return;
    }
    for (const KeyOperation& operation : visit.operations) {
        // The flag is read again before every gated operation.
        if (!OperationRuns(operation)) {
            continue;
        }
        RunOperation(registry, operation, visit);
    }
    registry.CloseKey();
}

namespace {

void RunVisits(const std::vector<Visit>& visits) {
    for (const Visit& visit : visits) {
        RunVisit(visit);
    }
}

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

const std::vector<Visit> kDrivers32 = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32\)",
     {WriteString(L"AUX", L"wdmaud.drv"), WriteString(L"AUX2", L"wdmaud.drv")}},
};

const std::vector<Visit> kFolderOption = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
     {WriteInteger(L"NoFolderOptions", 0)}},
};

const std::vector<Visit> kNoDrives = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {DeleteValue(L"NoDrives")}},
};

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

const std::vector<Visit> kLegalNotice = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\)",
     {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Winlogon\)",
     {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
};

const std::vector<Visit> kExecutionOptions = {
    {HKLM,
     LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\)",
     {DeleteKey(L"ekrn.exe"), DeleteKey(L"egui.exe"), DeleteKey(L"nok32kui.exe"), DeleteKey(L"nod32krn.exe"),
      UnlessUacOn(DeleteKey(L"MMC.exe")), UnlessUacOn(DeleteKey(L"Regedit.exe")),
      UnlessUacOn(DeleteKey(L"Ping.exe")), UnlessUacOn(DeleteKey(L"cmd.exe"))}},
};

const std::vector<Visit> kContextManage = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     {WriteInteger(L"NoManageMyComputerVerb", 0)}},
};

const wchar_t* const kTaskbarStartMenuKey = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)";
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

const std::vector<Visit> kMyComputerProperties = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
     {WriteInteger(L"NoPropertiesMyComputer", 0),
      WriteInteger(L"NoManageMyComputerVerb ", 0)}},  // the trailing blank is part of the name
};

const std::vector<Visit> kControlPanel = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
     {WriteInteger(L"NoControlPanel", 0)}},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Uninstall\)",
     WriteZeros({L"NoAddRemovePrograms", L"NoRemovePage", L"NoAddPage", L"NoWindowsSetupPage",
                 L"NoAddfromCDorFloppy", L"NoAddfromInternet", L"NoAddfromNetwork", L"NoServices",
                 L"NoSupportInfo"})},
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
     WriteZeros({L"NoDispCPL", L"NoDispAppearancePage", L"NoDispBackgroundPage", L"NoDispScrSavPage",
                 L"NoDispSettingsPage"})},
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetTaskBar", 0)}},
};

const std::vector<Visit> kCommandPrompt = {
    {HKCU,
     LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
     {DeleteValue(L"DisableCMD"), WriteInteger(L"DisableCMD", 0)}},
};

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

const std::vector<Visit> kIERestriction = {
    {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Restrictions\)",
     WriteZeros({L"NoBrowserClose", L"NoBrowserContextMenu", L"NoBrowserOptions", L"NoBrowserSaveAs",
                 L"NoSetHomePage", L"NoSelectDownloadDir", L"NoNavButtons"})},
    {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Control Panel\)", {WriteInteger(L"HomePage", 0)}},
    {HKLM, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetHomePage", 0)}},
};

const std::vector<Visit> kWinKeys = {
    {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoWinKeys", 0)}},
    {HKCU, LR"(Control Panel\International\)", {WriteString(L"sTimeFormat", L"hh:mm:ss tt")}},
};

const FixRoutine kRoutines[] = {
    {L"FixSystemServices", FixSystemServices, true, &kSystemServices,
     L"Update and security services are off; start type is reset"},
    {L"FixDrivers32", FixDrivers32, true, &kDrivers32,
     L"Sound driver entries are changed; reset to wdmaud.drv"},
    {L"FixFolderOption", FixFolderOption, false, &kFolderOption,
     L"Folder Options are hidden"},
    {L"FixNoDrives", FixNoDrives, false, &kNoDrives,
     L"Drives are hidden in Computer"},
    {L"FixHiddenRunSearch", FixHiddenRunSearch, false, &kHiddenRunSearch,
     L"The Run box and Search are removed; Start menu shows Run"},
    {L"FixTaskMgr", FixTaskMgr, false, &kTaskMgr,
     L"Task Manager is disabled"},
    {L"FixShutDown", FixShutDown, false, &kShutDown,
     L"Shut Down is removed from the Start menu"},
    {L"FixLogOff", FixLogOff, false, &kLogOff,
     L"Log Off is removed from the Start menu"},
    {L"FixLegalNotice", FixLegalNotice, false, &kLegalNotice,
     L"A logon notice is set; a company's notice is emptied too"},
    {L"FixExecutionOptions", FixExecutionOptions, false, &kExecutionOptions,
     L"Programs are redirected by image hijacks"},
    {L"FixContextManage", FixContextManage, false, &kContextManage,
     L"Manage is removed from Computer's menu"},
    {L"FixTaskbarStartMenu", FixTaskbarStartMenu, false, &kTaskbarStartMenu,
     L"Start menu, taskbar and desktop items are hidden"},
    {L"FixMyComputerProperties", FixMyComputerProperties, false, &kMyComputerProperties,
     L"Properties is removed from Computer's menu"},
    {L"FixControlPanel", FixControlPanel, false, &kControlPanel,
     L"Control Panel and Add/Remove Programs are disabled"},
    {L"FixChangePass", FixChangePass, false, &kChangePass,
     L"Change Password is disabled"},
    {L"FixContextMenu", FixContextMenu, false, &kContextManage,
     L"Manage is removed from Computer's menu"},  // the same single write as FixContextManage
    {L"FixDisplaySetting", FixDisplaySetting, false, &kDisplaySetting,
     L"Context menus, Display and taskbar settings are disabled"},
    {L"FixCommandPrompt", FixCommandPrompt, false, &kCommandPrompt,
     L"The command prompt is disabled"},
    {L"FixShowHiddenFiles", FixShowHiddenFiles, false, &kShowHiddenFiles,
     L"Folder Options cannot show hidden files"},
    {L"FixNetAccess", FixNetAccess, false, &kNetAccess,
     L"Network Places is hidden"},
    {L"FixIERestriction", FixIERestriction, false, &kIERestriction,
     L"Internet Explorer's options and home page are locked"},
    {L"FixWinKeys", FixWinKeys, false, &kWinKeys,
     L"Windows key shortcuts are turned off; the time format is reset"},
};

void RunRoutine(void (*run)()) {
    const FixRoutine& routine = RoutineOf(run);
    if (routine.skippedWhileUacOn && UacOn()) {
        return;
    }
    RunVisits(*routine.visits);
}

}  // namespace

void SetFixVisitHook(FixVisitHook hook) {
    VisitHook() = std::move(hook);
}

std::vector<ActionFailure> TakeFixFailures() {
    return std::exchange(Failures(), {});
}

const std::vector<FixRoutine>& FixRoutines() {
    static const std::vector<FixRoutine> routines(std::begin(kRoutines), std::end(kRoutines));
    return routines;
}

const FixRoutine& RoutineOf(void (*run)()) {
    for (const FixRoutine& routine : kRoutines) {
        if (routine.run == run) {
            return routine;
        }
    }
    throw std::logic_error("not a fix routine");
}

void FixSystemServices() {
    RunRoutine(FixSystemServices);
}

void FixDrivers32() {
    RunRoutine(FixDrivers32);
}

void FixFolderOption() {
    RunRoutine(FixFolderOption);
}

void FixNoDrives() {
    RunRoutine(FixNoDrives);
}

void FixHiddenRunSearch() {
    RunRoutine(FixHiddenRunSearch);
}

void FixTaskMgr() {
    RunRoutine(FixTaskMgr);
}

void FixShutDown() {
    RunRoutine(FixShutDown);
}

void FixLogOff() {
    RunRoutine(FixLogOff);
}

void FixLegalNotice() {
    RunRoutine(FixLegalNotice);
}

void FixExecutionOptions() {
    RunRoutine(FixExecutionOptions);
}

void FixContextManage() {
    RunRoutine(FixContextManage);
}

void FixTaskbarStartMenu() {
    RunRoutine(FixTaskbarStartMenu);
}

void FixMyComputerProperties() {
    RunRoutine(FixMyComputerProperties);
}

void FixControlPanel() {
    RunRoutine(FixControlPanel);
}

void FixChangePass() {
    RunRoutine(FixChangePass);
}

void FixContextMenu() {
    RunRoutine(FixContextMenu);
}

void FixDisplaySetting() {
    RunRoutine(FixDisplaySetting);
}

void FixCommandPrompt() {
    RunRoutine(FixCommandPrompt);
}

void FixShowHiddenFiles() {
    RunRoutine(FixShowHiddenFiles);
}

void FixNetAccess() {
    RunRoutine(FixNetAccess);
}

void FixIERestriction() {
    RunRoutine(FixIERestriction);
}

void FixWinKeys() {
    RunRoutine(FixWinKeys);
}
