#include "registry/FixCatalogue.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/SystemError.h"
#include "probe/WindowsVersion.h"

namespace {

enum class Hive { HKCU, HKLM };
constexpr Hive HKCU = Hive::HKCU;
constexpr Hive HKLM = Hive::HKLM;

enum class OpKind { WriteInteger, WriteString, DeleteValue, DeleteKey };

struct Operation {
    OpKind kind;
    const wchar_t* name;
    int32_t number = 0;
    const wchar_t* text = nullptr;
    bool skippedWhileUacOn = false;
};

Operation WriteInteger(const wchar_t* name, int32_t value) {
    return {OpKind::WriteInteger, name, value};
}

Operation WriteString(const wchar_t* name, const wchar_t* text) {
    return {OpKind::WriteString, name, 0, text};
}

Operation DeleteValue(const wchar_t* name) {
    return {OpKind::DeleteValue, name};
}

Operation DeleteKey(const wchar_t* name) {
    return {OpKind::DeleteKey, name};
}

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

struct Visit {
    Hive hive;
    const wchar_t* key;  // relative to the hive, with its trailing backslash, case as given
    std::vector<Operation> operations;
};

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
std::wstring KeyName(const Visit& visit) {
    std::wstring path = visit.key;
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return (visit.hive == HKLM ? L"HKEY_LOCAL_MACHINE\\" : L"HKEY_CURRENT_USER\\") + path;
}

void RunOperation(Registry& registry, const Operation& operation, const Visit& visit) {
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

// One registry object per visit; its destructor closes the key also when a write throws.
void RunVisit(const Visit& visit) {
    Registry registry;
    registry.SetRootKey(visit.hive == HKLM ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    if (const FixVisitHook& hook = VisitHook()) {
        hook(registry, visit.key);
    }
    if (!registry.OpenKey(visit.key, true)) {
        // A key that is not there and cannot be made holds nothing to undo; one that is there
        // keeps whatever the malware wrote into it.
        LONG error = registry.LastError();
        if (registry.KeyExists(visit.key)) {
            NoteFailure(KeyName(visit), error);
        }
        return;
    }
    for (const Operation& operation : visit.operations) {
        // The flag is read again before every gated operation.
        if (operation.skippedWhileUacOn && UacOn) {
            continue;
        }
        RunOperation(registry, operation, visit);
    }
    registry.CloseKey();
}

void RunVisits(const std::vector<Visit>& visits) {
    for (const Visit& visit : visits) {
        RunVisit(visit);
    }
}

}  // namespace

void SetFixVisitHook(FixVisitHook hook) {
    VisitHook() = std::move(hook);
}

std::vector<ActionFailure> TakeFixFailures() {
    return std::exchange(Failures(), {});
}

void FixSystemServices() {
    if (UacOn) {
        return;
    }
    RunVisits({
        {HKLM, LR"(SYSTEM\CurrentControlSet\Services\BITS\)", {WriteInteger(L"Start", 2)}},
        {HKLM, LR"(SYSTEM\CurrentControlSet\Services\ERSvc\)", {WriteInteger(L"Start", 2)}},
        {HKLM, LR"(SYSTEM\CurrentControlSet\Services\wscsvc\)", {WriteInteger(L"Start", 2)}},
        {HKLM, LR"(SYSTEM\CurrentControlSet\Services\wuauserv\)", {WriteInteger(L"Start", 2)}},
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"dl")}},
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"ds")}},
        {HKLM, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"dl")}},
        {HKLM, LR"(Software\Microsoft\Windows\CurrentVersion\Applets\)", {DeleteKey(L"ds")}},
        {HKLM, LR"(SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\)", {DeleteKey(L"TcpNumConnections")}},
    });
}

void FixDrivers32() {
    if (UacOn) {
        return;
    }
    RunVisits({
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32\)",
         {WriteString(L"AUX", L"wdmaud.drv"), WriteString(L"AUX2", L"wdmaud.drv")}},
    });
}

void FixFolderOption() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
         {WriteInteger(L"NoFolderOptions", 0)}},
    });
}

void FixNoDrives() {
    RunVisits({
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {DeleteValue(L"NoDrives")}},
    });
}

void FixHiddenRunSearch() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
         {WriteInteger(L"NoRun", 0), DeleteValue(L"NoRun"), DeleteValue(L"DisallowRun"), DeleteValue(L"RestrictRun")}},
        {HKCU,
         LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Advanced\)",
         {WriteInteger(L"NoRun", 0), DeleteValue(L"NoRun"), DeleteValue(L"DisallowRun"), DeleteValue(L"RestrictRun"),
          WriteInteger(L"Start_ShowRun", 1)}},
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoFind", 0)}},
    });
}

void FixTaskMgr() {
    RunVisits({
        {HKCU, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", {DeleteValue(L"DisableTaskMgr")}},
        {HKLM, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", {DeleteValue(L"DisableTaskMgr")}},
    });
}

void FixShutDown() {
    RunVisits({
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoClose", 0)}},
    });
}

void FixLogOff() {
    RunVisits({
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoLogoff", 0)}},
    });
}

void FixLegalNotice() {
    RunVisits({
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon\)",
         {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Winlogon\)",
         {WriteString(L"LegalNoticeCaption", L""), WriteString(L"LegalNoticeText", L"")}},
    });
}

