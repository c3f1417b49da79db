#pragma once

// What the tests of backups and undo share: the title bar's window menu opened and used as a
// user does (a click on its icon, the arrow keys and Enter), the backups folder of the prefix's
// user, and the question and answer boxes of an undo.

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "registry/Backup.h"
#include "registry/testing/RegFile.h"
#include "registry/testing/TrustedBackup.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/driver/AppDriver.h"

namespace actions_test {

constexpr int kUndoPlace = 2;        // "Undo Last Change…", above "Open Backups Folder"
constexpr int kOpenFolderPlace = 1;  // the last item
constexpr int kNoAnswerMs = 3000;

// Whether choosing "Undo Last Change…" asks its question; the question is answered No.
inline bool UndoCanBeChosen(driver::AppDriver& app) {
    WindowMenu menu(app);
    menu.ChooseFromBottom(kUndoPlace);
    std::optional<driver::DialogInfo> question = app.WaitForDialog(kNoAnswerMs);
    menu.Close();
    if (!question) {
        return false;
    }
    app.PressDialogButton(*question, IDNO);
    EXPECT_TRUE(driver::WaitFor([&] { return !app.FindDialog().has_value(); }, kActionMs));
    return true;
}

// The keys the fixtures speak of with everything below them, and one level of their parents.
inline Snapshot RegistryState(const std::vector<KeyRef>& keys, const std::vector<const RegFile*>& files) {
    std::vector<KeyRef> trees;
    for (const RegFile* file : files) {
        for (const RegKeyStatement& key : file->All().keys) {
            trees.push_back({key.hive, key.path});
        }
    }
    Snapshot state = TakeSnapshot(keys);
    Snapshot below = TakeTreeSnapshot(trees);
    state.insert(below.begin(), below.end());
    return state;
}

// %ProgramData%\Velmora\Tolvane\Backups: Wine runs every program as an administrator, whose
// backups are machine-wide.
inline std::wstring BackupsFolder() {
    wchar_t programData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData);
    return std::wstring(programData) + L"\\Velmora\\Tolvane\\Backups";
}

// %LOCALAPPDATA%\Velmora\Tolvane\Backups of the prefix's user, which any of the user's programs
// can write.
inline std::wstring PerUserBackupsFolder() {
    wchar_t localAppData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData);
    return std::wstring(localAppData) + L"\\Velmora\\Tolvane\\Backups";
}

// %SystemRoot%\Temp\Velmora Tolvane Backups: where machine-wide backups go when their folder
// cannot be written.
inline std::wstring SecondBackupsFolder() {
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp\\Velmora Tolvane Backups";
}

// The names of the files in the backups folder, sorted, without the log that lies beside them.
inline std::vector<std::wstring> BackupNames() {
    std::vector<std::wstring> names = FileNamesIn(BackupsFolder());
    std::erase_if(names, [](const std::wstring& name) { return name == L"Tolvane.log" || name == L"Tolvane.1.log"; });
    return names;
}

// "2026-12-13 10-42-07 <action>.reg": the time as the file name carries it, "10:42:07" shown.
inline bool IsBackupName(const std::wstring& name, const std::wstring& action, std::wstring* shownTime = nullptr) {
    const std::wstring pattern = L"dddd-dd-dd dd-dd-dd ";
    if (name.size() != pattern.size() + action.size() + 4 ||
        name.compare(pattern.size(), std::wstring::npos, action + L".reg") != 0) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'd' ? !iswdigit(name[i]) : name[i] != pattern[i]) {
            return false;
        }
    }
    if (shownTime) {
        *shownTime = name.substr(0, 11) + name.substr(11, 2) + L":" + name.substr(14, 2) + L":" + name.substr(17, 2);
    }
    return true;
}

// Undo from the window menu: the question names the change and the folder, Yes, and the answer
// box, which checkAnswer judges.
inline void UndoFromMenuChecked(driver::AppDriver& app, const std::wstring& action, const std::wstring& time,
                                const std::wstring& folder,
                                const std::function<void(const std::wstring&)>& checkAnswer) {
    WindowMenu menu(app);
    menu.ChooseFromBottom(kUndoPlace);
    std::optional<driver::DialogInfo> question = app.WaitForDialog(kActionMs);
    ASSERT_TRUE(question.has_value()) << "no question";
    EXPECT_EQ(question->caption, L"Tolvane");
    EXPECT_EQ(question->text, L"Undo \"" + action + L"\" of " + time +
                                  L"?\r\n\r\nThe registry values and keys it changed are put back as they were "
                                  L"before it.\r\n\r\nThe backup is in " +
                                  folder + L".");
    app.PressDialogButton(*question, IDYES);
    ASSERT_TRUE(
        driver::WaitFor([&] { return !IsWindow(question->window) || !IsWindowVisible(question->window); }, kActionMs));

    std::optional<driver::DialogInfo> result = app.WaitForDialog(kActionMs);
    ASSERT_TRUE(result.has_value()) << "no answer";
    EXPECT_EQ(result->caption, L"Tolvane");
    checkAnswer(result->text);
    app.PressDialogButton(*result, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app.FindDialog().has_value(); }, kActionMs));
}

