#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

// What the restore makes of the folder text before it starts anything.
enum class RestoreFolder {
    Refused,         // not a full path of a folder that exists on a local fixed or removable drive
    OnWindowsDrive,  // such a folder on the drive that holds Windows: the user is asked first
    Accepted,
};

// Accepts only a drive root as the list shows it ("E:\") or a full path below one ("E:\photos",
// with or without a trailing backslash), written as Windows would write it. Every check is made
// on the folder's final path, junctions and links on the way followed; a folder whose final path
// cannot be found is refused. The drive's type is read now, not when the list was filled.
RestoreFolder CheckRestoreFolder(const std::wstring& text);

// The final path of a folder ("C:\data" for "E:\photos" when photos is a junction to C:\data),
// as a drive path; nothing when it cannot be found or lies on no drive letter.
std::optional<std::wstring> FinalFolderPath(const std::wstring& folder);

// What one name on a path is, for ResolveLinks.
struct LinkAt {
    enum Kind { NotALink, Link, Unknown };  // Unknown: unreadable, or a link of a kind not known
    LinkAt(Kind k = NotALink, std::wstring t = {}, bool r = false) : kind(k), target(std::move(t)), relative(r) {}

    Kind kind;
    std::wstring target;  // "\??\C:\data", "C:\data", or relative to the link's folder
    bool relative;
};

// A drive path with every link on it replaced by its target, from the root down, targets of
// targets included (Windows XP has no call for it); nothing when a link cannot be read, points
// off every drive letter, or links lead on too long (a loop). Pure: linkAt tells what each
// path is.
std::optional<std::wstring> ResolveLinks(const std::wstring& path,
                                         const std::function<LinkAt(const std::wstring&)>& linkAt);

// A reparse point's data as FSCTL_GET_REPARSE_POINT returns it, read as a link.
LinkAt ReadReparseData(const BYTE* data, size_t size);

// Starts the system's attrib clearing the hidden and system attributes of everything in the
// folder and below it, in a normally shown console window, without waiting. The folder is
// only ever the working directory, never part of a command line; a folder CheckRestoreFolder
// refuses starts nothing, and a start that fails is not reported. False when attrib is
// redirected (AttribRedirection): nothing was started.
bool RestoreHiddenFiles(const std::wstring& folder);
