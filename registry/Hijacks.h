#pragma once

// Programs started in place of others: the registry entries by which Windows runs one program
// instead of, or inside, another. Found read only, in the 64-bit view and, where Windows keeps a
// second one, the 32-bit view; removed on request, each entry's hijacking values alone.

#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/ActionFailure.h"
#include "registry/KeyVisit.h"
#include "registry/Registry.h"
#include "registry/RegistryFile.h"

enum class HijackKind {
    Debugger,      // Image File Execution Options: Debugger
    Verifier,      // Image File Execution Options: GlobalFlag with the verifier bit and VerifierDlls
    ExitMonitor,   // SilentProcessExit: MonitorProcess
    OpenCommand,   // the open command of a program's file class, or the class an extension names
    Logon,         // Winlogon: Shell, Userinit
    DllInjection,  // Windows: AppInit_DLLs
};

// "debugger", "verifier", "exit monitor", "open command", "logon", "DLL injection".
const wchar_t* HijackKindName(HijackKind kind);

// How an entry is taken away: its values deleted, its values written back to Windows' default,
// or its key removed whole (a per-user class that overrides the machine's).
enum class HijackRemoval { DeleteValues, WriteDefault, DeleteKey };

struct Hijack {
    HijackKind kind = HijackKind::Debugger;
    Hive hive = Hive::HKLM;
    std::wstring key;  // relative to the hive, as the 64-bit view reaches it (…\Wow6432Node\… for the 32-bit one)
    bool view32 = false;
    std::wstring linkTo;               // the key is reached through a registry link to this: listed, never changed
    std::vector<std::wstring> values;  // the hijacking values; L"" is the unnamed one
    std::wstring image;                // what it affects: "taskmgr.exe", ".exe files (exefile)"
    std::wstring command;              // the data as written
    std::wstring program;              // the program it starts, as written; empty when it names none
    bool programExists = false;
    std::wstring company;  // the program's version resource, when it has one
    std::wstring description;
    HijackRemoval removal = HijackRemoval::DeleteValues;
    UserHive user;             // the per-user hive it was found in; borrowed: good while that hive stays open
    std::wstring defaultText;  // WriteDefault: what Windows has there
    std::optional<DWORD> globalFlagAfter;  // Verifier: GlobalFlag without the verifier bit, kept when not 0

    // "HKEY_LOCAL_MACHINE\...\taskmgr.exe, value \"Debugger\"".
    std::wstring Item() const;
    // "starts another program instead of taskmgr.exe".
    std::wstring What() const;
};

// Windows' defaults the open commands and the logon values are compared with.
struct WindowsDefault {
    const wchar_t* name;    // a class (its shell\open\command), an extension, or a Winlogon value
    const wchar_t* value;   // Windows' data
    const wchar_t* source;  // where that default is written down
    const wchar_t* wine;    // what Wine 8's fresh prefix has instead; nullptr when the same
};
const std::vector<WindowsDefault>& OpenCommandDefaults();
const std::vector<WindowsDefault>& ExtensionDefaults();
// Winlogon's Shell and Userinit ("<system folder>" is the system folder of the PC).
const std::vector<WindowsDefault>& LogonDefaults();

// The pure rules, one per kind: whether these values, as read, make a hijack.
bool IsDebuggerHijack(const std::optional<RegistryValue>& debugger);
bool IsVerifierHijack(const std::optional<RegistryValue>& globalFlag, const std::optional<RegistryValue>& verifierDlls);
bool IsExitMonitorHijack(const std::optional<RegistryValue>& monitorProcess);
// A machine-wide open command or extension: present and not Windows' default.
bool DiffersFromDefault(const std::optional<RegistryValue>& value, const std::wstring& windowsDefault);
// Winlogon's Userinit: Windows writes "<system folder>\userinit.exe,".
bool IsUserinitHijack(const std::optional<RegistryValue>& userinit, const std::wstring& systemFolder);
// AppInit_DLLs loads while LoadAppInit_DLLs is 1, or always before Windows Vista (no switch there).
bool IsAppInitHijack(const std::optional<RegistryValue>& appInitDlls, const std::optional<RegistryValue>& loadAppInit,
                     bool beforeVista);
// The number a GlobalFlag holds, REG_DWORD or text ("0x100", "256").
std::optional<DWORD> GlobalFlagOf(const std::optional<RegistryValue>& value);
// The program a command line starts, as written: "\"C:\\a b\\x.exe\" -y" gives "C:\\a b\\x.exe".
std::wstring ProgramOfCommand(const std::wstring& command);
// A value's text (REG_SZ, REG_EXPAND_SZ, first string of REG_MULTI_SZ); empty for other types.
std::wstring TextOfValue(const std::optional<RegistryValue>& value);

// The image names whose Image File Execution Options key the repair deletes whole: left out here.
bool RepairCoversImage(const std::wstring& image);

// Every hijack on this PC, read only: the machine's in both views, the user's in one.
std::vector<Hijack> FindHijacks();
// The machine's alone, and the per-user ones of the hive given (a profile of /all-users).
std::vector<Hijack> FindMachineHijacks();
std::vector<Hijack> FindUserHijacks(const UserHive& user);

// The places a removal changes, as key visits for its backup. Holds the texts they point to.
class HijackVisits {
  public:
    HijackVisits() = default;
    HijackVisits(const HijackVisits&) = delete;
    HijackVisits& operator=(const HijackVisits&) = delete;
    HijackVisits(HijackVisits&&) = default;
    HijackVisits& operator=(HijackVisits&&) = default;

    void Add(Hive hive, const std::wstring& key, const std::vector<KeyOperation>& operations);
    const wchar_t* Keep(const std::wstring& text);
    std::vector<const KeyVisit*> List() const;

  private:
    std::deque<std::wstring> texts_;
    std::deque<KeyVisit> visits_;
};

// The visits that remove these hijacks: what their backup records.
HijackVisits RemovalVisits(const std::vector<Hijack>& hijacks);

// The places an undo of a removal may put back: the hijacking values of the keys the backup
// names, where such keys are, and the per-user class keys removed whole.
HijackVisits HijackUndoPlaces(const RegDocument& backup);
// The places of one user's hive an undo may put back, for the profiles a backup holds under
// HKEY_USERS\<SID>: the class keys removed whole and the user's logon shell.
HijackVisits UserHijackUndoPlaces();

// Removes each entry's hijacking values, a per-user one in the hive it was found in, never
// through a registry link and never creating a key; one failure for each entry not removed,
// with the reason.
std::vector<ActionFailure> RemoveHijacks(const std::vector<Hijack>& hijacks);
