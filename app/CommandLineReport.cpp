/*
 * Turns the results of checks and actions into JSON and writes the finished report to a file. The
 * list builders share no state: each returns a new array in a fixed or given order, empty when
 * there is nothing to list, for the caller to place in its report. Writing comes last, because it
 * adds the exit code and may change it, so the caller has to go on with the code it gets back.
 */
#include "app/CommandLineReport.h"

#include <algorithm>

#include "app/CommandLine.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "registry/KeyVisit.h"
#include "registry/RegistryFile.h"

namespace cli {

Json FailuresJson(const std::vector<ActionFailure>& failures) {
    Json list = Json::Array();
    for (const ActionFailure& failure : failures) {
        list.Push(Json::Object().Add(L"item", failure.item).Add(L"reason", failure.reason));
    }
    return list;
}

Json ChangesJson(const std::vector<PendingChange>& changes) {
    Json list = Json::Array();
    for (const PendingChange& change : changes) {
        list.Push(Json::Object()
                      .Add(L"item", change.item)
                      .Add(L"kind", change.isKey ? L"key" : L"value")
                      .Add(L"current", change.current)
                      .Add(L"after", change.after));
    }
    return list;
}

// Only these three bits are looked at and others are dropped, so hidden plus system (2 + 4 = 6)
// gives "hidden", "system". INVALID_FILE_ATTRIBUTES has every bit set and would give all three
// words, so pass only attributes that were really read.
Json AttributesJson(DWORD attributes) {
    Json list = Json::Array();
    const std::pair<DWORD, const wchar_t*> named[] = {{FILE_ATTRIBUTE_HIDDEN, L"hidden"},
                                                      {FILE_ATTRIBUTE_SYSTEM, L"system"},
                                                      {FILE_ATTRIBUTE_READONLY, L"read-only"}};
    for (const auto& [bit, word] : named) {
        if (attributes & bit) {
            list.Push(word);
        }
    }
    return list;
}

// Null failures means nothing was tried, and the entries then carry no status. With a list, even
// an empty one, a hijack that is not in it is reported as removed, so pass one only after the
// removal has run over these hijacks.
Json HijacksJson(const std::vector<Hijack>& hijacks, const std::vector<ActionFailure>* failures) {
    Json list = Json::Array();
    for (const Hijack& hijack : hijacks) {
        Json values = Json::Array();
        for (const std::wstring& value : hijack.values) {
            values.Push(value);
        }
        Json entry = Json::Object()
                         .Add(L"kind", HijackKindName(hijack.kind))
                         .Add(L"item", hijack.Item())
                         .Add(L"key", KeyDisplayPath(hijack.hive, hijack.key))
                         .Add(L"values", std::move(values))
                         .Add(L"view", hijack.view32 ? L"32-bit" : L"64-bit")
                         .Add(L"image", hijack.image)
                         .Add(L"text", hijack.What())
                         .Add(L"command", hijack.command)
                         .Add(L"program", hijack.program)
                         .Add(L"programExists", hijack.programExists)
                         .Add(L"company", hijack.company)
                         .Add(L"description", hijack.description);
        if (!hijack.linkTo.empty()) {
            entry.Add(L"linkTo", hijack.linkTo);
        }
        if (failures) {
            // The item text is the only link between a hijack and its failure, so both must be
            // built the same way; hijacks with equal text share the first failure found.
            auto failure = std::find_if(failures->begin(), failures->end(),
                                        [&](const ActionFailure& failed) { return failed.item == hijack.Item(); });
            entry.Add(L"status", failure == failures->end() ? L"removed" : L"failed");
            if (failure != failures->end()) {
                entry.Add(L"reason", failure->reason);
            }
        }
        list.Push(std::move(entry));
    }
    return list;
}

// Writes the report, when one was asked for, with the exit code; returns the code, 4 instead of
// 0 or 1 when the report could not be written.
int WriteReport(const std::optional<std::wstring>& path, Json& report, int code, const Output& out) {
    // The code has to be in the report before it is dumped to text below, and it is added even
    // when no file was asked for.
    report.Add(L"exitCode", code);
    if (!path) {
        return code;
    }
    const std::string text = report.Dump();
    // CREATE_ALWAYS replaces an earlier report of the same name, and the share mode of 0 keeps
    // others from opening the file until the handle is closed.
    UniqueFileHandle file(
        CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // The order matters: nothing is written without a handle, and a write that stored fewer bytes
    // than the text has counts as failed too.
    if (!file || !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        out.Line(L"The report could not be written to " + *path + L": " + SysErrorMessage(GetLastError()));
        // A code that already tells of a failure is kept, as it says more: kNoBackup stays 5,
        // while kWouldChange turns from 1 into 4.
        return code == kDone || code == kWouldChange ? kSomethingFailed : code;
    }
    return code;
}

}  // namespace cli
