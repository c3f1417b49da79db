// The report's JSON writer as text: every kind of value, the escapes a string needs, the layout,
// and that a strict reader gets back what was written.
#include "base/Json.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/Text.h"
#include "tests/fixtures/JsonReader.h"

namespace {

using tolvane_test::JsonReader;
using tolvane_test::JsonValue;

// Covers both ends of the int range a number is stored in, and the containers without items, which
// stay on one line.
TEST(JsonTest, EachKindOfValueIsWrittenAsJsonHasIt) {
    const struct {
        const char* what;
        Json value;
        const char* text;  // without the final line feed
    } cases[] = {
        {"null", Json(), "null"},
        {"true", Json(true), "true"},
        {"false", Json(false), "false"},
        {"zero", Json(0), "0"},
        {"negative", Json(-42), "-42"},
        {"largest", Json(INT_MAX), "2147483647"},
        {"smallest", Json(INT_MIN), "-2147483648"},
        {"text", Json(L"Done Successfully"), "\"Done Successfully\""},
        {"text from a string", Json(std::wstring(L"x")), "\"x\""},
        {"empty text", Json(L""), "\"\""},
        {"empty object", Json::Object(), "{}"},
        {"empty array", Json::Array(), "[]"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // Dump ends the top value with a line feed, which the table leaves out.
        EXPECT_EQ(row.value.Dump(), std::string(row.text) + "\n");
    }
}

// A wchar_t text is a string, never the Boolean a pointer would turn into.
TEST(JsonTest, TextIsNeverTakenForABoolean) {
    const wchar_t* text = L"true";
    // The text is chosen so that the wrong constructor would show: a non-null pointer taken as
    // bool would print true as well, but without the quotes.
    EXPECT_EQ(Json(text).Dump(), "\"true\"\n");
}

// Line feed, carriage return and tab have short escapes; the remaining control characters,
// backspace and form feed among them, take the four-digit form.
TEST(JsonTest, StringsEscapeWhatJsonRequiresAndKeepTheRestAsUtf8) {
    const struct {
        const char* what;
        // A std::wstring with an explicit length can carry the NUL row, where a plain pointer
        // would end the text at the zero.
        std::wstring text;
        std::string written;  // between the quotes
    } cases[] = {
        {"plain", L"abc", "abc"},
        {"quote", L"say \"hi\"", "say \\\"hi\\\""},
        {"backslash", L"C:\\Windows\\", "C:\\\\Windows\\\\"},
        {"slash stays", L"a/b", "a/b"},
        {"line feed", L"a\nb", "a\\nb"},
        {"carriage return", L"a\r\nb", "a\\r\\nb"},
        {"tab", L"a\tb", "a\\tb"},
        {"NUL", std::wstring(L"a\0b", 3), "a\\u0000b"},
        {"other control characters", L"\x01\x08\x0c\x1b\x1f", "\\u0001\\u0008\\u000c\\u001b\\u001f"},
        {"DEL is no control character to JSON", L"\x7f", "\x7f"},
        {"two-byte UTF-8", L"\u00e9", "\xc3\xa9"},
        {"three-byte UTF-8", L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"a surrogate pair", L"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {"the line separator stays", L"\u2028", "\xe2\x80\xa8"},
    };
    // Each row goes through WriteString twice, once as a value and once as a member's name.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Json(row.text).Dump(), "\"" + row.written + "\"\n");
        // Names are written the same way.
        EXPECT_EQ(Json::Object().Add(row.text, 1).Dump(), "{\n  \"" + row.written + "\": 1\n}\n");
    }
}

TEST(JsonTest, ObjectsAndArraysAreIndentedByTwoBlanksAndKeepTheirOrder) {
    Json inner = Json::Object();
    // Add returns the object itself, so calls can be chained. The name b comes before a to show
    // that the order of adding counts, not the alphabet.
    inner.Add(L"b", 2).Add(L"a", Json::Array());
    Json list = Json::Array();
    // Push takes its argument by value, so moving inner hands its contents over; inner is not used
    // after this.
    list.Push(Json(L"x")).Push(Json()).Push(std::move(inner)).Push(Json::Object());
    Json top = Json::Object();
    // The name z is added twice on purpose: both members must appear, each in its own place.
    top.Add(L"z", true).Add(L"list", std::move(list)).Add(L"z", false);
    // The object inside the list is written at depth 2, so its members have six blanks and its
    // closing brace four.
    EXPECT_EQ(top.Dump(),
              "{\n"
              "  \"z\": true,\n"
              "  \"list\": [\n"
              "    \"x\",\n"
              "    null,\n"
              "    {\n"
              "      \"b\": 2,\n"
              "      \"a\": []\n"
              "    },\n"
              "    {}\n"
              "  ],\n"
              "  \"z\": false\n"
              "}\n");
}

// What a script's strict parser reads is what was put in, every character of the texts included.
TEST(JsonTest, AStrictReaderGetsBackEveryTextAndNumber) {
    std::wstring every;
    // Starts at 1 because NUL has its own text below. The range holds the control characters, the
    // quote, the backslash, DEL and characters of two UTF-8 bytes.
    for (wchar_t c = 1; c < 0x100; ++c) {
        every += c;
    }
    // Adds characters of three and four UTF-8 bytes and U+FFFD itself. A lone surrogate would come
    // back as U+FFFD and could not compare equal.
    every += L"\u20ac\U0001F600\uFFFD";
    // The length of 2 keeps the leading NUL and the x after it; without it the text would be
    // empty.
    const std::wstring texts[] = {L"", L"plain", every, std::wstring(L"\0x", 2)};
    Json array = Json::Array();
    for (const std::wstring& text : texts) {
        // Using the text as name and value checks that the reader gets both back.
        array.Push(Json::Object().Add(text, text).Add(L"n", -7));
    }
    const JsonValue read = JsonReader::Parse(array.Dump());
    ASSERT_EQ(read.kind, JsonValue::Kind::Array);
    // The counts are asserted, not just expected, because the code after them indexes by position
    // and would read past the end of a shorter result.
    ASSERT_EQ(read.items.size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const JsonValue& item = read.items[i];
        ASSERT_EQ(item.members.size(), 2u);
        // Members are compared by position, so this also relies on the reader keeping their order.
        EXPECT_EQ(item.members[0].first, texts[i]);
        EXPECT_EQ(item.members[0].second.text, texts[i]);
        EXPECT_EQ(item.members[1].second.number, -7);
    }
}

}  // namespace
