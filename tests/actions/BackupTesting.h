#pragma once

// What the tests of backups and undo share: the title bar's window menu opened and used as a
// user does (a click on its icon, the arrow keys and Enter), the backups folder of the prefix's
// user, and the question and answer boxes of an undo.

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry/testing/RegFile.h"
#include "tests/actions/ActionsTesting.h"
#include "tests/driver/AppDriver.h"

namespace actions_test {

// The popup of the window menu, opened by a click on the title bar's icon. Wine keeps a menu's
// items inside the process that made it, so they are chosen with the keyboard, as a user can:
// the arrow keys move onto grayed items too, and Enter on one chooses nothing.
class WindowMenu {
  public:
    explicit WindowMenu(const driver::AppDriver& app) {
        HWND bar = nullptr;
        for (const driver::ControlInfo& control : app.Controls()) {
            if (control.className == L"TolvaneTitleBar") {
                bar = control.window;
            }
        }
        if (!bar) {
            ADD_FAILURE() << "no title bar";
            return;
        }
        // The press alone opens the menu; a release posted after it would reach the menu itself.
        PostMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 16));
        driver::WaitFor([&] { return (popup_ = app.TopLevelOfClass(L"#32768", true)) != nullptr; }, kActionMs);
        EXPECT_NE(popup_, nullptr) << "the window menu did not open";
    }

    bool IsOpen() const { return popup_ && IsWindow(popup_) && IsWindowVisible(popup_); }

    // Moves onto the item so many places above the bottom (1: the last) and presses Enter.
    void ChooseFromBottom(int place) {
        for (int i = 0; i < place; ++i) {
            PostMessageW(popup_, WM_KEYDOWN, VK_UP, 0);
        }
        PostMessageW(popup_, WM_KEYDOWN, VK_RETURN, 0);
    }

    void Close() {
        if (IsOpen()) {
            PostMessageW(popup_, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        EXPECT_TRUE(driver::WaitFor([&] { return !IsOpen(); }, kActionMs)) << "the menu stayed open";
    }

  private:
    HWND popup_ = nullptr;
};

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

// %LOCALAPPDATA%\Velmora\Tolvane\Backups of the prefix's user.
inline std::wstring BackupsFolder() {
    wchar_t localAppData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData);
    return std::wstring(localAppData) + L"\\Velmora\\Tolvane\\Backups";
}

// The names of the files in the backups folder, sorted.
inline std::vector<std::wstring> BackupNames() {
    return FileNamesIn(BackupsFolder());
}

// "2026-12-13 10-42-07 <action>.reg": the time as the file name carries it, "10:42:07" shown.
inline bool IsBackupName(const std::wstring& name, const std::wstring& action, std::wstring* shownTime = nullptr) {
    const std::wstring pattern = L"dddd-dd-dd dd-dd-dd ";
    if (name.size() != pattern.size() + action.size() + 4 || name.compare(pattern.size(), std::wstring::npos,
                                                                           action + L".reg") != 0) {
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

// Undo from the window menu: the question names the change, Yes, and the answer box.
inline void UndoFromMenu(driver::AppDriver& app, const std::wstring& action, const std::wstring& time,
                         const std::wstring& answer) {
    WindowMenu menu(app);
    menu.ChooseFromBottom(kUndoPlace);
    std::optional<driver::DialogInfo> question = app.WaitForDialog(kActionMs);
    ASSERT_TRUE(question.has_value()) << "no question";
    EXPECT_EQ(question->caption, L"Tolvane");
    EXPECT_EQ(question->text, L"Undo \"" + action + L"\" of " + time +
                                  L"?\r\n\r\nThe registry values and keys it changed are put back as they were "
                                  L"before it.");
    app.PressDialogButton(*question, IDYES);
    ASSERT_TRUE(driver::WaitFor([&] { return !IsWindow(question->window) || !IsWindowVisible(question->window); },
                                kActionMs));

    std::optional<driver::DialogInfo> result = app.WaitForDialog(kActionMs);
    ASSERT_TRUE(result.has_value()) << "no answer";
    EXPECT_EQ(result->caption, L"Tolvane");
    EXPECT_EQ(result->text, answer);
    app.PressDialogButton(*result, IDOK);
    ASSERT_TRUE(driver::WaitFor([&] { return !app.FindDialog().has_value(); }, kActionMs));
}

inline std::wstring EverythingPutBack(const std::wstring& action, const std::wstring& time) {
    return L"Everything that \"" + action + L"\" of " + time + L" changed was put back as it was before.";
}

}  // namespace actions_test
