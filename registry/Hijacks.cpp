/*
 * Finds the registry entries that make Windows start another program in place of, inside or after
 * the one meant, and removes them or describes the removal. A Scanner opens the places in turn,
 * reads raw values, asks the Is...Hijack and DiffersFromDefault tests about them and fills a list
 * of Hijack records. Each record carries the key path, the value names and the kind of removal,
 * and both RemoveOne and RemovalVisits work from these. Key names as the kernel reports them are
 * the common thread: they keep a key shared by both registry views from being listed twice and
 * reveal registry links. The undo functions turn the same places into a list that a restore may
 * write to.
 */
#include "registry/Hijacks.h"

#include <winver.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <set>

#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/FixCatalogue.h"

namespace {

constexpr wchar_t kImageOptions[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options)";
constexpr wchar_t kSilentExit[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SilentProcessExit)";
constexpr wchar_t kWinlogon[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon)";
constexpr wchar_t kWindows[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Windows)";
constexpr wchar_t kMachineClasses[] = LR"(SOFTWARE\Classes)";
constexpr wchar_t kUserClasses[] = LR"(Software\Classes)";
constexpr wchar_t kUserWinlogon[] = LR"(Software\Microsoft\Windows NT\CurrentVersion\Winlogon)";
// Starts with a backslash because it is appended straight to a class name: "exefile" becomes
// "exefile\shell\open\command".
constexpr wchar_t kOpenCommand[] = LR"(\shell\open\command)";
// The kernel's spelling of HKEY_LOCAL_MACHINE with the closing backslash, so cutting its length
// off a kernel name leaves a path that can be opened under that root.
constexpr wchar_t kMachinePrefix[] = LR"(\REGISTRY\MACHINE\)";
// FLG_APPLICATION_VERIFIER: with it the loader loads the VerifierDlls into the image.
constexpr DWORD kVerifierFlag = 0x100;

// Strips blanks and tabs only. Text made of nothing else gives an empty string, which the hijack
// tests take as "nothing set".
std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return LowerCase(a) == LowerCase(b);
}

bool StartsWithText(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

// A 32-bit process on 64-bit Windows would be sent to Wow6432Node by default, so it must ask for
// the 64-bit view. In the other cases 0 keeps the process's own view.
REGSAM View64() {
    return Registry::RunningUnderWow64() ? KEY_WOW64_64KEY : 0;
}

using NtQueryKeyFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// The key's name as the kernel holds it, past every link: "\REGISTRY\MACHINE\SOFTWARE\...".
std::optional<std::wstring> KernelName(HKEY key) {
    // Looked up once, on the first call, and kept for the life of the process. When the function
    // is not there, each call gives nothing and callers have to manage without a kernel name.
    static const auto query = reinterpret_cast<NtQueryKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (!query) {
        return std::nullopt;
    }
    constexpr int kKeyNameInformation = 3;
    std::vector<BYTE> buffer(1024);
    // A failed call reports the size it needs in length, and the buffer grows to that for the next
    // attempt. A failure that asks for no more room than there is has another cause, so trying
    // again is pointless. The limit of three ends the loop whatever the call answers.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG length = 0;
        const LONG status = query(key, kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status >= 0) {
            ULONG nameBytes = 0;
            std::memcpy(&nameBytes, buffer.data(), sizeof nameBytes);
            // The result is a byte count followed by the characters, without a closing NUL. The
            // count is capped at what the buffer holds after it, so the copy below cannot read
            // past the end.
            nameBytes = std::min<ULONG>(nameBytes, static_cast<ULONG>(buffer.size() - sizeof nameBytes));
            std::wstring name(nameBytes / sizeof(wchar_t), L'\0');
            std::memcpy(name.data(), buffer.data() + sizeof nameBytes, name.size() * sizeof(wchar_t));
            return name;
        }
        if (length <= buffer.size()) {
            break;
        }
        buffer.resize(length);
    }
    return std::nullopt;
}

// The key's name without its first "\Wow6432Node" level, which the 32-bit view adds.
std::wstring WithoutWow(const std::wstring& name) {
    const std::wstring lower = LowerCase(name);
    const size_t at = lower.find(L"\\wow6432node");
    // The level counts only as a whole name: 12 is the length of "\wow6432node", and what follows
    // must be a backslash or the end. "\SOFTWARE\Wow6432Node\Microsoft" becomes
    // "\SOFTWARE\Microsoft", while "\SOFTWARE\Wow6432NodeX" comes back unchanged.
    if (at == std::wstring::npos || (at + 12 < lower.size() && lower[at + 12] != L'\\')) {
        return name;
    }
    return name.substr(0, at) + name.substr(at + 12);
}

// Asks for the size first, then for the data, and leaves the type unchecked for the caller.
// Nothing comes back when the value is missing, unreadable or has grown between the two calls. A
// value that exists with no data is different: it gives a RegistryValue whose data is empty.
std::optional<RegistryValue> ReadRaw(HKEY key, const std::wstring& name) {
    RegistryValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // At least one byte, so that an empty value still gets a real buffer. With a null pointer the
    // second call would only report the size again.
    value.data.resize(std::max<DWORD>(size, 1));
    size = static_cast<DWORD>(value.data.size());
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The second call says how much it wrote. That is 0 for an empty value, so the spare byte goes
    // away here.
    value.data.resize(size);
    return value;
}

std::vector<std::wstring> SubKeysOf(HKEY key) {
    std::vector<std::wstring> names;
    // A key name has at most 255 characters; the last place is for the NUL.
    wchar_t buffer[256];
    for (DWORD index = 0;; ++index) {
        // Must be set again on each pass, since the call overwrites it with the length of the name
        // it returned.
        DWORD length = static_cast<DWORD>(std::size(buffer));
        const LONG status = RegEnumKeyExW(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_SUCCESS) {
            names.emplace_back(buffer, length);
        }
    }
    return names;
}

// Counts the unnamed value as well as the named ones. A key that cannot be queried counts as
// having none.
bool HasValues(HKEY key) {
    DWORD count = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           count > 0;
}

// Whether the key opened as a link is one; its target as stored goes to target.
bool IsLink(HKEY key, std::wstring& target) {
    // The caller must have opened the key with REG_OPTION_OPEN_LINK. Without it Windows follows
    // the link, and the value would be looked for in the target key instead.
    std::optional<RegistryValue> link = ReadRaw(key, L"SymbolicLinkValue");
    if (!link || link->type != REG_LINK) {
        return false;
    }
    // A link's target is stored without a closing NUL, so its length comes from the byte count
    // alone.
    target.assign(link->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), link->data.data(), target.size() * sizeof(wchar_t));
    return true;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, which is MAX_PATH or more
    // here, and the contents are no use. A failure returns 0. Both end as an empty string, which
    // callers must be ready for.
    return length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

