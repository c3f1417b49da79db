#pragma once

// Tolvane.exe with switches: the check and the actions without the window, for scripts.

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum ExitCode : int {
    kDone = 0,         // done, nothing failed; for /check: nothing would change
    kWouldChange = 1,  // /check found something to change
    kBadArguments = 2,
    kAnotherCopy = 3,  // another copy of the program is running
    kSomethingFailed = 4,
    kNoBackup = 5,  // a backup could not be written; nothing was changed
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

class Run;

// One switch. The table's order is the order of the usage text and the order the actions run
// in, whatever the order given; a new switch is one row, with its handler in Run.
struct Switch {
    enum class Kind {
        Action,    // does something; at least one is needed
        Modifier,  // changes how the actions run
        Help,
    };
    const wchar_t* name = L"";                 // lower case; given with "/" or "-", in any case
    std::vector<const wchar_t*> aliases = {};  // other names of the same switch
    Kind kind = Kind::Action;
    bool Options::*flag = nullptr;                          // what the switch sets
    std::optional<std::wstring> Options::*value = nullptr;  // or the argument it takes
    const wchar_t* argument = nullptr;                      // that argument's name in the usage text ("FILE")
    const wchar_t* usage = L"";                             // its description; "\n" goes on in a line of its own
    std::vector<const wchar_t*> goesWith = {};              // the actions it needs one of; empty: any
    bool (Run::*run)() = nullptr;                           // an action's step; false when something failed
    // The action's backup, written before the first step runs, in the order of backupOrder;
    // false when there is none and the action may not run without.
    bool (Run::*backUp)() = nullptr;
    int backupOrder = 0;
};
const std::vector<Switch>& Switches();

// The switches after the program's name, in any order and case, with "/" or "-"; nothing and
// the reason for anything else, or for no action at all.
std::optional<Options> ParseOptions(const std::vector<std::wstring>& arguments, std::wstring& error);

// The usage text, lines ending in CR LF.
std::wstring UsageText();

// Runs what the switches ask, printing to the console the program was started from (or to
// the output handle it was given); returns the exit code.
int RunCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace cli
