#pragma once

#include <string>

// The five values kept from the operating system's version record.
struct VersionRecord {
    int platformId = 0;
    int major = 0;
    int minor = 0;
    int build = 0;  // on platform 1 only the low 16 bits
    std::wstring csd;
};

struct VersionName {
    std::wstring name;
    bool uacStep = false;  // whether the UAC policy is read on this version
};

// Process-wide results of the probe: written once while the main window is created.
extern std::wstring WindowsDescription;
extern bool UacOn;

// GetVersionEx, read once per process; all zeros and empty text when the call fails.
const VersionRecord& CurrentVersionRecord();

// The naming table: name and whether the version gets the UAC step.
VersionName NameWindowsVersion(const VersionRecord& record);

// "Microsoft Windows <name> Version M.m Build B <service pack>", nothing trimmed.
std::wstring ComposeWindowsDescription(const VersionRecord& record, const std::wstring& name);

// Reads the UAC policy: true when "EnableLUA" is not 0 or the policy key cannot be opened
// with full access; false when the value is 0, missing or not a DWORD.
bool ReadUacPolicy();

// Names the running Windows, sets UacOn where the version has UAC, and returns the description.
std::wstring DetectWindowsVersion();