std::wstring WindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    return length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

bool BeforeVista() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Windows XP reports major version 5 and Vista 6. If the call fails, the system is taken to be
    // Vista or later.
    return GetVersionExW(&version) && version.dwMajorVersion < 6;
#pragma GCC diagnostic pop
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the program is, as Windows would look for it: variables expanded, a bare name in the
// system folder or the Windows folder. Empty when it is nowhere.
std::wstring LocatedProgram(const std::wstring& program) {
    if (program.empty()) {
        return {};
    }
    std::wstring path = program;
    const DWORD needed = ExpandEnvironmentStringsW(program.c_str(), nullptr, 0);
    if (needed > 0) {
        // The size from the first call includes the closing NUL. If the second call needs another
        // size, or fails, the text is used as written, with its variables unexpanded.
        std::vector<wchar_t> expanded(needed);
        if (ExpandEnvironmentStringsW(program.c_str(), expanded.data(), needed) == needed) {
            path = expanded.data();
        }
    }
    std::vector<std::wstring> candidates;
    // A backslash, slash or colon makes it a path, which is tried exactly as it stands. Only a
    // bare name is looked for in the folders: "calc" is tried as calc and calc.exe in the system
    // folder, then as both in the Windows folder. A name that has a dot gets no ".exe" added.
    if (path.find_first_of(L"\\/:") != std::wstring::npos) {
        candidates.push_back(path);
    } else {
        for (const std::wstring& folder : {SystemFolder(), WindowsFolder()}) {
            if (!folder.empty()) {
                candidates.push_back(folder + L"\\" + path);
                if (path.find(L'.') == std::wstring::npos) {
                    candidates.push_back(folder + L"\\" + path + L".exe");
                }
            }
        }
    }
    for (const std::wstring& candidate : candidates) {
        if (IsFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

// CompanyName and FileDescription of the file's version resource, in its first language.
void ReadVersionTexts(const std::wstring& path, std::wstring& company, std::wstring& description) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return;
    }
    std::vector<std::wstring> languages;
    WORD* translation = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        translation && length >= 2 * sizeof(WORD)) {
        // Eight hexadecimal digits and the NUL. The language 0x0409 with code page 0x04b0 gives
        // "040904b0", the name of the string table to look in.
        wchar_t code[9];
        swprintf(code, std::size(code), L"%04x%04x", translation[0], translation[1]);
        languages.push_back(code);
    }
    // Tried after the language the file declares, for files whose translation entry is missing or
    // does not match their string table.
    languages.insert(languages.end(), {L"040904b0", L"040904e4", L"04090000"});
    auto text = [&](const wchar_t* field) -> std::wstring {
        for (const std::wstring& language : languages) {
            const std::wstring query = L"\\StringFileInfo\\" + language + L"\\" + field;
            wchar_t* found = nullptr;
            UINT chars = 0;
            if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&found), &chars) && found &&
                chars > 0) {
                // VerQueryValueW hands out a pointer into block, so the text is copied before
                // block goes. The count may include the closing NUL, and wcsnlen stops there. Each
                // field walks the languages by itself, so the two texts can come from different
                // ones.
                return Trimmed(std::wstring(found, wcsnlen(found, chars)));
            }
        }
        return {};
    };
    company = text(L"CompanyName");
    description = text(L"FileDescription");
}

// The first item of a list that is not Windows' own: "explorer.exe, C:\x.exe" gives "C:\x.exe".
std::wstring FirstItemOtherThan(const std::wstring& list, const wchar_t* separators, const std::wstring& own) {
    std::wstring first;
    size_t start = 0;
    // The bound is "not past the end", so an empty list makes one harmless pass. The last item has
    // no separator after it: end becomes the list's size, start goes one past it, and the loop
    // ends.
    while (start <= list.size()) {
        const size_t end = std::min(list.find_first_of(separators, start), list.size());
        const std::wstring item = Trimmed(list.substr(start, end - start));
        if (!item.empty()) {
            if (first.empty()) {
                first = item;
            }
            // Items are compared by their program, so arguments after Windows' own program do not
            // make it a foreign one. With an empty own, as for the DLL lists, the first item that
            // yields a program is returned.
            if (!SameText(ProgramOfCommand(item), own)) {
                return ProgramOfCommand(item);
            }
        }
        start = end + 1;
    }
    // Every item was Windows' own, or the list was blank. Plain "explorer.exe" gives
    // "explorer.exe" back, so the entry still names a program when only arguments or separators
    // differ from the default.
    return ProgramOfCommand(first);
}

struct ClassOf {
    const wchar_t* extension;
    const wchar_t* fileClass;
};
// The seven kinds of file Windows starts as programs, and the class each extension names.
constexpr ClassOf kProgramClasses[] = {
    {L".exe", L"exefile"}, {L".com", L"comfile"}, {L".bat", L"batfile"}, {L".cmd", L"cmdfile"},
    {L".pif", L"piffile"}, {L".scr", L"scrfile"}, {L".reg", L"regfile"},
};

std::wstring FilesText(const ClassOf& of) {
    return std::wstring(of.extension) + L" programs (" + of.fileClass + L")";
}

// An unknown name gives an empty text, and DiffersFromDefault would then report any value with
// text in it. The names passed in must therefore stay in step with the tables.
std::wstring DefaultOf(const std::vector<WindowsDefault>& table, const std::wstring& name) {
    for (const WindowsDefault& entry : table) {
        if (SameText(entry.name, name)) {
            return entry.value;
        }
    }
    return {};
}

struct OpenedKey {
    UniqueKey key;
    std::wstring path;        // as the 64-bit view reaches it
    std::wstring kernelName;  // empty when the system does not tell it
    std::wstring linkTo;      // the key is reached through a registry link to this
    // Set when the key was opened in the 32-bit view. OpenChild takes it over so that subkeys are
    // opened in the same view as their parent.
    bool view32 = false;
};

// Meant for a single Run: the result is moved out of found_, and seen_ is not cleared, so a second
// Run would skip the machine keys whose kernel names are already known. Machine and user parts are
// switched on separately, by machine_ and by user_ holding a hive.
class Scanner {
  public:
    // The machine's entries when machine is set, the per-user ones of the hive given when there is one.
    Scanner(bool machine, std::optional<UserHive> user) : machine_(machine), user_(std::move(user)) {}

