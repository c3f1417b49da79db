/*
 * Applies key visits to the registry and collects the failures that do not throw. RunVisit selects
 * the hive, calls the hook, asks CheckVisits whether anything differs, and only then opens the key
 * and hands the operations that pass PassesUacGate to RunOperation. The options, the hook and the
 * failure list live in function-local statics shared by all visits, so the options must be set
 * before the first visit and TakeFixFailures called after the last.
 */
#include "registry/KeyVisit.h"

#include <algorithm>
#include <utility>

#include "base/SystemError.h"
#include "registry/Check.h"
#include "registry/Registry.h"

namespace {

RepairOptions& Options() {
    static RepairOptions options;
    return options;
}

FixVisitHook& VisitHook() {
    static FixVisitHook hook;
    return hook;
}

std::vector<ActionFailure>& Failures() {
    static std::vector<ActionFailure> failures;
    return failures;
}

// Keeps the system's message for the error, not its number. The linear search drops an entry equal
// to one already held and leaves the others in the order they were met.
void NoteFailure(std::wstring item, LONG error) {
    ActionFailure failure{std::move(item), SysErrorMessage(static_cast<unsigned long>(error))};
    std::vector<ActionFailure>& failures = Failures();
    if (std::find(failures.begin(), failures.end(), failure) == failures.end()) {
        failures.push_back(std::move(failure));
    }
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

void RunOperation(Registry& registry, const KeyOperation& operation, const std::wstring& keyName) {
    switch (operation.kind) {
        case OpKind::WriteInteger:
            registry.WriteInteger(operation.name, operation.number);
            break;
        case OpKind::WriteString:
            registry.WriteString(operation.name, operation.text);
            break;
        case OpKind::DeleteValue:
            // ERROR_FILE_NOT_FOUND means the value is already gone, which is the state wanted, so
            // only other errors are noted. The visit then goes on with its next operation.
            if (!registry.DeleteValue(operation.name) && registry.LastError() != ERROR_FILE_NOT_FOUND) {
                NoteFailure(keyName + L", value \"" + operation.name + L"\"", registry.LastError());
            }
            break;
        case OpKind::DeleteKey:
            if (!registry.DeleteKey(operation.name) && registry.LastError() != ERROR_FILE_NOT_FOUND) {
                NoteFailure(keyName + L"\\" + operation.name, registry.LastError());
            }
            break;
    }
}

}  // namespace

void SetRepairOptions(const RepairOptions& options) {
    Options() = options;
}

const RepairOptions& CurrentRepairOptions() {
    return Options();
}

bool PassesUacGate(bool skippedWhileUacOn) {
    // False only when both are true: a marked item with UAC on. Unmarked items run whatever the
    // option says.
    return !(skippedWhileUacOn && Options().uacOn);
}

std::wstring KeyPathOf(const KeyVisit& visit) {
    return WithoutTrailingBackslash(visit.key);
}

std::wstring KeyDisplayPath(const std::wstring& hiveName, const std::wstring& path) {
    return hiveName + L"\\" + WithoutTrailingBackslash(path);
}

std::wstring KeyDisplayPath(Hive hive, const std::wstring& path, const UserHive& user) {
    return KeyDisplayPath(HiveNameOf(hive, user), path);
}

std::wstring KeyDisplayPath(const KeyVisit& visit, const UserHive& user) {
    return KeyDisplayPath(visit.hive, visit.key, user);
}

void SetFixVisitHook(FixVisitHook hook) {
    VisitHook() = std::move(hook);
}

std::vector<ActionFailure> TakeFixFailures() {
    // Moves the list out and leaves an empty one, so an entry is handed over once and can be noted
    // again by a later visit.
    return std::exchange(Failures(), {});
}

void RunVisit(const KeyVisit& visit) {
    RunVisit(visit, UserHive{});
}

// One registry object per visit; its destructor closes the key also when a write throws.
void RunVisit(const KeyVisit& visit, const UserHive& user) {
    Registry registry;
    registry.SetRootKey(RootKeyOf(visit.hive, user));
    // An empty hook tests false and is skipped. The hook gets the same object that opens the key
    // below, so access it sets there carries over, and it is called even for a visit that then
    // changes nothing.
    if (const FixVisitHook& hook = VisitHook()) {
        hook(registry, visit.key);
    }
    // Read first, as the check reads: a key that already holds what the visit leaves is neither
    // opened for writing nor created, so a key the user may only read is no failure then.
    if (CheckVisits({&visit}, user).empty()) {
        return;
    }
    const std::wstring keyName = KeyDisplayPath(visit, user);
    if (!registry.OpenKey(visit.key, true)) {
        // Something here differs from what the visit leaves, and stays so.
        NoteFailure(keyName, registry.LastError());
        return;
    }
    for (const KeyOperation& operation : visit.operations) {
        // The flag is read again before every gated operation.
        if (PassesUacGate(operation.skippedWhileUacOn)) {
            RunOperation(registry, operation, keyName);
        }
    }
    registry.CloseKey();
}
