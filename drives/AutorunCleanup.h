#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/ActionFailure.h"
#include "drives/Quarantine.h"

// What the cleanup did beyond deleting files.
struct AutorunCleanupResult {
    // Files still there after their delete, each with the delete's reason; drives whose attrib
    // did not finish in time ("attrib did not finish"); the redirected attrib.
    std::vector<ActionFailure> failures;
    // "autorun.inf" links removed as links: attrib would have changed their targets.
    std::vector<std::wstring> linksRemoved;
    // The warning when Image File Execution Options redirects attrib: then nothing was started,
    // deleted or removed, and failures holds the value with this text.
    std::optional<std::wstring> attribRedirected;
    // The files quarantined and then deleted, and the backup file whose manifest names them.
    std::vector<QuarantineEntry> quarantined;
    std::optional<std::wstring> backup;
};

// First copies every candidate drive's "autorun.inf" into quarantine and writes the backup whose
// manifest names the copies; a file that cannot be copied, or all of them when no backup can be
// written, is left as it is and failed ("not quarantined: ..."). Then for each candidate drive, in
// order: clears the hidden, system and read-only attributes of the root's "autorun.inf" with the
// system's attrib (hidden, waited for at most the wait limit, then left running and the drive
// failed), then deletes the file, when it still holds what was quarantined. An "autorun.inf" folder is
// left alone; a link of that name is removed itself, without attrib. No value when the system
// gives no drive list at all. The enumeration's error propagates.
std::optional<AutorunCleanupResult> CleanAutorunFiles();

// What the cleanup does with what it finds at a root's "autorun.inf", by its attributes.
enum class AutorunStep {
    LeaveAlone,        // a folder, as protection tools make one on purpose
    RemoveLink,        // a symbolic link or other reparse point: attrib would follow it
    AttribThenDelete,  // a file, or nothing (the delete then finds nothing)
};
AutorunStep StepFor(DWORD attributes);

// How long each attrib may take: 60 s unless a test sets less.
void SetAttribWaitLimit(DWORD milliseconds);

// The text of the failure of a drive whose attrib did not end in time.
inline constexpr wchar_t kAttribDidNotFinish[] = L"attrib did not finish";
// The failure of a file that changed between its copy and its delete: it is not deleted.
inline constexpr wchar_t kChangedAfterQuarantine[] = L"not deleted: it changed after it was quarantined";

// An "autorun.inf" file at the root of a candidate drive, as the cleanup would meet it.
struct AutorunFile {
    std::wstring path;  // "E:\autorun.inf"
    DWORD attributes = 0;

    // A symbolic link or other reparse point: removed itself, never given to attrib.
    bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// The files the cleanup would quarantine, read without changing anything, in the drives' order; an
// "autorun.inf" folder is left out as the cleanup leaves it alone. No value when the system
// gives no drive list at all.
std::optional<std::vector<AutorunFile>> FindAutorunFiles();

// The attributes the cleanup clears, as words: "hidden, system, read-only"; empty when none.
std::wstring AttributeWords(DWORD attributes);

// The failure's item for the Debugger value that redirects attrib.
std::wstring AttribDebuggerItem();
