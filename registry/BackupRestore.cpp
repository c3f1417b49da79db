/*
 * Puts the contents of an opened backup back, limited to what the given visits would change.
 * Places gathers the keys, values and deleted subtrees of the visits, and RestoreKey holds each
 * statement against it before changing the registry. Statements run in the file's order; one that
 * is refused or fails adds a line to the returned list and the others go on. Statements for
 * HKEY_USERS are matched to the open profile hives, unless a machine-wide refusal applies to the
 * file.
 */
#include "registry/Backup.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/Text.h"
#include "registry/BackupInternal.h"
#include "registry/Registry.h"

using namespace backup_internal;

namespace {

// The places the visits change: the values they write or delete, the keys on their paths,
// which they may have created, and the subtrees they delete.
class Places {
  public:
    // All names are stored in lower case, since the registry ignores case, and the lookups lower
    // theirs too. A visit writing value V in Software\A puts Software and Software\A, each behind
    // the hive's name, in onPaths_ and V under the latter in values_.
    explicit Places(const VisitList& visits, const UserHive& user = UserHive{}) {
        for (const KeyVisit* visit : visits) {
            const NamedRoot hive = RootOf(visit->hive, user);
            const std::wstring path = KeyPathOf(*visit);
            for (const std::wstring& part : PathAndAncestors(path)) {
                onPaths_.insert(LowerCase(FullName(hive, part)));
            }
            for (const KeyOperation& operation : visit->operations) {
                if (operation.kind == OpKind::DeleteKey) {
                    deletedTrees_.push_back(LowerCase(FullName(hive, path + L"\\" + operation.name)));
                } else {
                    values_[LowerCase(FullName(hive, path))].insert(LowerCase(operation.name));
                }
            }
        }
    }

    bool InDeletedTree(const std::wstring& fullName) const {
        std::wstring name = LowerCase(fullName);
        return std::any_of(deletedTrees_.begin(), deletedTrees_.end(), [&](const std::wstring& tree) {
            // The added backslash keeps the match on whole key names: a deleted tree ending in \a
            // covers \a\b but not \ab.
            return name == tree || name.compare(0, tree.size() + 1, tree + L"\\") == 0;
        });
    }
    bool OnPath(const std::wstring& fullName) const { return onPaths_.count(LowerCase(fullName)) > 0; }
    bool Writes(const std::wstring& fullName, const std::wstring& valueName) const {
        auto found = values_.find(LowerCase(fullName));
        return found != values_.end() && found->second.count(LowerCase(valueName)) > 0;
    }

    // Whether the key holds nothing but keys on the visits' paths and the values they write.
    bool HoldsOnlyTheirs(const NamedRoot& hive, const std::wstring& path) const {
        Registry registry;
        if (!OpenForReading(registry, hive.root, path)) {
            // A key that cannot be read counts as holding something else, so it is not removed.
            return false;
        }
        const std::wstring fullName = FullName(hive, path);
        for (const std::wstring& name : registry.ValueNames()) {
            if (!Writes(fullName, name)) {
                return false;
            }
        }
        for (const std::wstring& subKey : registry.SubKeyNames()) {
            std::wstring child = path + L"\\" + subKey;
            // A subkey in a deleted tree is accepted without a look inside; one that is merely on
            // a path must pass this same check all the way down.
            if (!InDeletedTree(FullName(hive, child)) &&
                (!OnPath(FullName(hive, child)) || !HoldsOnlyTheirs(hive, child))) {
                return false;
            }
        }
        return true;
    }

