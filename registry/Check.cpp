/*
 * Predicts the registry state a list of visits would leave, without writing anything. Each
 * operation is played on an in-memory place that is filled from the registry the first time it is
 * met, and later operations on the same place change only its expected end. Once the visits have
 * run in order, the places whose start and end differ are turned into display text. Visits must
 * therefore share one collector, or a later visit would not see what an earlier one left.
 */
#include "registry/Check.h"

#include <cstring>
#include <map>
#include <optional>

#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/Registry.h"
#include "registry/RegistryFile.h"

namespace {

// Stores the number's four bytes as they lie in memory, so 1 becomes 01 00 00 00, the layout of
// REG_DWORD data.
RegistryValue DwordValue(int32_t number) {
    RegistryValue value{REG_DWORD, std::vector<BYTE>(sizeof number)};
    std::memcpy(value.data.data(), &number, sizeof number);
    return value;
}

RegistryValue StringValue(const wchar_t* text) {
    // The terminating NUL is counted, as REG_SZ data normally carries it: "ab" takes (2 + 1) * 2 =
    // 6 bytes.
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    RegistryValue value{REG_SZ, std::vector<BYTE>(bytes)};
    std::memcpy(value.data.data(), text, bytes);
    return value;
}

// A string with or without its terminating NUL is the same text to whoever reads it.
std::wstring TextOf(const RegistryValue& value) {
    // The division drops an odd last byte: 5 bytes of data give 2 characters.
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

// Two missing values are equal, and a missing one differs from any present one, even an empty
// string. Only a pair of REG_SZ values is compared as text; other pairs, such as REG_SZ against
// REG_EXPAND_SZ, go to the plain comparison.
bool SameValue(const std::optional<RegistryValue>& a, const std::optional<RegistryValue>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    if (a->type == REG_SZ && b->type == REG_SZ) {
        return TextOf(*a) == TextOf(*b);
    }
    return *a == *b;
}

// Regedit's form of the data, on one line.
std::wstring Shown(const std::optional<RegistryValue>& value) {
    if (!value) {
        return L"(no value)";
    }
    RegValueStatement statement;
    statement.type = value->type;
    statement.data = value->data;
    std::wstring text = FormatValueData(statement, 0);
    // Joins wrapped data by cutting each backslash, line break and following indent. The search
    // resumes at the cut, since the text after it has moved up to that position.
    for (size_t wrap = text.find(L"\\\r\n"); wrap != std::wstring::npos; wrap = text.find(L"\\\r\n", wrap)) {
        size_t end = wrap + 3;
        while (end < text.size() && text[end] == L' ') {
            ++end;
        }
        text.erase(wrap, end - wrap);
    }
    return text;
}

// One value or key as it is now and as the visits leave it.
struct Place {
    std::wstring item;
    bool isKey = false;
    // Kept apart from an empty now, which means the value or key is absent.
    bool unreadable = false;
    std::wstring unreadableReason;
    std::optional<RegistryValue> now;  // a key: present or not
    std::optional<std::wstring> link;  // a key that is a registry link: its target
    std::optional<RegistryValue> end;
};

// The places the visits touch, each with its state now and the state the visits leave.
class PlacesNowAndAfter {
  public:
    explicit PlacesNowAndAfter(const UserHive& user) : user_(user) {}

    void Run(const KeyVisit& visit) {
        const HKEY hive = RootKeyOf(visit.hive, user_);
        const std::wstring path = KeyPathOf(visit);
        const std::wstring keyName = KeyDisplayPath(visit, user_);

        Registry registry;
        registry.SetRootKey(hive);
        registry.SetAccess(KEY_READ);
        const bool exists = registry.KeyExists(L"\\" + path);
        // A key that is absent is not unreadable: both flags stay false and its places start out
        // empty.
        const bool readable = exists && registry.OpenKey(L"\\" + path, false);
        const std::wstring reason =
            exists && !readable ? SysErrorMessage(static_cast<unsigned long>(registry.LastError())) : std::wstring();

        for (const KeyOperation& operation : visit.operations) {
            if (!PassesUacGate(operation.skippedWhileUacOn)) {
                // Skipped before At is called, so an operation behind the gate does not even
                // create a place.
                continue;
            }
            if (operation.kind == OpKind::DeleteKey) {
                // The callback runs only when this key is first met; afterwards the state left by
                // earlier operations stands.
                Place& place = At(keyName + L"\\" + operation.name, true, [&](Place& fresh) {
                    if (exists && !readable) {
                        fresh.unreadable = true;
                        fresh.unreadableReason = reason;
                    } else if (readable && registry.SubKeyExists(operation.name, fresh.link)) {
                        // A link is deleted as a link, dangling or not: it counts as a key.
                        fresh.now = RegistryValue{};
                    }
                    fresh.end = fresh.now;
                });
                // If the key was absent to begin with, now and end are both empty and no change is
                // reported.
                place.end.reset();
                continue;
            }
            Place& place = At(keyName + L", value \"" + operation.name + L"\"", false, [&](Place& fresh) {
                if (exists && !readable) {
                    fresh.unreadable = true;
                    fresh.unreadableReason = reason;
                } else if (readable) {
                    fresh.now = registry.ReadValue(operation.name);
                }
                // Starting from the present state lets a write of the value already there compare
                // as equal.
                fresh.end = fresh.now;
            });
            switch (operation.kind) {
                case OpKind::WriteInteger:
                    place.end = DwordValue(operation.number);
                    break;
                case OpKind::WriteString:
                    place.end = StringValue(operation.text);
                    break;
                case OpKind::DeleteValue:
                    place.end.reset();
                    break;
                // Not reached, as key deletions have already continued the loop.
                case OpKind::DeleteKey:
                    break;
            }
        }
    }

    std::vector<PendingChange> Differences() const {
        std::vector<PendingChange> changes;
        for (const Place& place : places_) {
            // Comes before the comparison, because now is empty here for want of access and would
            // look equal to a deleted end.
            if (place.unreadable) {
                changes.push_back({place.item, L"(cannot be read: " + place.unreadableReason + L")",
                                   place.isKey ? L"(deleted)" : Shown(place.end), place.isKey});
            } else if (!SameValue(place.now, place.end)) {
                const std::wstring key = place.link ? L"(link to " + *place.link + L")" : L"(key)";
                changes.push_back({place.item, place.isKey ? key : Shown(place.now),
                                   place.isKey ? L"(deleted)" : Shown(place.end), place.isKey});
            }
        }
        return changes;
    }

  private:
    template <typename Read>
    Place& At(const std::wstring& item, bool isKey, Read read) {
        // Registry names ignore case, so two spellings share one place; the first spelling met is
        // the one shown.
        const std::wstring id = LowerCase(item);
        auto found = index_.find(id);
        if (found != index_.end()) {
            return places_[found->second];
        }
        Place place;
        place.item = item;
        place.isKey = isKey;
        read(place);
        // The size before the push is the index of the new place. Indexes stay valid as the vector
        // grows, while a returned reference holds only until the next new place.
        index_[id] = places_.size();
        places_.push_back(std::move(place));
        return places_.back();
    }

    const UserHive& user_;
    std::vector<Place> places_;
    std::map<std::wstring, size_t> index_;
};

}  // namespace

std::vector<PendingChange> CheckVisits(const std::vector<const KeyVisit*>& visits) {
    // The temporary hive lives until the inner call returns, which covers the collector's
    // reference to it.
    return CheckVisits(visits, UserHive{});
}

std::vector<PendingChange> CheckVisits(const std::vector<const KeyVisit*>& visits, const UserHive& user) {
    PlacesNowAndAfter places(user);
    for (const KeyVisit* visit : visits) {
        places.Run(*visit);
    }
    return places.Differences();
}
