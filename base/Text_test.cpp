// The text converters as tables: what goes into the report and onto the console.
#include "base/Text.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Both texts are string objects, so that a row can hold a NUL in the middle; the name only labels
// a failure.
struct Utf8Row {
    const char* name;
    std::wstring text;
    std::string utf8;
};

// Lone surrogates become U+FFFD (EF BF BD) as Vista and later convert them; Windows XP wrote
// them as ED A0 80, bytes no UTF-8 reader accepts.
const Utf8Row kUtf8Rows[] = {
    {"empty", L"", ""},
    {"ascii", L"HKEY_CURRENT_USER\\Software", "HKEY_CURRENT_USER\\Software"},
    {"two bytes", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
    {"three bytes", L"\u20ac\uffff", "\xe2\x82\xac\xef\xbf\xbf"},
    {"pair", L"a\xd83d\xde00z", "a\xf0\x9f\x98\x80z"},
    {"highest pair", L"\xdbff\xdfff", "\xf4\x8f\xbf\xbf"},
    {"lone high", L"a\xd800z", "a\xef\xbf\xbdz"},
    {"lone low", L"a\xdc00z", "a\xef\xbf\xbdz"},
    {"high at the end", L"a\xd83d", "a\xef\xbf\xbd"},
    {"low before high", L"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"two highs then a low", L"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {"nul inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
};

// Compares every row with fixed bytes, so the expected result is the same whichever Windows runs
// the test.
TEST(TextTest, ToUtf8ReplacesLoneSurrogatesOnEveryWindows) {
    for (const Utf8Row& row : kUtf8Rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToUtf8(row.text), row.utf8);
    }
}

// Where the text is well formed, the system's own converter agrees, and the way back is exact.
TEST(TextTest, WellFormedTextConvertsAsTheSystemDoesAndBack) {
    for (const Utf8Row& row : kUtf8Rows) {
        SCOPED_TRACE(row.name);
        // Rows with U+FFFD in their bytes had a lone surrogate, which the way back cannot restore.
        // Empty text is left out because the system call fails for a length of zero.
        if (row.utf8.find("\xef\xbf\xbd") != std::string::npos || row.text.empty()) {
            continue;
        }
        // Four bytes per UTF-16 unit are always enough: a single unit needs at most three, and a
        // pair needs four for its two units.
        std::string system(row.text.size() * 4, '\0');
        // Cuts the buffer to the bytes written. A failed call returns 0, and the comparison below
        // then fails.
        system.resize(
            static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, row.text.data(), static_cast<int>(row.text.size()),
                                                    system.data(), static_cast<int>(system.size()), nullptr, nullptr)));
        EXPECT_EQ(ToUtf8(row.text), system);
        EXPECT_EQ(FromUtf8(ToUtf8(row.text)), row.text);
    }
}

struct EscapeRow {
    const char* name;
    std::wstring text;
    std::wstring printed;
};

// The rows stand on both sides of each limit: 0x1f and the blank, the tilde and 0x7f, 0x9f and
// 0xa0. The C1 literal is split because \x takes every hex digit that follows, so 31 would
// otherwise become part of the number.
const EscapeRow kEscapeRows[] = {
    {"plain", L"HKEY_CURRENT_USER\\Software, value \"NoRun\"", L"HKEY_CURRENT_USER\\Software, value \"NoRun\""},
    {"tab stays", L"a\tb", L"a\tb"},
    {"escape sequence", L"\x1b[2J\x1b]0;title\x07", L"\\x1b[2J\\x1b]0;title\\x07"},
    {"line breaks", L"1\r\nNothing to change", L"1\\x0d\\x0aNothing to change"},
    {"nul and backspace", std::wstring(L"a\0\b", 3), L"a\\x00\\x08"},
    {"unit separator", L"\x1f", L"\\x1f"},
    {"space and tilde stay", L" ~", L" ~"},
    {"delete", L"\x7f", L"\\x7f"},
    {"C1 controls",
     L"\x80\x9b"
     L"31m\x9f",
     L"\\x80\\x9b31m\\x9f"},
    {"after C1", L"\xa0\u00e9", L"\xa0\u00e9"},
    {"bidi override", L"exe.\u202etxt", L"exe.\\u202etxt"},
    {"bidi isolates", L"\u2066a\u2069", L"\\u2066a\\u2069"},
    {"lone surrogate", L"a\xd800", L"a\\ud800"},
    {"pair stays", L"\xd83d\xde00", L"\xd83d\xde00"},
};

// Only the control character itself is replaced: in the escape sequence row the [2J stays as
// ordinary text, harmless to the console once the 0x1b before it is spelled out.
TEST(TextTest, ConsoleTextShowsControlCharactersAsEscapes) {
    for (const EscapeRow& row : kEscapeRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EscapeForConsole(row.text), row.printed);
    }
}

}  // namespace