    std::vector<Hijack> Run() {
        if (machine_) {
            // The 64-bit view goes first in each pair. A key that both views share is listed by
            // whichever view opens it first, so swapping the order would mark shared keys as
            // 32-bit.
            for (bool view32 : {false, true}) {
                ScanImages(true, view32);
            }
            for (bool view32 : {false, true}) {
                ScanImages(false, view32);
            }
            for (bool view32 : {false, true}) {
                ScanMachineClasses(view32);
            }
        }
        if (user_) {
            ScanUserClasses();
        }
        if (machine_) {
            for (bool view32 : {false, true}) {
                ScanMachineLogon(view32);
            }
        }
        if (user_) {
            ScanUserLogon();
        }
        if (machine_) {
            for (bool view32 : {false, true}) {
                ScanAppInit(view32);
            }
        }
        return std::move(found_);
    }

  private:
    // Opens the machine's key in the view; nothing when it is missing, or when the 32-bit view
    // shows the 64-bit key itself (the keys Windows shares between the views).
    std::optional<OpenedKey> OpenMachine(const std::wstring& path, bool view32) {
        OpenedKey opened;
        const REGSAM view = view32 ? KEY_WOW64_32KEY : View64();
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, opened.key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::optional<std::wstring> kernel = KernelName(opened.key.get());
        if (!kernel) {
            // Without the name the two views cannot be told apart: the 64-bit one alone.
            if (view32) {
                return std::nullopt;
            }
            opened.path = path;
            return opened;
        }
        // The kernel name is the same whichever view led to the key, so a second arrival fails to
        // insert and is dropped. Lower case is needed because registry names ignore case and the
        // set does not.
        if (!seen_.insert(LowerCase(*kernel)).second) {
            return std::nullopt;
        }
        opened.kernelName = *kernel;
        opened.view32 = view32;
        const std::wstring expected = kMachinePrefix + path;
        // The 32-bit view adds the Wow6432Node level by itself, so it has to go before the
        // comparison. Any other difference from the expected name means that a registry link was
        // followed.
        const std::wstring asFound = view32 ? WithoutWow(*kernel) : *kernel;
        if (!SameText(asFound, expected) || !StartsWithText(*kernel, kMachinePrefix)) {
            // The path stays the one asked for and linkTo holds where it really led. RemoveOne
            // refuses an entry with linkTo set, and the text is shown in its message.
            opened.linkTo = *kernel;
            opened.path = path;
            return opened;
        }
        // The real path, including Wow6432Node when it is there.
        // "\REGISTRY\MACHINE\SOFTWARE\Wow6432Node\Microsoft" gives
        // "SOFTWARE\Wow6432Node\Microsoft", so RemoveOne reaches the same key through the 64-bit
        // view without knowing about view32.
        opened.path = kernel->substr(std::wcslen(kMachinePrefix));
        return opened;
    }