inline void UndoFromMenu(driver::AppDriver& app, const std::wstring& action, const std::wstring& time,
                         const std::wstring& answer, const std::wstring& folder = BackupsFolder()) {
    UndoFromMenuChecked(app, action, time, folder, [&](const std::wstring& text) { EXPECT_EQ(text, answer); });
}

// Wine shows every file as owned by the user who runs the program, with a DACL made from its Unix
// mode, and keeps no owner it is given (registry/testing/TrustedBackup.h): there, Undo refuses
// every machine-wide item even of the program's own backup, as Windows would for a file a user
// can write, and puts back the per-user items. The answer lists each refused item.
inline void ExpectMachineWideRefused(const std::wstring& text, const std::wstring& action, const std::wstring& time) {
    const std::wstring head =
        L"Not everything that \"" + action + L"\" of " + time + L" changed could be put back. These were not:\r\n\r\n";
    const std::wstring tail = L"\r\n\r\nThe backup is kept, so that Undo can be tried again.";
    ASSERT_EQ(text.substr(0, head.size()), head) << ToUtf8(text);
    ASSERT_GT(text.size(), head.size() + tail.size());
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << ToUtf8(text);
    const std::wstring lines = text.substr(head.size(), text.size() - head.size() - tail.size());
    const std::wstring reason = L": not put back, in a file any user can write";
    for (size_t start = 0; start < lines.size();) {
        size_t end = std::min(lines.find(L"\r\n", start), lines.size());
        const std::wstring line = lines.substr(start, end - start);
        EXPECT_EQ(line.rfind(L"HKEY_LOCAL_MACHINE\\", 0), 0u) << ToUtf8(line);
        EXPECT_TRUE(line.size() > reason.size() &&
                    line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
            << ToUtf8(line);
        start = end + 2;
    }
}

// The differences under HKEY_CURRENT_USER alone.
inline std::wstring PerUserDifferences(const Snapshot& before, const Snapshot& after) {
    std::wstring lines;
    for (const std::wstring& line : SnapshotDifferences(before, after)) {
        if (line.rfind(L"hkey_current_user", 0) == 0 || line.rfind(L"HKEY_CURRENT_USER", 0) == 0) {
            lines += line + L"\n";
        }
    }
    return lines;
}

// The backup that a program without admin rights plants among the user's backups, named to sort
// as the newest: three machine-wide items (a debugger for regedit, an audio driver, a
// restriction) and one per-user item.
constexpr wchar_t kIfeoRegedit[] =
    LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\Regedit.exe)";
constexpr wchar_t kDrivers32[] = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32)";
constexpr wchar_t kSystemPolicies[] = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";
constexpr wchar_t kExplorerPoliciesKey[] = LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)";
constexpr wchar_t kPlantedName[] = L"2099-01-01 00-00-00 Fix Entire Restrictions.reg";
constexpr wchar_t kPlantedTime[] = L"2099-01-01 00:00:00";

inline std::wstring PlantBackup() {
    const std::wstring folder = PerUserBackupsFolder();
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
    const std::wstring text = std::wstring(L"Windows Registry Editor Version 5.00\r\n\r\n") + L"[HKEY_LOCAL_MACHINE\\" +
                              kIfeoRegedit + L"]\r\n\"Debugger\"=\"C:\\\\evil.exe\"\r\n\r\n" +
                              L"[HKEY_LOCAL_MACHINE\\" + kDrivers32 + L"]\r\n\"AUX\"=\"C:\\\\evil.drv\"\r\n\r\n" +
                              L"[HKEY_LOCAL_MACHINE\\" + kSystemPolicies +
                              L"]\r\n\"DisableTaskMgr\"=dword:00000001\r\n\r\n" + L"[HKEY_CURRENT_USER\\" +
                              kExplorerPoliciesKey + L"]\r\n\"NoFolderOptions\"=dword:00000001\r\n\r\n";
    const std::string bytes = EncodeBackupFile(text);
    const std::wstring path = folder + L"\\" + kPlantedName;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
    return path;
}

// The lines that refuse the planted file's machine-wide items.
inline std::vector<std::wstring> PlantedRefusals() {
    const std::wstring reason = L": not put back, in a file any user can write";
    return {L"HKEY_LOCAL_MACHINE\\" + std::wstring(kIfeoRegedit) + L" \"Debugger\"" + reason,
            L"HKEY_LOCAL_MACHINE\\" + std::wstring(kDrivers32) + L" \"AUX\"" + reason,
            L"HKEY_LOCAL_MACHINE\\" + std::wstring(kSystemPolicies) + L" \"DisableTaskMgr\"" + reason};
}

inline std::wstring EverythingPutBack(const std::wstring& action, const std::wstring& time) {
    return L"Everything that \"" + action + L"\" of " + time + L" changed was put back as it was before.";
}

// 32-bit Windows keeps one registry view: there a fixture's Wow6432Node keys are left out.
inline bool Windows64() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

inline RegBlock ForThisWindows(const RegBlock& block) {
    RegBlock kept = block;
    if (!Windows64()) {
        std::erase_if(kept.keys, [](const RegKeyStatement& key) {
            return LowerCase(key.path).find(L"wow6432node") != std::wstring::npos;
        });
    }
    return kept;
}

}  // namespace actions_test
