#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/ActionFailure.h"
#include "registry/KeyVisit.h"
#include "registry/Registry.h"

// The restriction fixes. Each one runs a fixed list of key visits. A visit first reads its key
// with read access (CheckVisits); only when something there differs from what it leaves does it
// open the key for writing, creating what is missing, and run its operations. A key that then
// cannot be opened skips its visit, a failed write throws RegistryError and ends the routine
// there. Such keys and deletions that fail for another reason than "not found" are noted for
// TakeFixFailures.
void FixSystemServices();  // nothing while UacOn
void FixDrivers32();       // nothing while UacOn
void FixFolderOption();
void FixNoDrives();
void FixHiddenRunSearch();
void FixTaskMgr();
void FixShutDown();
void FixLogOff();
void FixLegalNotice();
void FixExecutionOptions();  // while UacOn only the four antivirus keys are deleted
void FixContextManage();
void FixTaskbarStartMenu();
void FixMyComputerProperties();
void FixControlPanel();
void FixChangePass();
void FixContextMenu();
void FixDisplaySetting();
void FixCommandPrompt();
void FixShowHiddenFiles();
void FixNetAccess();
void FixIERestriction();
void FixWinKeys();

// A routine of the catalogue and the table of visits it runs.
struct FixRoutine {
    const wchar_t* name;  // L"FixFolderOption"
    void (*run)();
    bool skippedWhileUacOn;  // the whole routine does nothing while UacOn
    const std::vector<KeyVisit>* visits;
    // What the user notices while the routine has something to change, in the user's words
    // ("Task Manager is disabled"); says so where it resets a setting a user may have chosen.
    const wchar_t* description = L"";
};

// The twenty-two routines in the order of the catalogue.
const std::vector<FixRoutine>& FixRoutines();
// The routine that a fix function runs; throws std::logic_error for any other function.
const FixRoutine& RoutineOf(void (*run)());

// Called with each visit's registry object after its hive is selected and before its key is
// opened. Lets tests watch the visits or open a key read-only; empty in the program.
using FixVisitHook = std::function<void(Registry& registry, const std::wstring& keyPath)>;
void SetFixVisitHook(FixVisitHook hook);

// The keys and values the fixes run since the last call could not change, each once, in the order
// met; empties the list. A visit that finds nothing to change, a deletion that finds nothing and
// what the UAC gate skips are no failures, whatever the key's rights.
std::vector<ActionFailure> TakeFixFailures();
