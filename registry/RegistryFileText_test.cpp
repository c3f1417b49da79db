// The registry file format as text, without the registry: quoting, every data form regedit
// writes and reads, comments, the layout of a whole file, and damaged files named by their line.
#include "registry/RegistryFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/Text.h"
#include "registry/testing/RegFile.h"

namespace {

// Checks the registry file format purely in memory. Values and keys are formatted to text,
// compared with literal expectations and then parsed again, so a mistake shared by writer and
// reader still shows against the literals. Most tests walk a table of cases and name the current
// row in a trace, and two small helpers wrap one value line in a minimal file or turn a parse
// error into its message. Parse errors are compared by their beginning, which carries the line
// number. The tests share nothing but a constant header and can run in any order.
const std::wstring kHeader = L"Windows Registry Editor Version 5.00\r\n";

// The one value of a file with one key and that value line.
RegValueStatement ParseValueLine(const std::wstring& line) {
    RegDocument document = ParseRegistryText(kHeader + L"[HKEY_CURRENT_USER\\A]\r\n" + line + L"\r\n");
    EXPECT_EQ(document.keys.size(), 1u);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value.
    // The at() calls below therefore throw on an empty vector instead of reading past its end.
    EXPECT_EQ(document.keys.at(0).values.size(), 1u);
    return document.keys.at(0).values.at(0);
}

// The message of the error the text is refused with; empty when it is read.
std::wstring Refusal(const std::wstring& text) {
    // Only the format's own error is turned into text; an exception of another type passes through
    // and fails the test. Text that is accepted gives an empty string, which cannot begin with an
    // expected message, so a wrongly accepted file fails too.
    try {
        ParseRegistryText(text);
    } catch (const RegistryFileError& error) {
        return error.Message();
    }
    return L"";
}

TEST(RegistryFileText, QuotesEscapeOnlyQuoteAndBackslashAndReadBackAsWritten) {
    const struct {
        const wchar_t* text;
        const wchar_t* quoted;
    } cases[] = {
        {L"", L"\"\""},
        {L"plain", L"\"plain\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\Windows\\", L"\"C:\\\\Windows\\\\\""},
        {L"\\\"", L"\"\\\\\\\"\""},
        {L"\"", L"\"\\\"\""},
        {L"@", L"\"@\""},
        {L"=x=", L"\"=x=\""},
        {L"; not a comment", L"\"; not a comment\""},
        {L"[not a key]", L"\"[not a key]\""},
        {L"tab\there", L"\"tab\there\""},
        {L"\u00e9\u65e5\U0001F600", L"\"\u00e9\u65e5\U0001F600\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.text));
        EXPECT_EQ(QuoteRegText(row.text), row.quoted);
        // The writer puts @ for an empty name and the reader refuses ""=, so the expectations
        // below, which use the quoted form as the name, cannot hold for this row.
        if (!*row.text) {
            continue;  // no value is named ""
        }
        // As a value's name and as its text.
        const RegValueStatement value{row.text, false, REG_SZ, Text(row.text)};
        const std::wstring line = FormatValueLine(value);
        EXPECT_EQ(line, std::wstring(row.quoted) + L"=" + row.quoted);
        const RegValueStatement read = ParseValueLine(line);
        EXPECT_EQ(read.name, row.text);
        EXPECT_EQ(read.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(read.data, value.data);
    }
    // The unnamed value is @, a value named "@" is quoted.
    EXPECT_EQ(FormatValueLine({L"", false, REG_SZ, Text(L"x")}), L"@=\"x\"");
    // The quotes alone tell the two apart: a bare @ gives the empty name, a quoted one the name
    // made of that character.
    EXPECT_EQ(ParseValueLine(L"@=\"x\"").name, L"");
    EXPECT_EQ(ParseValueLine(L"\"@\"=\"x\"").name, L"@");
}

// Each type as regedit writes it, and read back as the same type and bytes.
TEST(RegistryFileText, EveryTypeIsWrittenInItsFormAndReadBackAsTheSameBytes) {
    // In memory this is 2a 00 00 00, but the dword: form writes it as a number with the highest
    // digit first, 0000002a.
    const DWORD answer = 0x2a;
    // The hex forms list bytes in memory order, so this value comes out lowest byte first, as
    // 08,07 and so on down to 01.
    const unsigned long long big = 0x0102030405060708ULL;
    // The short forms are used just where reading them gives back the same bytes. Quoted text is
    // read with one closing NUL, so a REG_SZ of the bytes 61 00 must be written as hex(1): or it
    // would return as four bytes. An inner NUL, an odd length or a line feed also forces hex, and
    // a REG_DWORD that is not four bytes long becomes hex(4):.
    const struct {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        const wchar_t* written;
    } cases[] = {
        {"text", REG_SZ, Text(L"a b"), L"\"a b\""},
        {"empty text", REG_SZ, Text(L""), L"\"\""},
        {"text without its NUL", REG_SZ, {'a', 0}, L"hex(1):61,00"},
        {"text of an odd length", REG_SZ, {'a', 0, 0}, L"hex(1):61,00,00"},
        {"text with a NUL inside", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, L"hex(1):61,00,00,00,62,00,00,00"},
        {"text with a line feed", REG_SZ, Text(L"a\nb"), L"hex(1):61,00,0a,00,62,00,00,00"},
        {"text of no bytes", REG_SZ, {}, L"hex(1):"},
        {"expandable", REG_EXPAND_SZ, Text(L"%a%"), L"hex(2):25,00,61,00,25,00,00,00"},
        {"binary", REG_BINARY, {0x00, 0x7f, 0x80, 0xff}, L"hex:00,7f,80,ff"},
        {"empty binary", REG_BINARY, {}, L"hex:"},
        {"dword", REG_DWORD, Bytes(&answer, 4), L"dword:0000002a"},
        {"dword of two bytes", REG_DWORD, {1, 2}, L"hex(4):01,02"},
        {"dword of no bytes", REG_DWORD, {}, L"hex(4):"},
        {"big-endian dword", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, L"hex(5):00,00,00,01"},
        {"link", REG_LINK, Text(L"\\R"), L"hex(6):5c,00,52,00,00,00"},
        {"several texts", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, L"hex(7):61,00,00,00,00,00"},
        {"resource list", REG_RESOURCE_LIST, {9}, L"hex(8):09"},
        {"qword", REG_QWORD, Bytes(&big, 8), L"hex(b):08,07,06,05,04,03,02,01"},
        {"none", REG_NONE, {}, L"hex(0):"},
        {"a type of no name", 0x12345, {0xab}, L"hex(12345):ab"},
        {"the largest type", 0xffffffff, {1}, L"hex(ffffffff):01"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const RegValueStatement value{L"v", false, row.type, row.data};
        // 4 is the length of "v"= with its quotes and equals sign, the part that already takes up
        // room on the first line.
        EXPECT_EQ(FormatValueData(value, 4), row.written);
        EXPECT_EQ(FormatValueLine(value), std::wstring(L"\"v\"=") + row.written);
        const RegValueStatement read = ParseValueLine(FormatValueLine(value));
        EXPECT_FALSE(read.absent);
        EXPECT_EQ(read.type, row.type);
        EXPECT_EQ(read.data, row.data);
    }
    // The absent flag wins over type and data: the text given here must not appear in the line,
    // which is just the name and a minus sign.
    RegValueStatement removal{L"v", true, REG_SZ, Text(L"ignored")};
    EXPECT_EQ(FormatValueLine(removal), L"\"v\"=-");
    EXPECT_TRUE(ParseValueLine(L"\"v\"=-").absent);
}

// What other writers put down: upper-case digits, short dwords, blanks, a comma at the end.
TEST(RegistryFileText, DataIsReadInTheFormsOtherWritersUse) {
    // These forms are only read, not compared with the writer's output, which is stricter. Short
    // dwords are filled with zeros from the left, so 00000100 is 256 and gives the bytes 00 01 00
    // 00. One comma may follow the last byte, and a type in hex( ) may have leading zeros.
    // hex(B):01 stays one byte long, since the reader does not stretch data to the size its type
    // suggests.
    const struct {
        const wchar_t* line;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {L"\"v\"=dword:0", REG_DWORD, {0, 0, 0, 0}},
        {L"\"v\"=dword:FFFFFFFF", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {L"\"v\"=dword:00000100", REG_DWORD, {0, 1, 0, 0}},
        {L"\"v\"=hex:AB,cD", REG_BINARY, {0xab, 0xcd}},
        {L"\"v\"=hex:1,2", REG_BINARY, {1, 2}},
        {L"\"v\"=hex: 01 , 02 ,", REG_BINARY, {1, 2}},
        {L"\"v\"=hex(B):01", REG_QWORD, {1}},
        {L"\"v\"=hex(00000002):41,00,00,00", REG_EXPAND_SZ, {0x41, 0, 0, 0}},
        {L"\"v\" = \"x\"", REG_SZ, {'x', 0, 0, 0}},
        {L"@=hex:", REG_BINARY, {}},
        {L"  \"v\"=\"x\"  ", REG_SZ, {'x', 0, 0, 0}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.line));
        const RegValueStatement read = ParseValueLine(row.line);
        EXPECT_EQ(read.type, row.type);
        EXPECT_EQ(read.data, row.data);
    }
}

TEST(RegistryFileText, CommentsAreKeptWithTheirLinesAndNeverEndAKey) {
    const RegDocument document = ParseRegistryText(
        L"Windows Registry Editor Version 5.00\r\n"
        L"\r\n"
        L";first\r\n"
        L"[HKEY_CURRENT_USER\\A]\r\n"
        L"; between values \\\r\n"
        L"\"a\"=hex:01,\\\r\n"
        L"  02\r\n"
        L"   ;   indented\r\n"
        L"\"b\"=\"; no comment\"\r\n"
        L";\r\n"
        L"[HKEY_LOCAL_MACHINE\\B] \r\n"
        L"; [HKEY_CURRENT_USER\\C]\r\n"
        L";\"c\"=\"d\"\r\n");
    ASSERT_EQ(document.keys.size(), 2u);
    // The value "b" comes after two comments and still belongs to the first key.
    ASSERT_EQ(document.keys[0].values.size(), 2u);
    EXPECT_EQ(document.keys[0].values[0].data, (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(document.keys[0].values[1].data, Text(L"; no comment"));
    // A key line and a value line behind a semicolon are kept as comment text and have no effect
    // on the keys.
    EXPECT_TRUE(document.keys[1].values.empty());
    // This key line also has a blank after its closing bracket, which the reader accepts.
    EXPECT_EQ(document.keys[1].line, 11);
    const std::vector<std::pair<int, std::wstring>> expected = {
        {3, L"first"}, {5, L" between values \\"},       {8, L"   indented"},
        {10, L""},     {12, L" [HKEY_CURRENT_USER\\C]"}, {13, L"\"c\"=\"d\""},
    };
    // Stops the test on a different count, because the loop indexes the comments by the size of
    // the expected list.
    ASSERT_EQ(document.comments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(document.comments[i].line, expected[i].first);
        EXPECT_EQ(document.comments[i].text, expected[i].second) << ToUtf8(document.comments[i].text);
    }
}

TEST(RegistryFileText, AWholeFileHasTheHeaderTheCommentsAndEachKeyFollowedByABlankLine) {
    RegKeyStatement kept;
    kept.hive = HKEY_CURRENT_USER;
    kept.path = L"Software\\A";
    // The first value is the key's unnamed one, the second a removal, so one key covers both the @
    // line and the minus sign.
    kept.values = {{L"", false, REG_SZ, Text(L"x")}, {L"n", true, REG_NONE, {}}};
    RegKeyStatement removed;
    removed.hive = HKEY_LOCAL_MACHINE;
    removed.path = L"Software\\B";
    removed.absent = true;
    // The writer puts a semicolon and a blank before a comment, but a bare semicolon for an empty
    // one, which leaves no blank at the line's end. The removed key is followed by a blank line as
    // well, though it is the last.
    EXPECT_EQ(FormatRegistryText({kept, removed}, {L"one", L"", L"three"}),
              L"Windows Registry Editor Version 5.00\r\n"
              L"\r\n"
              L"; one\r\n"
              L";\r\n"
              L"; three\r\n"
              L"\r\n"
              L"[HKEY_CURRENT_USER\\Software\\A]\r\n"
              L"@=\"x\"\r\n"
              L"\"n\"=-\r\n"
              L"\r\n"
              L"[-HKEY_LOCAL_MACHINE\\Software\\B]\r\n"
              L"\r\n");
    // Without comments there is a single blank line after the header, not a second one for the
    // missing block.
    EXPECT_EQ(FormatRegistryText({}), L"Windows Registry Editor Version 5.00\r\n\r\n");

    // Read back, it is the same keys, values and comments.
    const RegDocument read = ParseRegistryText(FormatRegistryText({kept, removed}, {L"one"}));
    ASSERT_EQ(read.keys.size(), 2u);
    EXPECT_EQ(read.keys[0].FullName(), L"HKEY_CURRENT_USER\\Software\\A");
    EXPECT_FALSE(read.keys[0].absent);
    ASSERT_EQ(read.keys[0].values.size(), 2u);
    EXPECT_EQ(read.keys[0].values[0].data, Text(L"x"));
    EXPECT_TRUE(read.keys[0].values[1].absent);
    EXPECT_EQ(read.keys[1].FullName(), L"HKEY_LOCAL_MACHINE\\Software\\B");
    EXPECT_TRUE(read.keys[1].absent);
    ASSERT_EQ(read.comments.size(), 1u);
    // The blank that the writer puts after the semicolon is part of the text when read, so "one"
    // comes back as " one".
    EXPECT_EQ(read.comments[0].text, L" one");

    // A profile's key under HKEY_USERS, as a backup of every profile holds it.
    RegKeyStatement profile;
    profile.hive = HKEY_USERS;
    // The profile's SID is simply the first part of the path; the hive is HKEY_USERS itself.
    profile.path = L"S-1-5-21-1-2-3-1001\\Software\\C";
    const std::wstring text = FormatRegistryText({profile});
    // The line ends on both sides are part of the search, so the key must stand alone on its line.
    EXPECT_NE(text.find(L"\r\n[HKEY_USERS\\S-1-5-21-1-2-3-1001\\Software\\C]\r\n"), std::wstring::npos);
    const RegDocument users = ParseRegistryText(text);
    ASSERT_EQ(users.keys.size(), 1u);
    EXPECT_EQ(users.keys[0].hive, HKEY_USERS);
    EXPECT_EQ(users.keys[0].path, profile.path);
}

// Damaged files are refused whole, with the line where reading stopped; a file of LF line ends
// is counted the same.
TEST(RegistryFileText, DamagedFilesAreRefusedNamingTheLine) {
    const std::wstring key = kHeader + L"[HKEY_CURRENT_USER\\A]\r\n";
    const struct {
        std::wstring text;
        const wchar_t* message;
    } cases[] = {
        {L"\r\n\r\n", L"line 1: not a registry file: it is empty"},
        {L"; a comment\r\n" + kHeader, L"line 1: not a registry file"},
        {L"[HKEY_CURRENT_USER\\A]\r\n", L"line 1: not a registry file"},
        {L"Windows Registry Editor Version 5.00 and more\r\n", L"line 1: not a registry file"},
        {key + std::wstring(L"\"a\"=\"b\0c\"\r\n", 11), L"line 3: a NUL character"},
        {key + std::wstring(L"; \0\r\n", 5), L"line 3: a NUL character"},
        {key + L"\"a\"=hex:01,\\", L"line 3: \"\\\" is not a hex byte"},
        {key + L"\"a\"=hex:01,\\\r\n  02,\\\r\n  zz\r\n", L"line 3: \"zz\" is not a hex byte"},
        {key + L"\"a\"=hex:01,\\\r\n  02\r\n\"b\"=x\r\n", L"line 5: unknown data: x"},
        {key + L"\"a\"=hex:,", L"line 3: \"\" is not a hex byte"},
        {key + L"\"a\"=hex:100", L"line 3: \"100\" is not a hex byte"},
        {key + L"\"a\"=hex:-1", L"line 3: \"-1\" is not a hex byte"},
        {key + L"\"a\"=hex():00", L"line 3: hex( takes a type"},
        {key + L"\"a\"=hex(2)00", L"line 3: hex( takes a type"},
        {key + L"\"a\"=hex(100000000):00", L"line 3: hex( takes a type"},
        {key + L"\"a\"=dword:", L"line 3: dword: takes one to eight hex digits"},
        {key + L"\"a\"=dword:-1", L"line 3: dword: takes one to eight hex digits"},
        {key + L"\"a\"=dword:0x10", L"line 3: dword: takes one to eight hex digits"},
        {key + L"\"a\" dword:1", L"line 3: = expected"},
        {key + L"\"a\"", L"line 3: = expected"},
        {key + L"\"a\"=", L"line 3: unknown data"},
        {key + L"\"a\\\"=\"b\"", L"line 3: = expected"},
        {key + L"\"a\"=\"b\\\"", L"line 3: a quoted text without its closing quote"},
        {key + L"\"a\"=\"b\"\"", L"line 3: text after the closing quote"},
        {key + L"[HKEY_CURRENT_USER\\A\\\\B]", L"line 3: an empty key name"},
        {key + L"[HKEY_CURRENT_USER\\A\\]", L"line 3: an empty key name"},
        {key + L"[HKEY_CURRENT_USERX]", L"line 3: a key under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS"},
        {key + L"[HKEY_CLASSES_ROOT\\A]", L"line 3: a key under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS"},
        {key + L"[-]", L"line 3: a key under"},
        {key + L"[]", L"line 3: a key under"},
        {key + L"[-HKEY_CURRENT_USER\\B]\r\n; comment\r\n@=-", L"line 5: a value needs a key line above it"},
        {L"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\n\"a\"=dword:x\n",
         L"line 4: dword: takes one to eight hex digits"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.text));
        const std::wstring message = Refusal(row.text);
        EXPECT_EQ(message.rfind(row.message, 0), 0u) << ToUtf8(message);
    }
}

TEST(RegistryFileText, OnlyNamesWithoutALineFeedOrANulCanBeHeld) {
    // A carriage return alone is allowed; it is the line feed that would break the value line in
    // two. The empty name is allowed because it is written @. Names are held as wstring with
    // explicit lengths so that the NUL rows keep all their characters.
    const struct {
        std::wstring name;
        bool representable;
    } cases[] = {
        {L"", true},
        {L"plain", true},
        {L"\"\\@=;[]", true},
        {L"a\rb", true},
        {L"a\tb", true},
        {L"a\nb", false},
        {L"\n", false},
        {std::wstring(L"a\0b", 3), false},
        {std::wstring(1, L'\0'), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(ToUtf8(row.name));
        EXPECT_EQ(IsRepresentableName(row.name), row.representable);
    }
    // HKEY_USERS has a name here too, which keys of other profiles need in a file.
    EXPECT_EQ(HiveName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER");
    EXPECT_EQ(HiveName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(HiveName(HKEY_USERS), L"HKEY_USERS");
}

// What Decode makes of bytes that are not quite a file Encode wrote.
TEST(RegistryFileText, DecodingTakesUtf16WithItsMarkOrElseUtf8) {
    // No bytes at all means no mark, so this goes the UTF-8 way and gives empty text instead of an
    // error.
    EXPECT_EQ(DecodeRegistryFile(""), L"");
    EXPECT_EQ(DecodeRegistryFile("\xFF\xFE"), L"");
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the letter A is one. The length 5 is given because of the zero byte: two for
    // the mark, two for the A and one left over.
    EXPECT_EQ(DecodeRegistryFile(std::string("\xFF\xFE"
                                             "A\0B",
                                             5)),
              L"A")
        << "an odd last byte is left out";
    // The bytes are the units D83D and DE00, low byte first, a surrogate pair that must stay
    // together to give the one character U+1F600.
    EXPECT_EQ(DecodeRegistryFile(std::string("\xFF\xFE"
                                             "\x3d\xd8\x00\xde",
                                             6)),
              L"\U0001F600");
    EXPECT_EQ(DecodeRegistryFile("plain"), L"plain");
    // The mark is taken off and not returned as a character, even when nothing follows it.
    EXPECT_EQ(DecodeRegistryFile("\xEF\xBB\xBF"), L"");
    EXPECT_EQ(DecodeRegistryFile("\xEF\xBB\xBF\xC3\xA9"), L"\u00e9");
    // Even empty text gets its mark, so the result is two bytes long.
    EXPECT_EQ(EncodeRegistryFile(L""), "\xFF\xFE");
    EXPECT_EQ(EncodeRegistryFile(L"\U0001F600"), std::string("\xFF\xFE"
                                                             "\x3d\xd8\x00\xde",
                                                             6));
}

TEST(RegistryFileText, LongHexDataGoesOnOverLinesOfAtMostEightyCharacters) {
    // Each byte takes three characters with its comma. A continuation line has two blanks and a
    // backslash besides, so 25 bytes make 78 characters and 26 would make 81. 300 bytes thus need
    // at least 12 lines.
    RegValueStatement value{L"Binary", false, REG_BINARY, std::vector<BYTE>(300, 0xab)};
    std::wstring line = FormatValueLine(value);
    size_t start = 0;
    int lines = 0;
    std::wstring joined;
    // Walks the text line by line. The last part has no line end and leaves through the break;
    // allowing start to equal the size means a stray CR LF at the very end would show up as one
    // more, empty part.
    while (start <= line.size()) {
        size_t end = line.find(L"\r\n", start);
        std::wstring part = line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        ++lines;
        EXPECT_LE(part.size(), 80u) << ToUtf8(part);
        if (end != std::wstring::npos) {
            EXPECT_EQ(part.back(), L'\\') << ToUtf8(part);
            EXPECT_EQ(line.compare(end + 2, 2, L"  "), 0) << "a continuation line starts with two blanks";
            // Together with the check above this asks for exactly two blanks, as a third would
            // also use up width.
            EXPECT_NE(line[end + 4], L' ');
        }
        joined += part;
        if (end == std::wstring::npos) {
            break;
        }
        // Steps over the CR and the LF.
        start = end + 2;
    }
    EXPECT_GE(lines, 12);
    // The value line is passed on without a line end, so this also shows that the last line of a
    // file may lack one.
    RegDocument parsed =
        ParseRegistryText(L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\X]\r\n" + line);
    ASSERT_EQ(parsed.keys.size(), 1u);
    ASSERT_EQ(parsed.keys[0].values.size(), 1u);
    EXPECT_EQ(parsed.keys[0].values[0].data, value.data);
}

TEST(RegistryFileText, ReadsWhatRegeditAcceptsAndNamesTheLineOfWhatItDoesNot) {
    // Gathers what the reader forgives: a blank line before the header, a hive name in lower case,
    // blanks around the equals sign and before a comma, and a continuation line indented by four
    // blanks.
    RegDocument document = ParseRegistryText(
        L"\r\nWindows Registry Editor Version 5.00\r\n"
        L"; a comment\r\n"
        L"[-HKEY_LOCAL_MACHINE\\A\\B]\r\n"
        L"[hkey_current_user\\A]\r\n"
        L"@=\"x\"\r\n"
        L"\"n\" = dword:2a\r\n"
        L"\"h\"=hex:01, 02 ,\\\r\n"
        L"    03\r\n"
        L"\"d\"=-\r\n");
    ASSERT_EQ(document.keys.size(), 2u);
    EXPECT_TRUE(document.keys[0].absent);
    // The removal sign in front of the hive sets the flag and does not become part of the name.
    EXPECT_EQ(document.keys[0].FullName(), L"HKEY_LOCAL_MACHINE\\A\\B");
    EXPECT_EQ(document.keys[1].hive, HKEY_CURRENT_USER);
    ASSERT_EQ(document.keys[1].values.size(), 4u);
    EXPECT_EQ(document.keys[1].values[0].name, L"");
    EXPECT_EQ(document.keys[1].values[1].data, (std::vector<BYTE>{0x2a, 0, 0, 0}));
    EXPECT_EQ(document.keys[1].values[2].data, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_TRUE(document.keys[1].values[3].absent);
    ASSERT_EQ(document.comments.size(), 1u);
    EXPECT_EQ(document.comments[0].line, 3);

    // A key marked for removal takes no values, so even a value's own removal below it is refused.
    // A hive with nothing after its backslash is refused as well, which keeps a file from naming a
    // whole hive. In "b\n" the file holds a backslash and the letter n, which is not one of the
    // two escapes.
    const struct {
        const wchar_t* text;
        const wchar_t* message;
    } kBad[] = {
        {L"REGEDIT4\r\n", L"line 1: not a registry file"},
        {L"", L"line 1: not a registry file: it is empty"},
        {L"Windows Registry Editor Version 5.00\r\n\"a\"=\"b\"\r\n", L"line 2: a value needs a key line"},
        {L"Windows Registry Editor Version 5.00\r\n[-HKEY_CURRENT_USER\\A]\r\n\"a\"=-\r\n", L"line 3: a value needs"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CLASSES_ROOT\\A]\r\n",
         L"line 2: a key under HKEY_CURRENT_USER"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A\r\n", L"line 2: a key line ends with ]"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\]\r\n", L"line 2: a key under"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:123456789\r\n",
         L"line 3: dword: takes one to eight hex digits"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:1,zz\r\n",
         L"line 3: \"zz\" is not a hex byte"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex(2x):00\r\n",
         L"line 3: hex( takes a type"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\r\n",
         L"line 3: a quoted text without its closing quote"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\\n\"\r\n",
         L"line 3: a backslash in quotes"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\" x\r\n",
         L"line 3: text after the closing quote"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=sz:b\r\n", L"line 3: unknown data"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"\"=\"b\"\r\n",
         L"line 3: the unnamed value is written @"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\nName=1\r\n", L"line 3: neither a key"},
        {L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  zz\r\n",
         L"line 3: \"zz\" is not a hex byte"},
    };
    for (const auto& bad : kBad) {
        SCOPED_TRACE(ToUtf8(bad.text));
        try {
            ParseRegistryText(bad.text);
            // Without this line, text that is read without an error would pass the row unnoticed,
            // because the only comparison is in the catch block.
            ADD_FAILURE() << "accepted";
        } catch (const RegistryFileError& error) {
            EXPECT_EQ(error.Message().rfind(bad.message, 0), 0u) << ToUtf8(error.Message());
        }
    }
}

TEST(RegistryFileText, FilesAreUtf16WithAByteOrderMarkAndUtf8IsReadToo) {
    std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\\u00c4]\r\n\r\n";
    std::string bytes = EncodeRegistryFile(text);
    // Two bytes for the mark and two for each wchar_t, which is a UTF-16 unit on Windows.
    ASSERT_EQ(bytes.size(), 2 + text.size() * 2);
    EXPECT_EQ(bytes.compare(0, 2, "\xFF\xFE"), 0);
    // The low byte comes first. The length 4 is given so that the comparison string does not end
    // at its first zero byte.
    EXPECT_EQ(bytes.compare(2, 4, std::string("W\0i\0", 4)), 0);
    EXPECT_EQ(DecodeRegistryFile(bytes), text);
    EXPECT_EQ(DecodeRegistryFile(ToUtf8(text)), text);
    EXPECT_EQ(DecodeRegistryFile("\xEF\xBB\xBF" + ToUtf8(text)), text);
}

}  // namespace
