// The switches' parser and the usage text, both from the table of switches.
#include "app/CommandLine.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/CommandLineReport.h"
#include "base/Text.h"

namespace cli {

namespace {

// The comparison is exact and the table's names are lower case, so the caller must lower the name
// first. The result points into the table itself, or is null when no row has that name or alias.
const Switch* FindSwitch(const std::wstring& name) {
    for (const Switch& row : Switches()) {
        if (name == row.name || std::find(row.aliases.begin(), row.aliases.end(), name) != row.aliases.end()) {
            return &row;
        }
    }
    return nullptr;
}

// False also for a name without a row and for a switch that takes an argument, so a goesWith list
// can only be met by switches that set a flag.
bool Given(const Options& options, const wchar_t* name) {
    const Switch* row = FindSwitch(name);
    return row && row->flag && options.*(row->flag);
}

// "/a, /b or /c".
std::wstring NamesOr(const std::vector<const wchar_t*>& names) {
    std::wstring text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The test for the first name comes before the test for the last, so a single name, which
        // is both, gets no " or " in front.
        text += (i == 0 ? L"" : i + 1 == names.size() ? L" or " : L", ") + std::wstring(L"/") + names[i];
    }
    return text;
}

std::wstring Padded(std::wstring text, size_t width) {
    // At least one space always follows the text: "/check" is filled up to 16 characters, while a
    // text of 16 becomes 17 and pushes its description one column right.
    text.resize(std::max(width, text.size() + 1), L' ');
    return text;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::wstring>& arguments, std::wstring& error) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-')) {
            error = L"Not a switch: " + argument;
            return std::nullopt;
        }
        const Switch* row = FindSwitch(LowerCase(argument.substr(1)));
        if (!row) {
            error = L"Unknown switch: " + argument;
            return std::nullopt;
        }
        // A row needs either a value or a flag, because a row without a value has its flag written
        // through unchecked.
        if (row->value) {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = L"/" + std::wstring(row->name) + L" needs the name of a file";
                return std::nullopt;
            }
            // Moving i on keeps the file name from being read as a switch in the next round. The
            // name is taken as it is, even with a leading slash, and a repeated switch keeps the
            // last one.
            options.*(row->value) = arguments[++i];
        } else {
            options.*(row->flag) = true;
        }
    }
    // Help needs no action, so it leaves before the checks below; a bad argument anywhere on the
    // line has already been refused by then.
    if (options.help) {
        return options;
    }
    std::vector<const wchar_t*> actions;
    bool anyAction = false;
    for (const Switch& row : Switches()) {
        if (row.kind == Switch::Kind::Action) {
            actions.push_back(row.name);
            anyAction |= options.*(row.flag);
        }
    }
    if (!anyAction) {
        error = L"Nothing to do: give " + NamesOr(actions);
        return std::nullopt;
    }
    // This waits until all arguments are read, so a modifier may stand before its action. One
    // action of the list is enough, and the error names the first unmet row in table order, not in
    // the order typed.
    for (const Switch& row : Switches()) {
        const bool given = row.flag ? options.*(row.flag) : (options.*(row.value)).has_value();
        if (given && !row.goesWith.empty() &&
            std::none_of(row.goesWith.begin(), row.goesWith.end(),
                         [&options](const wchar_t* name) { return Given(options, name); })) {
            error = L"/" + std::wstring(row.name) + L" goes with " + NamesOr(row.goesWith);
            return std::nullopt;
        }
    }
    return options;
}

std::wstring UsageText() {
    // The actions in brackets on the first line, what changes them on the second.
    std::wstring actions, modifiers, lines;
    for (const Switch& row : Switches()) {
        const std::wstring shown =
            L"/" + std::wstring(row.name) + (row.argument ? L" " + std::wstring(row.argument) : L"");
        if (row.kind != Switch::Kind::Help) {
            std::wstring& synopsis = row.kind == Switch::Kind::Action ? actions : modifiers;
            synopsis += (synopsis.empty() ? L"[" : L" [") + shown + L"]";
        }
        const std::wstring_view usage = row.usage;
        size_t start = 0;
        // Each round writes one line that ends in "\n", and the statement after the loop writes
        // the rest. For "a\nb" the loop writes "a" beside the switch and sets start to 2, then "b"
        // follows under 18 spaces, which are the indent of 2 plus the padded 16.
        for (size_t end; (end = usage.find(L'\n', start)) != std::wstring_view::npos; start = end + 1) {
            lines += (start == 0 ? L"  " + Padded(shown, 16) : std::wstring(18, L' ')) +
                     std::wstring(usage.substr(start, end - start)) + L"\r\n";
        }
        lines += (start == 0 ? L"  " + Padded(shown, 16) : std::wstring(18, L' ')) + std::wstring(usage.substr(start)) +
                 L"\r\n";
    }
    // The 12 spaces before the modifiers match the length of "Tolvane.exe ", so both lists start
    // in the same column. The exit codes are spelled out by hand and must be kept in step with
    // ExitCode.
    return L"Tolvane " + std::wstring(kVersion) +
           L": undoes what malware leaves behind, without its window when given switches.\r\n"
           L"\r\n"
           L"Tolvane.exe " +
           actions + L"\r\n" + L"            " + modifiers +
           L"\r\n"
           L"\r\n" +
           lines +
           L"\r\n"
           L"The switches run in this order, whatever the order given.\r\n"
           L"Exit codes: 0 done, nothing failed (/check: nothing would change); 1 /check found something to\r\n"
           L"change; 2 bad switches; 3 another copy of Tolvane is running; 4 something could not be\r\n"
           L"changed (/check: could not be checked); 5 a backup could not be written, so nothing was\r\n"
           L"changed.\r\n";
}

}  // namespace cli