  private:
    std::set<std::wstring> onPaths_;
    std::vector<std::wstring> deletedTrees_;
    std::map<std::wstring, std::set<std::wstring>> values_;
};

std::wstring ValueLabel(const RegKeyStatement& key, const std::wstring& name) {
    return key.FullName() + L" " + (name.empty() ? std::wstring(L"@") : L"\"" + name + L"\"");
}

// A\B gives A; a path of one part gives an empty string, which RemoveKey takes to mean the hive's
// root.
std::wstring ParentOf(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Removes the key with everything below it; true when it is gone.
bool RemoveKey(HKEY hive, const std::wstring& path) {
    Registry registry;
    registry.SetRootKey(hive);
    if (!registry.KeyExists(path)) {
        return true;
    }
    std::wstring parent = ParentOf(path);
    std::wstring leaf = parent.empty() ? path : path.substr(parent.size() + 1);
    if (parent.empty() || registry.OpenKey(L"\\" + parent, false)) {
        registry.DeleteKey(parent.empty() ? L"\\" + leaf : leaf);
    }
    // Looks again instead of relying on the calls above, so a key that has gone by any means
    // counts as removed.
    return !registry.KeyExists(path);
}

// Puts the key back at root\path, which the key's full name names.
void RestoreKey(const RegKeyStatement& key, const NamedRoot& root, const std::wstring& path, const Places& places,
                const std::wstring& changer, const std::wstring& machineWideRefusal,
                std::vector<std::wstring>& failures) {
    // Nothing of a file that another user could write becomes a machine-wide change, or a change
    // of another user's settings.
    if ((key.hive == HKEY_LOCAL_MACHINE || key.hive == HKEY_USERS) && !machineWideRefusal.empty()) {
        const std::wstring reason = L": not put back, " + machineWideRefusal;
        // A statement without values gets one line for the key; otherwise each value gets its own
        // line below.
        if (key.absent || key.values.empty()) {
            failures.push_back(key.FullName() + reason);
        }
        for (const RegValueStatement& value : key.values) {
            failures.push_back(ValueLabel(key, value.name) + reason);
        }
        return;
    }
    const bool inDeletedTree = places.InDeletedTree(key.FullName());
    if (key.absent) {
        // Removal needs the key to be one the visits may have created or one inside a subtree they
        // delete.
        if (!inDeletedTree && !places.OnPath(key.FullName())) {
            failures.push_back(key.FullName() + L": not removed, " + changer + L" does not create this key");
            return;
        }
        Registry registry;
        registry.SetRootKey(root.root);
        if (!registry.KeyExists(path)) {
            return;
        }
        // The removal takes everything below the key with it, so contents from elsewhere keep the
        // key in place. Inside a deleted tree this check does not apply.
        if (!inDeletedTree && !places.HoldsOnlyTheirs(root, path)) {
            failures.push_back(key.FullName() + L": not removed, it holds more than Tolvane wrote there");
            return;
        }
        if (!RemoveKey(root.root, path)) {
            failures.push_back(key.FullName() + L": could not be removed");
        }
        return;
    }

    std::vector<const RegValueStatement*> values;
    for (const RegValueStatement& value : key.values) {
        // Values are judged one by one: a refused value is reported and the others are still set
        // back.
        if (inDeletedTree || places.Writes(key.FullName(), value.name)) {
            values.push_back(&value);
        } else {
            failures.push_back(ValueLabel(key, value.name) + L": not set back, " + changer +
                               L" does not change this value");
        }
    }
    // Comes before OpenKey, which is asked to create the key, so that no key outside the visits'
    // places is made. Refused values were already reported above; only a statement without values
    // needs a line here.
    if (!inDeletedTree && !places.OnPath(key.FullName())) {
        if (key.values.empty()) {
            failures.push_back(key.FullName() + L": not made, " + changer + L" does not change this key");
        }
        return;
    }
    Registry registry;
    registry.SetRootKey(root.root);
    if (!registry.OpenKey(L"\\" + path, true)) {
        failures.push_back(key.FullName() + L": could not be opened");
        return;
    }
    for (const RegValueStatement* value : values) {
        std::optional<RegistryValue> now = registry.ReadValue(value->name);
        if (value->absent) {
            if (now && !registry.DeleteValue(value->name)) {
                failures.push_back(ValueLabel(key, value->name) + L": could not be removed");
            }
            continue;
        }
        RegistryValue wanted{value->type, value->data};
        // A value that already has the wanted type and data is not written again. A missing one
        // compares unequal and is written.
        if (now == wanted) {
            continue;
        }
        try {
            registry.WriteValue(value->name, wanted);
        } catch (const RegistryError&) {
            failures.push_back(ValueLabel(key, value->name) + L": could not be set back");
        }
    }
}

}  // namespace

std::vector<std::wstring> OpenedBackup::Restore(const VisitList& places, const std::wstring& changer) const {
    // With no profiles given, a HKEY_USERS statement that gets past the machine-wide refusal is
    // reported as belonging to a hive that is not open.
    return Restore(places, {}, changer);
}

std::vector<std::wstring> OpenedBackup::Restore(const VisitList& places, const std::vector<HiveVisits>& profiles,
                                                const std::wstring& changer) const {
    const Places allowed(places);
    std::vector<Places> profilePlaces;
    for (const HiveVisits& profile : profiles) {
        // Kept in the same order as profiles, because one index is used for both below.
        profilePlaces.emplace_back(profile.visits, profile.user);
    }
    const std::wstring machineWideRefusal = MachineWideRefusal(facts_);
    std::vector<std::wstring> failures;
    for (const RegKeyStatement& key : document_.keys) {
        if (key.hive != HKEY_USERS || !machineWideRefusal.empty()) {
            // Another user's item from a file that is not trusted is refused there, unopened.
            RestoreKey(key, {key.hive, HiveName(key.hive)}, key.path, allowed, changer, machineWideRefusal, failures);
            continue;
        }
        // "HKEY_USERS\<SID>\..." goes to that profile's hive, wherever it is loaded now.
        const size_t slash = key.path.find(L'\\');
        // For the path S-1-5-21-1\Software\A the hive name is HKEY_USERS\S-1-5-21-1, and
        // Software\A is what remains to restore inside it.
        const std::wstring hiveName = L"HKEY_USERS\\" + key.path.substr(0, slash);
        size_t index = 0;
        while (index < profiles.size() && _wcsicmp(profiles[index].user.name.c_str(), hiveName.c_str()) != 0) {
            ++index;
        }
        // A path without a backslash names the hive itself and is refused even when that profile
        // is open, so a profile's root is never restored or removed as a key.
        if (index == profiles.size() || slash == std::wstring::npos) {
            failures.push_back(key.FullName() + L": not put back, the hive of " + hiveName + L" is not open");
            continue;
        }
        RestoreKey(key, {profiles[index].user.root, hiveName}, key.path.substr(slash + 1), profilePlaces[index],
                   changer, machineWideRefusal, failures);
    }
    return failures;
}

std::vector<std::wstring> RestoreBackup(const std::wstring& path, const VisitList& places,
                                        const std::wstring& changer) {
    return OpenedBackup(path).Restore(places, changer);
}