    // A subkey, opened from its parent; reached through a link when its name is not the parent's
    // name and its own.
    static std::optional<OpenedKey> OpenChild(const OpenedKey& parent, const std::wstring& name) {
        OpenedKey child;
        child.view32 = parent.view32;
        child.path = parent.path + L"\\" + name;
        // Below a linked parent each child counts as linked too, and keeps the parent's target
        // instead of getting one of its own.
        child.linkTo = parent.linkTo;
        const REGSAM view = parent.view32 ? KEY_WOW64_32KEY : View64();
        if (RegOpenKeyExW(parent.key.get(), name.c_str(), 0, KEY_READ | view, child.key.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (std::optional<std::wstring> kernel = KernelName(child.key.get())) {
            child.kernelName = *kernel;
            // Compares with the parent's kernel name, not with its path, so the 32-bit view needs
            // no special case. When the parent has no kernel name there is nothing to compare
            // with, and the child is not marked.
            if (!parent.kernelName.empty() && child.linkTo.empty() &&
                !SameText(*kernel, parent.kernelName + L"\\" + name)) {
                child.linkTo = *kernel;
            }
        }
        return child;
    }

    // Fills in what the kinds have in common. The removal and its default text keep their initial
    // state, and the scan that needs others sets them afterwards.
    Hijack Made(HijackKind kind, Hive hive, const OpenedKey& where, std::vector<std::wstring> values,
                std::wstring image, std::wstring command, std::wstring program) {
        Hijack hijack;
        hijack.kind = kind;
        hijack.hive = hive;
        hijack.key = where.path;
        hijack.view32 = where.view32;
        hijack.linkTo = where.linkTo;
        hijack.values = std::move(values);
        hijack.image = std::move(image);
        hijack.command = std::move(command);
        hijack.program = std::move(program);
        // Item() and RemoveOne need the hive to find a per-user key again; for the machine's
        // entries it is left as it was.
        if (hive == Hive::HKCU && user_) {
            hijack.user = *user_;
        }
        // Only the display fields come from the located file. The program keeps its spelling from
        // the registry, so a bare name stays bare even when it was found in a folder.
        const std::wstring located = LocatedProgram(hijack.program);
        hijack.programExists = !located.empty();
        if (hijack.programExists) {
            ReadVersionTexts(located, hijack.company, hijack.description);
        }
        return hijack;
    }

    // Each subkey is named after an image file, such as "notepad.exe". With imageOptions the
    // values Debugger, GlobalFlag and VerifierDlls are read; without it, MonitorProcess in the
    // silent exit key. One image key can give two entries, a debugger and a verifier.
    void ScanImages(bool imageOptions, bool view32) {
        std::optional<OpenedKey> parent = OpenMachine(imageOptions ? kImageOptions : kSilentExit, view32);
        if (!parent) {
            return;
        }
        for (const std::wstring& image : SubKeysOf(parent->key.get())) {
            // Checked before the key is opened: a fix routine already deletes this image's key
            // whole, so listing it here would offer the same key twice.
            if (imageOptions && RepairCoversImage(image)) {
                continue;
            }
            std::optional<OpenedKey> key = OpenChild(*parent, image);
            if (!key) {
                continue;
            }
            if (!imageOptions) {
                const std::optional<RegistryValue> monitor = ReadRaw(key->key.get(), L"MonitorProcess");
                if (IsExitMonitorHijack(monitor)) {
                    found_.push_back(Made(HijackKind::ExitMonitor, Hive::HKLM, *key, {L"MonitorProcess"}, image,
                                          TextOfValue(monitor), ProgramOfCommand(TextOfValue(monitor))));
                }
                continue;
            }
            const std::optional<RegistryValue> debugger = ReadRaw(key->key.get(), L"Debugger");
            if (IsDebuggerHijack(debugger)) {
                found_.push_back(Made(HijackKind::Debugger, Hive::HKLM, *key, {L"Debugger"}, image,
                                      TextOfValue(debugger), ProgramOfCommand(TextOfValue(debugger))));
            }
            const std::optional<RegistryValue> flag = ReadRaw(key->key.get(), L"GlobalFlag");
            const std::optional<RegistryValue> dlls = ReadRaw(key->key.get(), L"VerifierDlls");
            if (IsVerifierHijack(flag, dlls)) {
                Hijack hijack = Made(HijackKind::Verifier, Hive::HKLM, *key, {L"GlobalFlag", L"VerifierDlls"}, image,
                                     TextOfValue(dlls), FirstItemOtherThan(TextOfValue(dlls), L" ,;", L""));
                // The other bits of GlobalFlag are not part of the hijack and must survive. 0x102
                // leaves 0x2, which is written back; 0x100 leaves 0, so globalFlagAfter stays
                // unset and RemoveOne deletes the value.
                const DWORD rest = GlobalFlagOf(flag).value_or(0) & ~kVerifierFlag;
                if (rest != 0) {
                    hijack.globalFlagAfter = rest;
                }
                found_.push_back(std::move(hijack));
            }
        }
    }

    // The program the class's open command starts, from the first classes key that has one.
    static std::wstring ProgramOfClass(const std::vector<HKEY>& classRoots, const std::wstring& fileClass) {
        for (HKEY root : classRoots) {
            UniqueKey command;
            if (RegOpenKeyExW(root, (fileClass + kOpenCommand).c_str(), 0, KEY_READ | View64(), command.put()) ==
                ERROR_SUCCESS) {
                // The first root whose command key opens decides, even when that command is blank;
                // later roots are not asked. The order of classRoots is therefore the order of
                // precedence.
                return ProgramOfCommand(TextOfValue(ReadRaw(command.get(), L"")));
            }
        }
        // With no open command to be found, the class name itself stands in for the program, so
        // the entry still shows what the extension points to.
        return fileClass;
    }

    // Two passes, one for each way to redirect a program: the class's open command, and the class
    // that the extension names. A missing key or a missing unnamed value is no entry in either.
    void ScanMachineClasses(bool view32) {
        for (const ClassOf& of : kProgramClasses) {
            if (std::optional<OpenedKey> key =
                    OpenMachine(std::wstring(kMachineClasses) + L"\\" + of.fileClass + kOpenCommand, view32)) {
                const std::optional<RegistryValue> command = ReadRaw(key->key.get(), L"");
                if (DiffersFromDefault(command, DefaultOf(OpenCommandDefaults(), of.fileClass))) {
                    Hijack hijack = Made(HijackKind::OpenCommand, Hive::HKLM, *key, {L""}, FilesText(of),
                                         TextOfValue(command), ProgramOfCommand(TextOfValue(command)));
                    hijack.removal = HijackRemoval::WriteDefault;
                    hijack.defaultText = DefaultOf(OpenCommandDefaults(), of.fileClass);
                    found_.push_back(std::move(hijack));
                }
            }
        }
        for (const ClassOf& of : kProgramClasses) {
            if (std::optional<OpenedKey> key =
                    OpenMachine(std::wstring(kMachineClasses) + L"\\" + of.extension, view32)) {
                const std::optional<RegistryValue> named = ReadRaw(key->key.get(), L"");
                if (DiffersFromDefault(named, DefaultOf(ExtensionDefaults(), of.extension))) {
                    UniqueKey classes;
                    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineClasses, 0, KEY_READ | View64(), classes.put());
                    // Here the value holds a class name, not a command. If ".exe" names "other",
                    // the program shown is the one in other\shell\open\command, while the command
                    // field keeps "other", the text as stored.
                    Hijack hijack = Made(HijackKind::OpenCommand, Hive::HKLM, *key, {L""}, FilesText(of),
                                         TextOfValue(named), ProgramOfClass({classes.get()}, TextOfValue(named)));
                    hijack.removal = HijackRemoval::WriteDefault;
                    hijack.defaultText = DefaultOf(ExtensionDefaults(), of.extension);
                    found_.push_back(std::move(hijack));
                }
            }
        }
    }

    // Any value of the user's own open command, or extension, overrides the machine's: the class
    // key goes whole.
    void ScanUserClasses() {
        UniqueKey userClasses;
        UniqueKey machineClasses;
        RegOpenKeyExW(user_->root, kUserClasses, 0, KEY_READ | View64(), userClasses.put());
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineClasses, 0, KEY_READ | View64(), machineClasses.put());
        if (!userClasses) {
            return;
        }
        // valuesKey is where the override is looked for, and name is the key that gets deleted.
        // For a class they differ: "exefile\shell\open\command" is read, but
        // "Software\Classes\exefile" goes into the entry.
        auto add = [&](const std::wstring& name, const std::wstring& valuesKey, const ClassOf& of, bool extension) {
            UniqueKey key;
            if (RegOpenKeyExW(userClasses.get(), valuesKey.c_str(), 0, KEY_READ | View64(), key.put()) !=
                ERROR_SUCCESS) {
                return;
            }
            const std::optional<RegistryValue> unnamed = ReadRaw(key.get(), L"");
            // For a class any value of the command key is enough, named or not. For an extension
            // only the unnamed value redirects, so a key that holds just other values is left
            // alone.
            if (extension ? !unnamed : !HasValues(key.get())) {
                return;
            }
            OpenedKey where;
            where.path = std::wstring(kUserClasses) + L"\\" + name;
            UniqueKey self;
            std::wstring target;
            // The open above went through any link on the way. This second open stops at the key
            // itself, so that IsLink can tell whether the class key is a link.
            if (RegOpenKeyExW(userClasses.get(), name.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | View64(),
                              self.put()) == ERROR_SUCCESS &&
                IsLink(self.get(), target)) {
                where.linkTo = target;
            }
            const std::wstring text = TextOfValue(unnamed);
            // The user's classes come first because they take precedence over the machine's. A
            // user's ".exe" may name a class that only the machine defines, hence the second root.
            const std::wstring program =
                extension ? ProgramOfClass({userClasses.get(), machineClasses.get()}, text) : ProgramOfCommand(text);
            Hijack hijack = Made(HijackKind::OpenCommand, Hive::HKCU, where, {L""}, FilesText(of), text, program);
            hijack.removal = HijackRemoval::DeleteKey;
            found_.push_back(std::move(hijack));
        };
        for (const ClassOf& of : kProgramClasses) {
            add(of.fileClass, std::wstring(of.fileClass) + kOpenCommand, of, false);
        }
        for (const ClassOf& of : kProgramClasses) {
            add(of.extension, of.extension, of, true);
        }
    }

