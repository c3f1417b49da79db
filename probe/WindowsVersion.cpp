/*
 * Turns the version record of the running Windows into a descriptive text and decides whether UAC
 * counts as on. DetectWindowsVersion drives it: the record, read once, goes through the naming
 * table, whose uacStep says whether the registry policy is read into UacOn, and the name then goes
 * into the description. Naming and composing work only on the record passed in, so made-up
 * versions can be tried on them.
 */
#include "probe/WindowsVersion.h"

#include <windows.h>

#include "registry/Registry.h"

std::wstring WindowsDescription;
bool UacOn = false;

namespace {

const wchar_t kPolicyKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\";

VersionRecord ReadVersionRecord() {
    VersionRecord record;
    OSVERSIONINFOW info{};
    // GetVersionExW fails unless the structure's size is set first. On failure the record keeps
    // platform 0, which the naming table answers with an empty name and no UAC step.
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) {
        return record;
    }
#pragma GCC diagnostic pop
    record.platformId = static_cast<int>(info.dwPlatformId);
    record.major = static_cast<int>(info.dwMajorVersion);
    record.minor = static_cast<int>(info.dwMinorVersion);
    // On 9x the high word of the build number repeats the version: 0x040A08AE is 4.10 build
    // 0x08AE, so the mask leaves 2222.
    record.build = static_cast<int>(record.platformId == VER_PLATFORM_WIN32_WINDOWS ? (info.dwBuildNumber & 0xFFFF)
                                                                                    : info.dwBuildNumber);
    record.csd = info.szCSDVersion;
    return record;
}

// Looks only at the first character, case-sensitively: "B" matches "BC", while "b", " B" and empty
// text do not.
bool FirstCsdCharIsOneOf(const VersionRecord& record, const wchar_t* chars) {
    return !record.csd.empty() && std::wstring(chars).find(record.csd[0]) != std::wstring::npos;
}

VersionName NameWindows9x(const VersionRecord& record) {
    if (record.major != 4) {
        return {L"9x version (unknown)", false};
    }
    switch (record.minor) {
        case 0:
            return {FirstCsdCharIsOneOf(record, L"BC") ? L"95 OSR2" : L"95", false};
        case 10:
            return {FirstCsdCharIsOneOf(record, L"A") ? L"98 SE" : L"98", false};
        case 90:
            return {L"ME", false};
        default:
            return {L"", false};
    }
}

VersionName NameWindowsNt(const VersionRecord& record) {
    if (record.major <= 4) {
        return {L"NT", false};
    }
    if (record.major == 5) {
        switch (record.minor) {
            case 0:
                return {L"2000", false};
            case 1:
                return {L"XP", false};
            case 2:
                return {L"Server 2003", false};
            default:
                return {L"", false};
        }
    }
    // Only 6.0 has a name of its own here; 6.1, 6.2 and 10.0 reach the last return, which still
    // asks for the UAC step.
    if (record.major == 6 && record.minor == 0) {
        return {L"Vista", true};
    }
    return {L"Future Windows version (unknown)", true};
}

}  // namespace

const VersionRecord& CurrentVersionRecord() {
    static const VersionRecord record = ReadVersionRecord();
    return record;
}

VersionName NameWindowsVersion(const VersionRecord& record) {
    switch (record.platformId) {
        case VER_PLATFORM_WIN32_WINDOWS:
            return NameWindows9x(record);
        case VER_PLATFORM_WIN32_NT:
            return NameWindowsNt(record);
        default:
            return {L"", false};
    }
}

std::wstring ComposeWindowsDescription(const VersionRecord& record, const std::wstring& name) {
    // The conditional yields a temporary string in both cases, and binding it to the const
    // reference keeps it alive to the end of the function.
    const std::wstring& servicePack = record.platformId == VER_PLATFORM_WIN32_NT ? record.csd : std::wstring();
    return L"Microsoft Windows " + name + L" Version " + std::to_wstring(record.major) + L"." +
           std::to_wstring(record.minor) + L" Build " + std::to_wstring(record.build) + L" " + servicePack;
}

bool ReadUacPolicy() {
    // Stays -1, and so counts as on, when the key cannot be opened below.
    int32_t enableLua = -1;
    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(kPolicyKey, true)) {
        // A missing or mistyped value is no reason to stop the start: the key opened with full
        // access, so machine-wide writes are possible and UAC is not in the way.
        try {
            enableLua = reg.ReadInteger(L"EnableLUA");
        } catch (const RegistryError&) {
            enableLua = 0;
        }
        reg.CloseKey();
    }
    return enableLua != 0;
}

std::wstring DetectWindowsVersion() {
    const VersionRecord& record = CurrentVersionRecord();
    VersionName naming = NameWindowsVersion(record);
    // On versions without the step UacOn keeps whatever value it had.
    if (naming.uacStep) {
        UacOn = ReadUacPolicy();
    }
    return ComposeWindowsDescription(record, naming.name);
}
