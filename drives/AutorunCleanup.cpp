#include "drives/AutorunCleanup.h"

#include <windows.h>

#include <utility>

#include "base/SystemError.h"
#include "drives/CommandStarter.h"
#include "drives/Drives.h"
#include "registry/KeyVisit.h"

namespace {

DWORD attribWaitLimitMs = 60000;

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Gone or never there (an empty card reader, too) is what the user wants; a file still there
// is a failure with the delete's reason.
void NoteFailedDelete(const std::wstring& path, DWORD error, std::vector<ActionFailure>& failures) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)) {
        failures.push_back({path, SysErrorMessage(error)});
    }
}

// Whether the file still holds the bytes that were quarantined.
bool StillHolds(const QuarantineEntry& entry) {
    std::wstring reason;
    std::optional<FileBytes> now = ReadFileBytes(entry.path, reason);
    return now && now->bytes.size() == entry.size && now->crc == entry.crc;
}

}  // namespace

AutorunStep StepFor(DWORD attributes) {
    if (IsFolder(attributes)) {
        return AutorunStep::LeaveAlone;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return AutorunStep::RemoveLink;
    }
    return AutorunStep::AttribThenDelete;
}

void SetAttribWaitLimit(DWORD milliseconds) {
    attribWaitLimitMs = milliseconds;
}

std::wstring AttribDebuggerItem() {
    return KeyDisplayPath(Hive::HKLM, ExecutionOptionsKey(L"attrib.exe")) + L", value \"Debugger\"";
}

std::optional<AutorunCleanupResult> CleanAutorunFiles() {
    std::optional<std::vector<std::wstring>> roots = EnumerateDrives();
    if (!roots) {
        return std::nullopt;
    }
    AutorunCleanupResult result;
    // Windows would start the debugger, elevated, for every drive.
    if (std::optional<std::wstring> debugger = ImageDebugger(L"attrib.exe")) {
        result.attribRedirected = AttribRedirectedText(*debugger);
        result.failures.push_back({AttribDebuggerItem(), *result.attribRedirected});
        return result;
    }
    // Every copy and the manifest are on the disk before anything on a drive changes.
    const std::wstring stamp = QuarantineStamp();
    std::vector<std::optional<QuarantineEntry>> copies(roots->size());
    std::vector<bool> leftAsItIs(roots->size(), false);
    std::vector<std::wstring> manifest;
    for (size_t i = 0; i < roots->size(); ++i) {
        const std::wstring path = (*roots)[i] + L"autorun.inf";
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || StepFor(attributes) != AutorunStep::AttribThenDelete) {
            continue;
        }
        std::wstring reason;
        copies[i] = QuarantineFile(path, stamp, reason);
        if (!copies[i]) {
            result.failures.push_back({path, reason});
            leftAsItIs[i] = true;
            continue;
        }
        manifest.push_back(ManifestLine(*copies[i]));
    }
    if (!manifest.empty()) {
        try {
            result.backup = WriteBackup(kAutorunAction, {}, BackupPlaces(RunScope()), manifest).path;
        } catch (const BackupError& error) {
            for (size_t i = 0; i < roots->size(); ++i) {
                if (copies[i]) {
                    RemoveQuarantinedCopies({*copies[i]});
                    result.failures.push_back({copies[i]->path, L"not quarantined: " + error.Message()});
                    copies[i].reset();
                    leftAsItIs[i] = true;
                }
            }
        }
    }

    // Full path: an attrib.exe/.com/.bat/.cmd left at the root of the drive would be found first.
    CommandStarter attrib(SystemProgramPath(L"attrib.exe"), L"autorun.inf -h -s -r ", SW_HIDE, true);
    attrib.SetWaitLimit(attribWaitLimitMs);
    for (size_t i = 0; i < roots->size(); ++i) {
        const std::wstring& root = (*roots)[i];
        const std::wstring path = root + L"autorun.inf";
        if (leftAsItIs[i]) {
            continue;
        }
        const AutorunStep step = StepFor(GetFileAttributesW(path.c_str()));
        // Some protection tools make a folder of that name on purpose, so that no file can be put there.
        if (step == AutorunStep::LeaveAlone) {
            continue;
        }
        // attrib follows a link and would clear its target's attributes, wherever it lies.
        // DeleteFile removes the link itself.
        if (step == AutorunStep::RemoveLink) {
            if (DeleteFileW(path.c_str())) {
                result.linksRemoved.push_back(path);
            } else {
                NoteFailedDelete(path, GetLastError(), result.failures);
            }
            continue;
        }
        attrib.SetDefaultDir(root);
        CommandStarter::Outcome outcome = attrib.Run();
        if (outcome == CommandStarter::Outcome::Redirected) {
            // Set between the look above and this start: nothing more starts.
            result.attribRedirected = AttribRedirectedText(ImageDebugger(L"attrib.exe").value_or(L"?"));
            result.failures.push_back({AttribDebuggerItem(), *result.attribRedirected});
            return result;
        }
        // The process is left running: ending it half-way is no better, and it may yet end.
        if (outcome == CommandStarter::Outcome::StillRunning) {
            result.failures.push_back({path, kAttribDidNotFinish});
            continue;
        }
        // A file put there after the copy was made has no copy: it stays.
        if (copies[i] && !StillHolds(*copies[i])) {
            result.failures.push_back({path, kChangedAfterQuarantine});
            continue;
        }
        if (!DeleteFileW(path.c_str())) {
            NoteFailedDelete(path, GetLastError(), result.failures);
        } else if (copies[i]) {
            result.quarantined.push_back(*copies[i]);
        }
    }
    return result;
}

std::optional<std::vector<AutorunFile>> FindAutorunFiles() {
    std::optional<std::vector<std::wstring>> roots = EnumerateDrives();
    if (!roots) {
        return std::nullopt;
    }
    std::vector<AutorunFile> files;
    for (const std::wstring& root : *roots) {
        const std::wstring path = root + L"autorun.inf";
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes)) {
            files.push_back({path, attributes});
        }
    }
    return files;
}

std::wstring AttributeWords(DWORD attributes) {
    std::wstring words;
    const std::pair<DWORD, const wchar_t*> named[] = {{FILE_ATTRIBUTE_HIDDEN, L"hidden"},
                                                      {FILE_ATTRIBUTE_SYSTEM, L"system"},
                                                      {FILE_ATTRIBUTE_READONLY, L"read-only"}};
    for (const auto& [bit, word] : named) {
        if (attributes & bit) {
            words += (words.empty() ? L"" : L", ") + std::wstring(word);
        }
    }
    return words;
}