    void ScanMachineLogon(bool view32) {
        std::optional<OpenedKey> key = OpenMachine(kWinlogon, view32);
        if (!key) {
            return;
        }
        const std::optional<RegistryValue> shell = ReadRaw(key->key.get(), L"Shell");
        // The default serves three times: as the text to compare with, as the item to skip when
        // looking for the foreign program, and as the text the removal writes.
        const std::wstring shellDefault = DefaultOf(LogonDefaults(), L"Shell");
        if (DiffersFromDefault(shell, shellDefault)) {
            Hijack hijack = Made(HijackKind::Logon, Hive::HKLM, *key, {L"Shell"}, L"explorer.exe (the logon shell)",
                                 TextOfValue(shell), FirstItemOtherThan(TextOfValue(shell), L",", shellDefault));
            hijack.removal = HijackRemoval::WriteDefault;
            hijack.defaultText = shellDefault;
            found_.push_back(std::move(hijack));
        }
        const std::optional<RegistryValue> userinit = ReadRaw(key->key.get(), L"Userinit");
        if (IsUserinitHijack(userinit, systemFolder_)) {
            const std::wstring own = systemFolder_ + L"\\userinit.exe";
            Hijack hijack = Made(HijackKind::Logon, Hive::HKLM, *key, {L"Userinit"}, L"userinit.exe",
                                 TextOfValue(userinit), FirstItemOtherThan(TextOfValue(userinit), L",", own));
            hijack.removal = HijackRemoval::WriteDefault;
            // The trailing comma belongs to Windows' own data, and IsUserinitHijack compares with
            // it too. Written without it, the value would be reported again at the next scan.
            hijack.defaultText = own + L",";
            found_.push_back(std::move(hijack));
        }
    }

    void ScanUserLogon() {
        OpenedKey key;
        if (RegOpenKeyExW(user_->root, kUserWinlogon, 0, KEY_READ | View64(), key.key.put()) != ERROR_SUCCESS) {
            return;
        }
        key.path = kUserWinlogon;
        const std::optional<RegistryValue> shell = ReadRaw(key.key.get(), L"Shell");
        // Unlike the machine's Shell, this value is an entry as soon as it exists, whatever it
        // says, even "explorer.exe".
        if (shell) {
            found_.push_back(Made(HijackKind::Logon, Hive::HKCU, key, {L"Shell"}, L"explorer.exe (the logon shell)",
                                  TextOfValue(shell), FirstItemOtherThan(TextOfValue(shell), L",", L"explorer.exe")));
        }
    }

    void ScanAppInit(bool view32) {
        std::optional<OpenedKey> key = OpenMachine(kWindows, view32);
        if (!key) {
            return;
        }
        const std::optional<RegistryValue> dlls = ReadRaw(key->key.get(), L"AppInit_DLLs");
        if (IsAppInitHijack(dlls, ReadRaw(key->key.get(), L"LoadAppInit_DLLs"), beforeVista_)) {
            // The list is split at blanks as well as commas, so "a.dll b.dll" shows a.dll as the
            // program. The command field keeps the whole text.
            Hijack hijack = Made(HijackKind::DllInjection, Hive::HKLM, *key, {L"AppInit_DLLs"},
                                 L"every program that loads user32.dll", TextOfValue(dlls),
                                 FirstItemOtherThan(TextOfValue(dlls), L" ,", L""));
            hijack.removal = HijackRemoval::WriteDefault;
            found_.push_back(std::move(hijack));
        }
    }

    bool machine_;
    std::optional<UserHive> user_;
    // Lower-case kernel names of the machine keys opened so far, shared by all the machine scans.
    // Only OpenMachine adds to it, so keys opened through OpenChild are not recorded.
    std::set<std::wstring> seen_;
    std::vector<Hijack> found_;
    std::wstring systemFolder_ = SystemFolder();
    bool beforeVista_ = BeforeVista();
};

// Together with LeafOf this splits a path at its last backslash: "SOFTWARE\Classes\.exe" gives
// "SOFTWARE\Classes" and ".exe". A path without a backslash has an empty parent and is its own
// leaf.
std::wstring ParentOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring LeafOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The kernel's name of a user hive's root: "\REGISTRY\USER\S-1-5-21-..." or the name it was
// loaded under. HKEY_CURRENT_USER is a pseudo-handle the kernel cannot name.
std::optional<std::wstring> UserRootKernelName(HKEY root) {
    // Declared outside the branch because root may borrow its handle, which must stay open until
    // KernelName has used it.
    UniqueKey own;
    if (root == HKEY_CURRENT_USER) {
        if (RegOpenCurrentUser(KEY_READ, own.put()) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        root = own.get();
    }
    return KernelName(root);
}

// Whether the key, by the kernel's name, is the one the entry names, and not another reached
// through a registry link on the way. A user's hive is written by its user without admin rights,
// so a link there must not lead an elevated removal into the machine's keys or anywhere else; the
// one link Windows itself makes there, Software\Classes to the user's classes hive while they are
// signed in, is followed.
bool ReachedDirectly(const Hijack& hijack, const std::wstring& kernel) {
    if (hijack.hive == Hive::HKLM) {
        // An exact match is enough here, 32-bit view included, because OpenMachine put the
        // Wow6432Node level into the entry's path.
        return SameText(kernel, kMachinePrefix + hijack.key);
    }
    const std::optional<std::wstring> root = UserRootKernelName(hijack.user.root);
    if (!root) {
        return false;
    }
    const std::wstring classes = std::wstring(kUserClasses) + L"\\";
    // For a root "\REGISTRY\USER\S-1" the key "Software\Classes\exefile" may be
    // "\REGISTRY\USER\S-1\Software\Classes\exefile" or "\REGISTRY\USER\S-1_Classes\exefile". The
    // second form is accepted only for paths below Software\Classes.
    return SameText(kernel, *root + L"\\" + hijack.key) ||
           (StartsWithText(hijack.key, classes) &&
            SameText(kernel, *root + L"_Classes\\" + hijack.key.substr(classes.size())));
}

// Returns nothing when the entry is removed or was already gone, and a failure with a text to show
// otherwise. Every link check comes before the first change, so a refused entry is left exactly as
// it was.
std::optional<ActionFailure> RemoveOne(const Hijack& hijack) {
    const std::wstring item = hijack.Item();
    if (!hijack.linkTo.empty()) {
        return ActionFailure{item, L"Not removed: the key is reached through a registry link (to " + hijack.linkTo +
                                       L"), which Tolvane does not follow"};
    }
    const HKEY root = RootKeyOf(hijack.hive, hijack.user);
    const std::wstring parentPath = ParentOf(hijack.key);
    const std::wstring leaf = LeafOf(hijack.key);
    auto failed = [&](LONG status) { return ActionFailure{item, SysErrorMessage(static_cast<unsigned long>(status))}; };

    // The path is opened in two steps. REG_OPTION_OPEN_LINK concerns only the last name of a path,
    // so it catches a link at the leaf; links further up are still followed, and the kernel name
    // shows them.
    UniqueKey parent;
    LONG status = RegOpenKeyExW(root, parentPath.c_str(), 0, KEY_READ | View64(), parent.put());
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;  // gone since the check
    }
    if (status != ERROR_SUCCESS) {
        return failed(status);
    }
    UniqueKey key;
    // Asks at once for the rights that the changes need, so missing rights show up here and not
    // halfway through. The 64-bit view suits both kinds of entry, since a 32-bit path already
    // names Wow6432Node.
    const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE | DELETE | KEY_ENUMERATE_SUB_KEYS | View64();
    status = RegOpenKeyExW(parent.get(), leaf.c_str(), REG_OPTION_OPEN_LINK, access, key.put());
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        return failed(status);
    }
    std::wstring target;
    if (IsLink(key.get(), target)) {
        return ActionFailure{
            item, L"Not removed: the key is now a registry link (to " + target + L"), which Tolvane does not follow"};
    }
    // A link planted on the way would lead the change elsewhere.
    if (std::optional<std::wstring> kernel = KernelName(key.get()); kernel && !ReachedDirectly(hijack, *kernel)) {
        return ActionFailure{item, L"Not removed: the key is reached through a registry link (to " + *kernel +
                                       L"), which Tolvane does not follow"};
    }
    if (hijack.removal == HijackRemoval::DeleteKey) {
        // Through the parent opened and checked above, not by its name again.
        key.reset();
        Registry registry;
        registry.SetRootKey(parent.get());
        if (!registry.DeleteKey(leaf)) {
            return failed(registry.LastError());
        }
        return std::nullopt;
    }
    auto remove = [&](const std::wstring& name) -> LONG {
        const LONG deleted = RegDeleteValueW(key.get(), name.c_str());
        // The value being gone is the state wanted, so this counts as success and the remaining
        // steps go on.
        return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
    };
    auto writeText = [&](const std::wstring& name, const std::wstring& text) -> LONG {
        // The closing NUL is part of the stored data, hence the one character more. The type
        // becomes REG_SZ whatever it was before.
        std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
        return SetValueBytes(key.get(), name, REG_SZ, bytes);
    };
    switch (hijack.kind) {
        case HijackKind::Verifier:
            // The DLL list goes first, and the flag is touched only when that worked. When the
            // first step fails, both values are still as they were.
            status = remove(L"VerifierDlls");
            if (status == ERROR_SUCCESS) {
                if (hijack.globalFlagAfter) {
                    // Written as a REG_DWORD even if the old value was a text or binary. The
                    // number is the one worked out at scan time, not read afresh.
                    DWORD flag = *hijack.globalFlagAfter;
                    status = RegSetValueExW(key.get(), L"GlobalFlag", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&flag), sizeof flag);
                } else {
                    status = remove(L"GlobalFlag");
                }
            }
            break;
        default:
            for (const std::wstring& name : hijack.values) {
                // Any removal other than WriteDefault means deleting the value here, as DeleteKey
                // has returned above. The first failure stops the loop, and values changed before
                // it stay changed.
                status =
                    hijack.removal == HijackRemoval::WriteDefault ? writeText(name, hijack.defaultText) : remove(name);
                if (status != ERROR_SUCCESS) {
                    break;
                }
            }
            break;
    }
    return status == ERROR_SUCCESS ? std::nullopt : std::optional<ActionFailure>(failed(status));
}

