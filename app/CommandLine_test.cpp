// The switch parser and the usage text, without a window or a second process.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Version.h"
#include "base/Text.h"

namespace {

// The switches that are set, in the table's order, and the report's file: "check report=r.json".
std::wstring Shown(const cli::Options& options) {
    // Walks the switch table instead of the arguments, so the result doesn't depend on the order
    // they were given in: "-VACCINATE /Repair /repair" comes out as "repair vaccinate". That lets
    // one expected string stand for the whole Options.
    std::wstring text;
    for (const cli::Switch& row : cli::Switches()) {
        // flag and value are pointers to members, and a row leaves the one it doesn't use null;
        // applying a null one to options is undefined, so each is tested first.
        if (row.flag && options.*(row.flag)) {
            text += (text.empty() ? L"" : L" ") + std::wstring(row.name);
        }
        if (row.value && (options.*(row.value))) {
            // The optional decides whether the switch is shown, not the length of its text: a
            // value set to an empty string would still show, as "report=".
            text += (text.empty() ? L"" : L" ") + std::wstring(row.name) + L"=" + *(options.*(row.value));
        }
    }
    return text;
}

// One row of the table below. Exactly one of options and error is non-null, and a null options is
// what sends a row down the refusal branch.
struct ParseCase {
    std::vector<std::wstring> arguments;
    const wchar_t* options;  // the switches set; nullptr when the arguments are refused
    const wchar_t* error;    // the reason they are refused
};

TEST(SwitchParser, SetsWhatTheSwitchesSayOrGivesTheReason) {
    const wchar_t kNothingToDo[] =
        L"Nothing to do: give /check, /repair, /remove-hijacks, /clean-autorun, /vaccinate or /undo";
    // Some rules these rows fix: /report takes the next argument even when it looks like a switch,
    // so "/report /check /check" is a file named "/check" plus one action. An unknown switch is
    // quoted as typed, while "-REPORT" without a file is reported as "/report". /all-users needs
    // just one action it goes with: /remove-hijacks beside /clean-autorun is enough,
    // /clean-autorun alone is refused.
    const ParseCase cases[] = {
        {{L"/check"}, L"check", nullptr},
        // Any order and case, "/" or "-"; the same switch twice is once.
        {{L"-VACCINATE", L"/Repair", L"/repair"}, L"repair vaccinate", nullptr},
        {{L"/remove-hijacks", L"/clean-autorun", L"/undo"}, L"remove-hijacks clean-autorun undo", nullptr},
        {{L"/check", L"/report", L"C:\\out dir\\r.json", L"/quiet"},
         L"check report=C:\\out dir\\r.json quiet",
         nullptr},
        {{L"/report", L"/check", L"/check"}, L"check report=/check", nullptr},
        {{L"/repair", L"/no-backup"}, L"repair no-backup", nullptr},
        {{L"/all-users", L"/check"}, L"check all-users", nullptr},
        {{L"/undo", L"-ALL-USERS"}, L"undo all-users", nullptr},
        {{L"/?"}, L"?", nullptr},
        {{L"-Help"}, L"?", nullptr},
        // Help needs no action, and nothing else is checked with it.
        {{L"/all-users", L"/?"}, L"all-users ?", nullptr},
        {{L"/fix"}, nullptr, L"Unknown switch: /fix"},
        {{L"/check", L"/bogus", L"/quiet"}, nullptr, L"Unknown switch: /bogus"},
        {{L"/check", L"/report"}, nullptr, L"/report needs the name of a file"},
        {{L"/check", L"-REPORT", L""}, nullptr, L"/report needs the name of a file"},
        {{L"check"}, nullptr, L"Not a switch: check"},
        {{L"/"}, nullptr, L"Not a switch: /"},
        {{L"/check", L""}, nullptr, L"Not a switch: "},
        {{L"//check"}, nullptr, L"Unknown switch: //check"},
        {{L"/report", L"r.json"}, nullptr, kNothingToDo},
        {{L"/quiet", L"/no-backup"}, nullptr, kNothingToDo},
        {{}, nullptr, kNothingToDo},
        {{L"/all-users", L"/remove-hijacks", L"/clean-autorun"}, L"remove-hijacks clean-autorun all-users", nullptr},
        {{L"/all-users", L"/vaccinate"}, nullptr, L"/all-users goes with /check, /repair, /remove-hijacks or /undo"},
        {{L"/all-users", L"/clean-autorun"},
         nullptr,
         L"/all-users goes with /check, /repair, /remove-hijacks or /undo"},
    };
    for (const ParseCase& c : cases) {
        // The brackets make an empty argument visible in a failure message, as " []"; without them
        // "/check" followed by "" would look like "/check" alone.
        std::wstring shownArguments;
        for (const std::wstring& argument : c.arguments) {
            shownArguments += L" [" + argument + L"]";
        }
        SCOPED_TRACE(ToUtf8(shownArguments));
        std::wstring error;
        const std::optional<cli::Options> options = cli::ParseOptions(c.arguments, error);
        if (!c.options) {
            EXPECT_FALSE(options.has_value());
            EXPECT_EQ(error, c.error);
            // A refused row has no Options, so the dereference further down must not be reached.
            continue;
        }
        // ASSERT and not EXPECT, because the next line dereferences options; a failure here ends
        // the test and leaves the later rows unchecked.
        ASSERT_TRUE(options.has_value()) << ToUtf8(error);
        EXPECT_EQ(Shown(*options), c.options);
    }
}

// Works from the table itself, so a new row is covered without an edit here: its shape, its line
// in the usage text, its aliases, and a parse with the smallest set of arguments that should be
// accepted.
TEST(SwitchParser, EverySwitchOfTheTableIsUnderstoodAndInTheUsage) {
    const std::wstring usage = cli::UsageText();
    for (const cli::Switch& row : cli::Switches()) {
        SCOPED_TRACE(ToUtf8(row.name));
        // Comparing the two tests with != is an exclusive or: a row with both pointers or with
        // neither fails. The last branch of this loop relies on it, reading the flag whenever
        // there is no value.
        EXPECT_TRUE((row.flag != nullptr) != (row.value != nullptr)) << "a switch sets a flag or takes a value";
        EXPECT_EQ(row.run != nullptr, row.kind == cli::Switch::Kind::Action) << "an action runs, nothing else does";
        // The line break and two blanks before the slash skip the bracketed summary at the top of
        // the usage, and the blank after the name keeps a longer switch with the same beginning
        // from matching.
        EXPECT_NE(usage.find(L"\r\n  /" + std::wstring(row.name) + L" "), std::wstring::npos);
        std::vector<std::wstring> arguments = {L"/" + std::wstring(row.name)};
        if (row.value) {
            arguments.push_back(L"x");
        }
        // A switch that isn't an action is refused when given alone, so an action is added: the
        // first one the row goes with, or /check when it names none. An action gets /check too;
        // for /check itself that is a repeat, which counts once.
        arguments.push_back(row.kind == cli::Switch::Kind::Action || row.goesWith.empty()
                                ? L"/check"
                                : L"/" + std::wstring(row.goesWith.front()));
        // Each alias is parsed with no action beside it, so this holds for switches that can stand
        // alone, as help does. An alias for a switch such as /quiet would be refused here.
        for (const wchar_t* alias : row.aliases) {
            std::wstring error;
            const std::optional<cli::Options> options = cli::ParseOptions({L"/" + std::wstring(alias)}, error);
            ASSERT_TRUE(options.has_value()) << ToUtf8(error);
            EXPECT_EQ(Shown(*options), row.name);
        }
        std::wstring error;
        const std::optional<cli::Options> options = cli::ParseOptions(arguments, error);
        ASSERT_TRUE(options.has_value()) << ToUtf8(error);
        if (row.value) {
            EXPECT_EQ(*((*options).*(row.value)), L"x");
        } else {
            // Looks at this row's own flag and not at Shown, since the added action is set as
            // well.
            EXPECT_TRUE((*options).*(row.flag));
        }
    }
}

// The text scripts and their writers have read since the switches came; every line ends in CR LF.
TEST(SwitchParser, UsageTextIsTheKnownOne) {
    // Compared as a whole, so any change of wording or spacing must be made here too. The version
    // comes from the same macro as the program's, so a new number needs no edit.
    EXPECT_EQ(cli::UsageText(),
              L"Tolvane " TOLVANE_VERSION_TEXT
              L": undoes what malware leaves behind, without its window when given switches.\r\n"
              L"\r\n"
              L"Tolvane.exe [/check] [/repair] [/remove-hijacks] [/clean-autorun] [/vaccinate] [/undo]\r\n"
              L"            [/report FILE] [/quiet] [/no-backup] [/all-users]\r\n"
              L"\r\n"
              L"  /check          lists what the other switches would change; changes nothing\r\n"
              L"  /repair         Fix Entire Restrictions, after a backup of what it changes\r\n"
              L"  /remove-hijacks removes the programs started in place of others that /check lists, after a backup\r\n"
              L"  /clean-autorun  quarantines autorun.inf from the roots of the fixed and removable drives\r\n"
              L"  /vaccinate      Vaccinate For USB, after a backup\r\n"
              L"  /undo           puts back the newest backup not yet undone\r\n"
              L"  /report FILE    also writes the result as JSON (UTF-8) to FILE\r\n"
              L"  /quiet          prints nothing\r\n"
              L"  /no-backup      /repair, /remove-hijacks and /vaccinate change the registry also when no backup\r\n"
              L"                  can be written\r\n"
              L"  /all-users      /check, /repair, /remove-hijacks and /undo: the per-user settings of every user\r\n"
              L"                  profile of the PC instead of the running account's (for SYSTEM and\r\n"
              L"                  administrators' scripts)\r\n"
              L"  /?              this text\r\n"
              L"\r\n"
              L"The switches run in this order, whatever the order given.\r\n"
              L"Exit codes: 0 done, nothing failed (/check: nothing would change); 1 /check found something to\r\n"
              L"change; 2 bad switches; 3 another copy of Tolvane is running; 4 something could not be\r\n"
              L"changed (/check: could not be checked); 5 a backup could not be written, so nothing was\r\n"
              L"changed.\r\n");
}

// Binary mode keeps the bytes as written, CR LF included. A file that can't be opened gives an
// empty string, so the searches in it fail instead of the read.
std::string FileText(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Refused switches and help end before anything runs, so they can run here: their exit codes,
// and the report that says why, when its own path was understood.
TEST(SwitchParser, RefusedSwitchesExitWithTwoAndHelpWithZero) {
    wchar_t folder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring report = std::wstring(folder) + L"tolvane-switches.json";
    // A report left by an earlier run would fail the check that no file exists; when there is
    // none, the failed delete doesn't matter.
    DeleteFileW(report.c_str());
    struct Case {
        std::vector<std::wstring> arguments;
        int exitCode;
    };
    // RunCommandLine is the real entry point, so each row must be refused or ask for help: a valid
    // action without either would change this PC. "/help /repair" relies on help winning over the
    // action.
    const Case cases[] = {
        {{L"/fix", L"/quiet"}, cli::kBadArguments},
        {{L"check", L"/quiet"}, cli::kBadArguments},
        {{L"/quiet"}, cli::kBadArguments},
        {{L"/?", L"/quiet"}, cli::kDone},
        {{L"/help", L"/repair", L"/quiet"}, cli::kDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.arguments.front()));
        EXPECT_EQ(cli::RunCommandLine(c.arguments), c.exitCode);
    }
    // None of the rows names the report, so the file read below can only come from the next call.
    EXPECT_EQ(GetFileAttributesW(report.c_str()), INVALID_FILE_ATTRIBUTES);
    // The path comes after the refused /fix and must still be found, and /repair must not run
    // although it comes first.
    EXPECT_EQ(cli::RunCommandLine({L"/repair", L"/fix", L"/quiet", L"/report", report}), cli::kBadArguments);
    const std::string text = FileText(report);
    // The searches include the blank after the colon, so they also depend on how the JSON is laid
    // out.
    EXPECT_NE(text.find("\"error\": \"Unknown switch: /fix\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"exitCode\": 2"), std::string::npos) << text;
    DeleteFileW(report.c_str());
}

}  // namespace