void FixExecutionOptions() {
    RunVisits({
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\)",
         {DeleteKey(L"ekrn.exe"), DeleteKey(L"egui.exe"), DeleteKey(L"nok32kui.exe"), DeleteKey(L"nod32krn.exe"),
          UnlessUacOn(DeleteKey(L"MMC.exe")), UnlessUacOn(DeleteKey(L"Regedit.exe")),
          UnlessUacOn(DeleteKey(L"Ping.exe")), UnlessUacOn(DeleteKey(L"cmd.exe"))}},
    });
}

void FixContextManage() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
         {WriteInteger(L"NoManageMyComputerVerb", 0)}},
    });
}

void FixTaskbarStartMenu() {
    const wchar_t* const key = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)";
    RunVisits({
        {HKCU, key,
         WriteZeros({L"NoCommonGroups", L"NoDesktop", L"NoFileMenu", L"NoShellSearchButton", L"NoViewOnDrive",
                     L"NoActiveDesktop"})},
        {HKCU, key, WriteZeros({L"NoStartMenuEjectPC"})},
        {HKCU, key, WriteZeros({L"NoTrayItemsDisplay"})},
        {HKCU, key, WriteZeros({L"NoToolbarsOnTaskbar"})},
        {HKCU, key, WriteZeros({L"HideClock"})},
        {HKCU, key, WriteZeros({L"NoSimpleStartMenu"})},
        {HKCU, key, WriteZeros({L"NoSMMyPictures"})},
        {HKCU, key, WriteZeros({L"NoStartMenuNetworkPlaces"})},
        {HKCU, key, WriteZeros({L"NoStartMenuMyMusic"})},
        {HKCU, key, WriteZeros({L"NoStartMenuPinnedList"})},
        {HKCU, key, WriteZeros({L"NoStartMenuMorePrograms"})},
        {HKCU, key,
         WriteZeros({L"NoStartMenuMFUprogramsList", L"NoStartMenuSubFolders", L"NoRecentDocsMenu", L"NoThemesTab"})},
        {HKCU, key, WriteZeros({L"LockTaskbar"})},
        {HKCU, key, WriteZeros({L"NoUserNameInStartMenu"})},
        {HKCU, key, WriteZeros({L"NoSMConfigurePrograms "})},  // the trailing blank is part of the name
    });
}

void FixMyComputerProperties() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)",
         {WriteInteger(L"NoPropertiesMyComputer", 0),
          WriteInteger(L"NoManageMyComputerVerb ", 0)}},  // the trailing blank is part of the name
    });
}

void FixControlPanel() {
    RunVisits({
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
    });
}

void FixChangePass() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
         {WriteInteger(L"DisableChangePassword", 0)}},
    });
}

// The same single write as FixContextManage.
void FixContextMenu() {
    FixContextManage();
}

void FixDisplaySetting() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\)",  // Policies itself, not Explorer
         {WriteInteger(L"NoViewContextMenu", 0), WriteInteger(L"NoTrayContextMenu", 0)}},
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
         WriteZeros({L"NoDispCPL", L"NoDispAppearancePage", L"NoDispBackgroundPage", L"NoDispScrSavPage",
                     L"NoDispSettingsPage"})},
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetTaskBar", 0)}},
    });
}

void FixCommandPrompt() {
    RunVisits({
        {HKCU,
         LR"(Software\Microsoft\Windows\CurrentVersion\Policies\System\)",
         {DeleteValue(L"DisableCMD"), WriteInteger(L"DisableCMD", 0)}},
    });
}

void FixShowHiddenFiles() {
    RunVisits({
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\explorer\Advanced\Folder\Hidden\SHOWALL\)",
         {WriteInteger(L"CheckedValue", 1)}},
        {HKLM,
         LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\explorer\Advanced\Folder\Hidden\NOHIDDEN\)",
         {WriteInteger(L"CheckedValue", 2)}},
    });
}

void FixNetAccess() {
    RunVisits({
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoNetHood", 0)}},
    });
}

void FixIERestriction() {
    RunVisits({
        {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Restrictions\)",
         WriteZeros({L"NoBrowserClose", L"NoBrowserContextMenu", L"NoBrowserOptions", L"NoBrowserSaveAs",
                     L"NoSetHomePage", L"NoSelectDownloadDir", L"NoNavButtons"})},
        {HKCU, LR"(Software\Policies\Microsoft\Internet Explorer\Control Panel\)", {WriteInteger(L"HomePage", 0)}},
        {HKLM, LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoSetHomePage", 0)}},
    });
}

void FixWinKeys() {
    RunVisits({
        {HKCU, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer\)", {WriteInteger(L"NoWinKeys", 0)}},
        {HKCU, LR"(Control Panel\International\)", {WriteString(L"sTimeFormat", L"hh:mm:ss tt")}},
    });
}