// The hijacking values of the key the path names, the "Wow6432Node" of a 32-bit view left out;
// nothing for a key where no hijack is.
std::vector<std::wstring> HijackValuesAt(Hive hive, const std::wstring& path) {
    // WithoutWow looks for the level with its leading backslash, so one is put in front for the
    // search and cut off again. "SOFTWARE\Wow6432Node\Microsoft\X" becomes "software\microsoft\x",
    // and one set of comparisons serves both views.
    const std::wstring plain = LowerCase(WithoutWow(L"\\" + path).substr(1));
    if (hive == Hive::HKCU) {
        // The per-user class keys are not answered for here: AddUserClassPlaces covers them as
        // whole keys.
        return SameText(plain, kUserWinlogon) ? std::vector<std::wstring>{L"Shell"} : std::vector<std::wstring>{};
    }
    // True for a key exactly one level below the parent: the parent itself has no image name, and
    // a key deeper down has a further backslash. Both sides are in lower case, so a plain compare
    // will do.
    auto imageOf = [&](const wchar_t* parent) {
        const std::wstring start = LowerCase(parent) + L"\\";
        return plain.size() > start.size() && plain.compare(0, start.size(), start) == 0 &&
               plain.find(L'\\', start.size()) == std::wstring::npos;
    };
    if (imageOf(kImageOptions)) {
        return {L"Debugger", L"GlobalFlag", L"VerifierDlls"};
    }
    if (imageOf(kSilentExit)) {
        return {L"MonitorProcess"};
    }
    if (SameText(plain, kWinlogon)) {
        return {L"Shell", L"Userinit"};
    }
    if (SameText(plain, kWindows)) {
        return {L"AppInit_DLLs"};
    }
    for (const ClassOf& of : kProgramClasses) {
        if (SameText(plain, std::wstring(kMachineClasses) + L"\\" + of.fileClass + kOpenCommand) ||
            SameText(plain, std::wstring(kMachineClasses) + L"\\" + of.extension)) {
            return {L""};
        }
    }
    return {};
}

}  // namespace

// The switch has no default, which lets the compiler warn when a new kind is not handled. The
// empty text after it is for a number outside the enumeration.
const wchar_t* HijackKindName(HijackKind kind) {
    switch (kind) {
        case HijackKind::Debugger:
            return L"debugger";
        case HijackKind::Verifier:
            return L"verifier";
        case HijackKind::ExitMonitor:
            return L"exit monitor";
        case HijackKind::OpenCommand:
            return L"open command";
        case HijackKind::Logon:
            return L"logon";
        case HijackKind::DllInjection:
            return L"DLL injection";
    }
    return L"";
}

// Names the entry in failure messages. Several values are joined, as in: , values "GlobalFlag",
// "VerifierDlls". The unnamed value is shown as @, the way .reg files write it. When the whole key
// goes, the path alone says it.
std::wstring Hijack::Item() const {
    std::wstring item = KeyDisplayPath(hive, key, user);
    if (removal == HijackRemoval::DeleteKey) {
        return item;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        item += (i == 0 ? (values.size() == 1 ? L", value " : L", values ") : L", ");
        item += values[i].empty() ? L"@" : L"\"" + values[i] + L"\"";
    }
    return item;
}

std::wstring Hijack::What() const {
    switch (kind) {
        case HijackKind::Verifier:
            return L"starts another program inside " + image;
        case HijackKind::ExitMonitor:
            return L"starts another program when " + image + L" ends";
        case HijackKind::DllInjection:
            return L"starts another program inside " + image;
        default:
            return L"starts another program instead of " + image;
    }
}

