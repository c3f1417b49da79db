#pragma once

// Tolvane.exe with switches: the check and the actions without the window, for scripts.

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum ExitCode : int {
    kDone = 0,          // done, nothing failed; for /check: nothing would change
    kWouldChange = 1,   // /check found something to change
    kBadArguments = 2,
    kAnotherCopy = 3,   // another copy of the program is running
    kSomethingFailed = 4,
    kNoBackup = 5,      // a backup could not be written; nothing was changed
};

struct Options {
    bool check = false;
    bool repair = false;
    bool removeHijacks = false;
    bool cleanAutorun = false;
    bool vaccinate = false;
    bool undo = false;
    bool quiet = false;
    bool noBackup = false;  // change the registry also when no backup can be written
    bool allUsers = false;  // the per-user half for every user profile of the PC, not the running account
    bool help = false;
    std::optional<std::wstring> report;
};

// The switches after the program's name, in any order and case, with "/" or "-"; nothing and
// the reason for anything else, or for no action at all.
std::optional<Options> ParseOptions(const std::vector<std::wstring>& arguments, std::wstring& error);

// The usage text, lines ending in CR LF.
std::wstring UsageText();

// Runs what the switches ask, printing to the console the program was started from (or to
// the output handle it was given); returns the exit code.
int RunCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace cli