// Windows' data, the same from Windows XP SP3 to Windows 11 (a clean installation's
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as "reg query" shows it and Microsoft's file-association
// repair articles give it). Wine 8 registers only exefile's open command, with the same data.
const std::vector<WindowsDefault>& OpenCommandDefaults() {
    // The last field is null where a fresh Wine 8 prefix has the same data; otherwise it says what
    // is found there instead.
    static const std::vector<WindowsDefault> table = {
        {L"exefile", L"\"%1\" %*", L"clean Windows", nullptr},
        {L"comfile", L"\"%1\" %*", L"clean Windows", L"(no key)"},
        {L"batfile", L"\"%1\" %*", L"clean Windows", L"(no key)"},
        {L"cmdfile", L"\"%1\" %*", L"clean Windows", L"(no key)"},
        {L"piffile", L"\"%1\" %*", L"clean Windows", L"(no key)"},
        {L"scrfile", L"\"%1\" /S", L"clean Windows; the /S switch starts a screen saver", L"(no key)"},
        {L"regfile", L"regedit.exe \"%1\"", L"clean Windows", L"(no key)"},
    };
    return table;
}

// Winlogon's values as Windows sets them (XP to 11); Wine 8's fresh prefix has Shell alone.
const std::vector<WindowsDefault>& LogonDefaults() {
    static const std::vector<WindowsDefault> table = {
        {L"Shell", L"explorer.exe", L"Microsoft's Winlogon registry reference (Windows XP to 11)", nullptr},
        {L"Userinit", L"<system folder>\\userinit.exe,", L"Microsoft's Winlogon registry reference (Windows XP to 11)",
         L"(no value)"},
    };
    return table;
}

// Each extension names its class in its unnamed value (clean Windows XP SP3 to 11). Wine 8's
// fresh prefix has none of these keys.
const std::vector<WindowsDefault>& ExtensionDefaults() {
    static const std::vector<WindowsDefault> table = {
        {L".exe", L"exefile", L"clean Windows", L"(no key)"}, {L".com", L"comfile", L"clean Windows", L"(no key)"},
        {L".bat", L"batfile", L"clean Windows", L"(no key)"}, {L".cmd", L"cmdfile", L"clean Windows", L"(no key)"},
        {L".pif", L"piffile", L"clean Windows", L"(no key)"}, {L".scr", L"scrfile", L"clean Windows", L"(no key)"},
        {L".reg", L"regfile", L"clean Windows", L"(no key)"},
    };
    return table;
}

// A missing value and a value of a type that is not text both give an empty string, so callers
// that must tell them apart have to look at the optional itself.
std::wstring TextOfValue(const std::optional<RegistryValue>& value) {
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ && value->type != REG_MULTI_SZ)) {
        return {};
    }
    // The data need not end in a NUL, so the length comes from the byte count; an odd last byte is
    // dropped.
    std::wstring text(value->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(wchar_t));
    // A multi-string's first string; a text's trailing NULs.
    const size_t end = text.find(L'\0');
    return end == std::wstring::npos ? text : text.substr(0, end);
}

bool IsDebuggerHijack(const std::optional<RegistryValue>& debugger) {
    return !Trimmed(TextOfValue(debugger)).empty();
}

// Serves LoadAppInit_DLLs as well as GlobalFlag. Nothing comes back when the value is missing,
// blank or not a number to its very end, and callers choose what that means.
std::optional<DWORD> GlobalFlagOf(const std::optional<RegistryValue>& value) {
    if (!value) {
        return std::nullopt;
    }
    // The first four bytes are taken in the machine's own order: 00 01 00 00 is 0x100. Longer
    // binary data is accepted and the rest ignored.
    if ((value->type == REG_DWORD || value->type == REG_BINARY) && value->data.size() >= sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value->data.data(), sizeof number);
        return number;
    }
    const std::wstring text = Trimmed(TextOfValue(value));
    if (text.empty()) {
        return std::nullopt;
    }
    wchar_t* end = nullptr;
    // Base 0 lets the text choose its notation: "0x100" and "256" both give 256. Anything left
    // over, as in "256x", makes the whole text invalid.
    const unsigned long number = std::wcstoul(text.c_str(), &end, 0);
    return end && *end == L'\0' ? std::optional<DWORD>(static_cast<DWORD>(number)) : std::nullopt;
}

bool IsVerifierHijack(const std::optional<RegistryValue>& globalFlag,
                      const std::optional<RegistryValue>& verifierDlls) {
    // Both halves are needed: the list without the flag, or the flag with a blank list, is not
    // reported.
    return (GlobalFlagOf(globalFlag).value_or(0) & kVerifierFlag) != 0 && !Trimmed(TextOfValue(verifierDlls)).empty();
}

bool IsExitMonitorHijack(const std::optional<RegistryValue>& monitorProcess) {
    return !Trimmed(TextOfValue(monitorProcess)).empty();
}

bool DiffersFromDefault(const std::optional<RegistryValue>& value, const std::wstring& windowsDefault) {
    // A missing value is not a difference. A value of a type that is not text reads as empty and
    // so differs from any default that has text. Case and surrounding blanks do not count.
    return value && !SameText(Trimmed(TextOfValue(value)), windowsDefault);
}

bool IsUserinitHijack(const std::optional<RegistryValue>& userinit, const std::wstring& systemFolder) {
    return DiffersFromDefault(userinit, systemFolder + L"\\userinit.exe,");
}

bool IsAppInitHijack(const std::optional<RegistryValue>& appInitDlls, const std::optional<RegistryValue>& loadAppInit,
                     bool beforeVista) {
    if (Trimmed(TextOfValue(appInitDlls)).empty()) {
        return false;
    }
    // Before Vista the DLL list is enough by itself. From Vista on LoadAppInit_DLLs must be
    // exactly 1, and a missing or unreadable value does not equal 1.
    return beforeVista || GlobalFlagOf(loadAppInit) == std::optional<DWORD>(1);
}

// Takes the program out of a command line without checking that it exists. Variables stay
// unexpanded; LocatedProgram deals with those.
std::wstring ProgramOfCommand(const std::wstring& command) {
    const std::wstring text = Trimmed(command);
    if (text.empty()) {
        return {};
    }
    if (text[0] == L'"') {
        const size_t close = text.find(L'"', 1);
        // A quoted program runs to the next quote: "%1" %* gives %1. Without a closing quote the
        // rest of the text is taken.
        return text.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    // Unquoted, a path with blanks ends where the program's extension does.
    const std::wstring lower = LowerCase(text);
    // Extensions are tried in this order, not by their place in the text, and each only at its
    // first occurrence. In C:\My Tools\run.exe -a the ".exe" is at 15 and ends at 19, where a
    // blank follows, so the result is C:\My Tools\run.exe. Asking for a blank, a comma or the end
    // keeps "run.exec" from matching.
    for (const wchar_t* extension : {L".exe", L".com", L".bat", L".cmd", L".scr", L".pif", L".dll"}) {
        const size_t at = lower.find(extension);
        const size_t end = at == std::wstring::npos ? at : at + std::wcslen(extension);
        if (at != std::wstring::npos && (end == text.size() || text[end] == L' ' || text[end] == L',')) {
            return text.substr(0, end);
        }
    }
    // No known extension was found, so the first blank ends the program; a text without blanks is
    // returned whole.
    return text.substr(0, text.find(L' '));
}

bool RepairCoversImage(const std::wstring& image) {
    for (const FixRoutine& routine : FixRoutines()) {
        for (const KeyVisit& visit : *routine.visits) {
            // Only visits to the machine's image options key matter, and of their operations only
            // deletions of a subkey. A routine that merely changes values there does not hide the
            // image from the scan.
            if (visit.hive != Hive::HKLM || !SameText(KeyPathOf(visit), kImageOptions)) {
                continue;
            }
            for (const KeyOperation& operation : visit.operations) {
                if (operation.kind == OpKind::DeleteKey && SameText(operation.name, image)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::vector<Hijack> FindHijacks() {
    return Scanner(true, UserHive{}).Run();
}

std::vector<Hijack> FindMachineHijacks() {
    return Scanner(true, std::nullopt).Run();
}

std::vector<Hijack> FindUserHijacks(const UserHive& user) {
    return Scanner(false, user).Run();
}

// The visit's path gets a closing backslash, so callers pass the key without one.
void HijackVisits::Add(Hive hive, const std::wstring& key, const std::vector<KeyOperation>& operations) {
    visits_.push_back(KeyVisit{hive, Keep(key + L"\\"), operations});
}

// The pointer is good only while texts_ keeps the string, so visits and operations built on kept
// texts must not outlive this object.
const wchar_t* HijackVisits::Keep(const std::wstring& text) {
    texts_.push_back(text);
    return texts_.back().c_str();
}

std::vector<const KeyVisit*> HijackVisits::List() const {
    std::vector<const KeyVisit*> list;
    for (const KeyVisit& visit : visits_) {
        // These point at the stored visits themselves, so the list must not be used after another
        // Add or once this object is gone.
        list.push_back(&visit);
    }
    return list;
}

// Describes as operations what RemoveOne does directly, without touching the registry. A change to
// how one of them treats a kind or a removal has to be made in the other as well.
HijackVisits RemovalVisits(const std::vector<Hijack>& hijacks) {
    HijackVisits visits;
    for (const Hijack& hijack : hijacks) {
        if (hijack.removal == HijackRemoval::DeleteKey) {
            // A key is deleted by visiting its parent: "Software\Classes\exefile" becomes a visit
            // to "Software\Classes" that deletes "exefile".
            visits.Add(hijack.hive, ParentOf(hijack.key), {KeyOperation::DeleteKey(visits.Keep(LeafOf(hijack.key)))});
            continue;
        }
        std::vector<KeyOperation> operations;
        for (const std::wstring& name : hijack.values) {
            const wchar_t* kept = visits.Keep(name);
            if (hijack.kind == HijackKind::Verifier && name == L"GlobalFlag" && hijack.globalFlagAfter) {
                // Matches the flag that RemoveOne writes back. The cast changes the type but not
                // the bits. Without a remaining flag, GlobalFlag falls through to a plain
                // deletion.
                operations.push_back(KeyOperation::WriteInteger(kept, static_cast<int32_t>(*hijack.globalFlagAfter)));
            } else if (hijack.removal == HijackRemoval::WriteDefault) {
                operations.push_back(KeyOperation::WriteString(kept, visits.Keep(hijack.defaultText)));
            } else {
                operations.push_back(KeyOperation::DeleteValue(kept));
            }
        }
        visits.Add(hijack.hive, hijack.key, operations);
    }
    return visits;
}

namespace {

void AddUserClassPlaces(HijackVisits& places) {
    for (const ClassOf& of : kProgramClasses) {
        // The names are constants that live as long as the program, so they need no Keep.
        for (const wchar_t* name : {of.fileClass, of.extension}) {
            places.Add(Hive::HKCU, kUserClasses, {KeyOperation::DeleteKey(name)});
        }
    }
}

// The key's hijacking values as places an undo may write back.
void AddValuePlaces(HijackVisits& places, Hive hive, const std::wstring& path,
                    const std::vector<std::wstring>& values) {
    std::vector<KeyOperation> operations;
    for (const std::wstring& name : values) {
        // The deletion serves to name the value. Keep is needed because the names come from a
        // vector that may be gone before the places are used.
        operations.push_back(KeyOperation::DeleteValue(places.Keep(name)));
    }
    places.Add(hive, path, operations);
}

}  // namespace

HijackVisits HijackUndoPlaces(const RegDocument& backup) {
    HijackVisits places;
    // Added whatever the backup contains, while the value places below depend on the keys it
    // names.
    AddUserClassPlaces(places);
    std::set<std::wstring> added;
    for (const RegKeyStatement& key : backup.keys) {
        if (key.hive != HKEY_LOCAL_MACHINE && key.hive != HKEY_CURRENT_USER) {
            continue;  // a profile's keys: UserHijackUndoPlaces, on its own hive
        }
        const Hive hive = key.hive == HKEY_LOCAL_MACHINE ? Hive::HKLM : Hive::HKCU;
        const std::vector<std::wstring> values = HijackValuesAt(hive, key.path);
        // The order of the tests matters: only keys with hijacking values enter the set. A key
        // that the backup names twice, in whatever case, gives one visit.
        if (values.empty() || !added.insert(LowerCase(key.FullName())).second) {
            continue;
        }
        // The path is passed as the backup spells it, Wow6432Node included, so a 32-bit key is
        // restored where it was.
        AddValuePlaces(places, hive, key.path, values);
    }
    return places;
}

// Needs no backup to look at: in a user's hive the possible places are fixed, namely the program
// classes, their extensions and Winlogon's Shell.
HijackVisits UserHijackUndoPlaces() {
    HijackVisits places;
    AddUserClassPlaces(places);
    AddValuePlaces(places, Hive::HKCU, kUserWinlogon, HijackValuesAt(Hive::HKCU, kUserWinlogon));
    return places;
}

std::vector<ActionFailure> RemoveHijacks(const std::vector<Hijack>& hijacks) {
    std::vector<ActionFailure> failures;
    for (const Hijack& hijack : hijacks) {
        // A failure does not stop the others. An empty result means that each entry was removed or
        // had already gone.
        if (std::optional<ActionFailure> failure = RemoveOne(hijack)) {
            failures.push_back(std::move(*failure));
        }
    }
    return failures;
}
