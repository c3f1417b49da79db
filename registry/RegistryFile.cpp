/*
 * Turns lists of registry keys and values into the text of a .reg file and back, and that text
 * into file bytes and back. For writing, FormatRegistryText lays out header, comments and keys,
 * and each value goes through one formatter that picks quoted text, dword or hex. For reading,
 * DecodeRegistryFile yields the text and ParseRegistryText splits it into lines, joins continued
 * ones and hands each to the key or value parser. Both directions share the header, the hive names
 * and the quoting rules, so a change to one side needs its match on the other. Parse errors are
 * thrown with their line number.
 */
#include "registry/RegistryFile.h"

#include <cstring>
#include <cwctype>

#include "base/Text.h"
#include "registry/KeyVisit.h"

namespace {

constexpr wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";
constexpr wchar_t kLineEnd[] = L"\r\n";
// regedit breaks hex data once a line reaches this many characters.
constexpr size_t kHexLineChars = 77;
constexpr wchar_t kHexContinuationIndent[] = L"  ";

const wchar_t kHexDigits[] = L"0123456789abcdef";

// Never returns, which is why ReadQuoted and ParseValue may end in a call to it without a return
// statement.
[[noreturn]] void Fail(int line, const std::wstring& what) {
    throw RegistryFileError(L"line " + std::to_wstring(line) + L": " + what);
}

// The unnamed value is written as a bare @. A value called "@" is quoted, so the two stay apart.
std::wstring NamePart(const std::wstring& name) {
    return (name.empty() ? std::wstring(L"@") : QuoteRegText(name)) + L"=";
}

// The data as a quoted text when importing that text gives back the same bytes: an even
// length, one closing NUL, no NUL or line break inside.
bool IsPlainText(const RegValueStatement& value, std::wstring& text) {
    const std::vector<BYTE>& data = value.data;
    // The bytes 61 00 00 00 pass and give the text a; 00 00 alone passes as an empty text. 61 00
    // without a NUL does not, since importing "a" would add one, so such data goes out as hex.
    if (value.type != REG_SZ || data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 ||
        data[data.size() - 2] != 0) {
        return false;
    }
    text.assign(data.size() / 2 - 1, L'\0');
    memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // The length 3 is given because the list starts with a NUL, which would otherwise end it at
    // once.
    return text.find_first_of(std::wstring(L"\0\r\n", 3)) == std::wstring::npos;
}

std::wstring HexByte(BYTE byte) {
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
}

// Cuts white space at both ends only. That includes the carriage return left when a line is split
// at its line feed.
std::wstring Trimmed(std::wstring_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::iswspace(text[first])) {
        ++first;
    }
    while (last > first && std::iswspace(text[last - 1])) {
        --last;
    }
    return std::wstring(text.substr(first, last - first));
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// 1 to maxDigits hex digits, nothing else.
bool ParseHexNumber(const std::wstring& text, size_t maxDigits, DWORD& number) {
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    number = 0;
    for (wchar_t c : text) {
        int digit = HexValue(c);
        if (digit < 0) {
            return false;
        }
        number = number * 16 + static_cast<DWORD>(digit);
    }
    return true;
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::wstring ReadQuoted(const std::wstring& text, size_t& pos, int line) {
    std::wstring result;
    // Starts by stepping over the opening quote. An escaped character is taken as it is, so \"
    // does not end the text.
    for (++pos; pos < text.size(); ++pos) {
        wchar_t c = text[pos];
        if (c == L'\\') {
            if (pos + 1 >= text.size() || (text[pos + 1] != L'\\' && text[pos + 1] != L'"')) {
                Fail(line, L"a backslash in quotes stands only before \\ or \"");
            }
            result += text[++pos];
        } else if (c == L'"') {
            ++pos;
            return result;
        } else {
            result += c;
        }
    }
    Fail(line, L"a quoted text without its closing quote");
}

std::vector<BYTE> ParseHexBytes(const std::wstring& text, int line) {
    std::vector<BYTE> bytes;
    std::wstring item;
    // Ends one item at a comma or at the end of the text. Only the last may be empty: 01,02, gives
    // two bytes and an empty text gives none, but 01,,02 fails at its second item.
    auto flush = [&](bool last) {
        std::wstring digits = Trimmed(item);
        item.clear();
        if (digits.empty() && last) {
            return;  // nothing after the last comma, or no data at all
        }
        DWORD number = 0;
        if (!ParseHexNumber(digits, 2, number)) {
            Fail(line, L"\"" + digits + L"\" is not a hex byte");
        }
        bytes.push_back(static_cast<BYTE>(number));
    };
    for (wchar_t c : text) {
        if (c == L',') {
            flush(false);
        } else {
            item += c;
        }
    }
    flush(true);
    return bytes;
}

// Expects a trimmed line starting with @ or a quote, which ParseRegistryText has checked. The name
// is read first, then the form of the data decides the type.
RegValueStatement ParseValue(const std::wstring& text, int line) {
    RegValueStatement value;
    size_t pos = 0;
    if (text[0] == L'@') {
        pos = 1;
    } else {
        value.name = ReadQuoted(text, pos, line);
        if (value.name.empty()) {
            Fail(line, L"the unnamed value is written @, not \"\"");
        }
    }
    while (pos < text.size() && std::iswspace(text[pos])) {
        ++pos;
    }
    if (pos >= text.size() || text[pos] != L'=') {
        Fail(line, L"= expected after the value's name");
    }
    std::wstring data = Trimmed(std::wstring_view(text).substr(pos + 1));
    // A lone dash asks for the value to be removed, so it carries neither type nor data. A quoted
    // "-" is an ordinary text.
    if (data == L"-") {
        value.absent = true;
        return value;
    }
    if (!data.empty() && data[0] == L'"') {
        size_t end = 0;
        std::wstring content = ReadQuoted(data, end, line);
        // ReadQuoted leaves end just behind the closing quote, so anything short of the full
        // length means something follows it, for example a comment.
        if (end != data.size()) {
            Fail(line, L"text after the closing quote");
        }
        value.type = REG_SZ;
        // Room for the text and its closing NUL, which c_str() supplies: ab becomes 6 bytes.
        value.data.resize((content.size() + 1) * sizeof(wchar_t));
        memcpy(value.data.data(), content.c_str(), value.data.size());
        return value;
    }
    if (data.compare(0, 6, L"dword:") == 0) {
        DWORD number = 0;
        if (!ParseHexNumber(data.substr(6), 8, number)) {
            Fail(line, L"dword: takes one to eight hex digits");
        }
        value.type = REG_DWORD;
        value.data.resize(sizeof number);
        // Stored in the machine's byte order, which is little-endian on Windows: dword:00000001
        // gives 01 00 00 00.
        memcpy(value.data.data(), &number, sizeof number);
        return value;
    }
    if (data.compare(0, 4, L"hex:") == 0) {
        value.type = REG_BINARY;
        value.data = ParseHexBytes(data.substr(4), line);
        return value;
    }
    if (data.compare(0, 4, L"hex(") == 0) {
        // In hex(2):41,00 the ): is found at 5, so the type is the one digit at 4 and the bytes
        // start at 7. The type may be any number, also one without a name of its own.
        size_t close = data.find(L"):", 4);
        DWORD type = 0;
        if (close == std::wstring::npos || !ParseHexNumber(data.substr(4, close - 4), 8, type)) {
            Fail(line, L"hex( takes a type in hex digits and ):");
        }
        value.type = type;
        value.data = ParseHexBytes(data.substr(close + 2), line);
        return value;
    }
    Fail(line, L"unknown data: " + data);
}

RegKeyStatement ParseKey(const std::wstring& text, int line) {
    // Also turns away a line that is just [, so at least two characters are left for the substr
    // below.
    if (text.back() != L']') {
        Fail(line, L"a key line ends with ]");
    }
    RegKeyStatement key;
    key.line = line;
    std::wstring name = text.substr(1, text.size() - 2);
    if (!name.empty() && name[0] == L'-') {
        key.absent = true;
        name.erase(0, 1);
    }
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
        std::wstring prefix = HiveName(hive) + L"\\";
        if (name.size() > prefix.size() && _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) == 0) {
            key.hive = hive;
            key.path = name.substr(prefix.size());
        }
    }
    if (key.hive == nullptr) {
        Fail(line, L"a key under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS expected: " + name);
    }
    // front() and back() need a path that is not empty, which the match above has ensured. A
    // leading, trailing or doubled backslash would mean a key without a name.
    if (key.path.front() == L'\\' || key.path.back() == L'\\' || key.path.find(L"\\\\") != std::wstring::npos) {
        Fail(line, L"an empty key name in " + name);
    }
    return key;
}

}  // namespace

std::wstring RegKeyStatement::FullName() const {
    return KeyDisplayPath(HiveName(hive), path);
}

// Puts a backslash before each quote and backslash, so C:\a is written "C:\\a". ReadQuoted undoes
// exactly this.
std::wstring QuoteRegText(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            quoted += L'\\';
        }
        quoted += c;
    }
    return quoted + L"\"";
}

// Any handle other than the two tested comes out as HKEY_CURRENT_USER, so callers must pass one of
// the three hives.
std::wstring HiveName(HKEY hive) {
    return hive == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE"
           : hive == HKEY_USERS       ? L"HKEY_USERS"
                                      : L"HKEY_CURRENT_USER";
}

namespace {

// The data part, handed out a line at a time; lines after the first start with their indent.
void FormatValueDataTo(const RegValueStatement& value, size_t nameLength,
                       const std::function<void(std::wstring_view)>& put) {
    if (value.absent) {
        put(L"-");
        return;
    }
    std::wstring text;
    // Tried first; a REG_SZ that fails the test falls through to hex(1): and keeps its exact
    // bytes.
    if (IsPlainText(value, text)) {
        put(QuoteRegText(text));
        return;
    }
    // A REG_DWORD of any other length cannot be written as dword: and is written as hex(4):
    // instead.
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        memcpy(&number, value.data.data(), sizeof number);
        std::wstring digits;
        // Takes four bits at a time from the top, so there are always eight digits: 26 gives
        // 0000001a.
        for (int shift = 28; shift >= 0; shift -= 4) {
            digits += kHexDigits[(number >> shift) & 0xF];
        }
        put(L"dword:" + digits);
        return;
    }
    std::wstring data = L"hex:";
    if (value.type != REG_BINARY) {
        // The longest prefix is 4 + 8 + 2 = 14 characters, which fits together with its NUL.
        wchar_t type[16];
        swprintf(type, 16, L"hex(%lx):", static_cast<unsigned long>(value.type));
        data = type;
    }
    // The name counts towards the first line. "Value"= has 8 characters and hex: has 4, so
    // counting starts at 12 and the line breaks after 22 bytes, at 12 + 66 = 78. Later lines start
    // at 2 and take 25 bytes, reaching 77.
    size_t lineChars = nameLength + data.size();
    for (size_t i = 0; i < value.data.size(); ++i) {
        data += HexByte(value.data[i]);
        // Leaves before the comma, so the last byte is never followed by one, nor by a line break
        // with nothing after it.
        if (i + 1 == value.data.size()) {
            break;
        }
        data += L',';
        lineChars += 3;
        if (lineChars >= kHexLineChars) {
            data += std::wstring(L"\\") + kLineEnd;
            put(data);
            data = kHexContinuationIndent;
            lineChars = std::size(kHexContinuationIndent) - 1;
        }
    }
    put(data);
}

}  // namespace

std::wstring FormatValueData(const RegValueStatement& value, size_t nameLength) {
    std::wstring data;
    // Each piece is copied as it arrives, since the views point into strings that live only during
    // the call.
    FormatValueDataTo(value, nameLength, [&](std::wstring_view piece) { data += piece; });
    return data;
}

std::wstring FormatValueLine(const RegValueStatement& value) {
    std::wstring name = NamePart(value.name);
    return name + FormatValueData(value, name.size());
}

// Hands the line out in pieces, so a large value need not be held as one text. put must use or
// copy a piece before it returns, as its memory does not last. Unlike FormatValueLine, this ends
// the line as well.
void FormatValueLineTo(const RegValueStatement& value, const std::function<void(std::wstring_view)>& put) {
    std::wstring name = NamePart(value.name);
    put(name);
    FormatValueDataTo(value, name.size(), put);
    put(kLineEnd);
}

// The parser refuses a NUL and ends a line at each line feed, so a name holding either cannot be
// read back. A carriage return inside the quotes survives, because only the ends of a line are
// trimmed.
bool IsRepresentableName(std::wstring_view name) {
    return name.find_first_of(std::wstring_view(L"\0\n", 2)) == std::wstring_view::npos;
}

std::wstring FormatRegistryText(const std::vector<RegKeyStatement>& keys, const std::vector<std::wstring>& comments) {
    std::wstring text = std::wstring(kHeader) + kLineEnd + kLineEnd;
    if (!comments.empty()) {
        for (const std::wstring& comment : comments) {
            // An empty comment becomes a lone semicolon. The others get a blank after it, and that
            // blank is part of the text when the file is parsed again.
            text += L";" + (comment.empty() ? comment : L" " + comment) + kLineEnd;
        }
        text += kLineEnd;
    }
    for (const RegKeyStatement& key : keys) {
        text += L"[" + std::wstring(key.absent ? L"-" : L"") + key.FullName() + L"]" + kLineEnd;
        // A key marked absent should have no values here: the parser refuses values below a key
        // line that removes its key.
        for (const RegValueStatement& value : key.values) {
            text += FormatValueLine(value) + kLineEnd;
        }
        text += kLineEnd;
    }
    return text;
}

RegDocument ParseRegistryText(std::wstring_view text) {
    RegDocument document;
    bool headerSeen = false;
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        // Joining continued lines moves the counter on, so errors name the line where the
        // statement began.
        const int firstLine = line;
        size_t end = text.find(L'\n', start);
        std::wstring current(
            text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
        start = end == std::wstring_view::npos ? text.size() : end + 1;
        current = Trimmed(current);
        // Hex data goes on over lines ending in a backslash.
        while (!current.empty() && current.back() == L'\\' && current[0] != L';' && current[0] != L'[' &&
               start < text.size()) {
            current.pop_back();
            end = text.find(L'\n', start);
            current +=
                Trimmed(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
            start = end == std::wstring_view::npos ? text.size() : end + 1;
            ++line;
        }
        if (current.empty()) {
            continue;
        }
        // A NUL would cut a name short where the registry is asked for it.
        if (current.find(L'\0') != std::wstring::npos) {
            Fail(firstLine, L"a NUL character");
        }
        if (!headerSeen) {
            // The first line that is not blank must be exactly the header, so not even a comment
            // may stand before it.
            if (current != kHeader) {
                Fail(firstLine, L"not a registry file: it does not start with \"" + std::wstring(kHeader) + L"\"");
            }
            headerSeen = true;
            continue;
        }
        if (current[0] == L';') {
            document.comments.push_back({firstLine, current.substr(1)});
        } else if (current[0] == L'[') {
            document.keys.push_back(ParseKey(current, firstLine));
        } else if (current[0] == L'"' || current[0] == L'@') {
            // A value belongs to the nearest key line above it, so the order of the lines matters.
            if (document.keys.empty() || document.keys.back().absent) {
                Fail(firstLine, L"a value needs a key line above it that does not remove the key");
            }
            document.keys.back().values.push_back(ParseValue(current, firstLine));
        } else {
            Fail(firstLine, L"neither a key, a value nor a comment");
        }
    }
    if (!headerSeen) {
        Fail(1, L"not a registry file: it is empty");
    }
    return document;
}

std::string EncodeRegistryFile(std::wstring_view text) {
    // The byte order mark of UTF-16 little-endian. The loop then writes the low byte of each
    // character first: A becomes 41 00.
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

std::wstring DecodeRegistryFile(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFF && static_cast<BYTE>(bytes[1]) == 0xFE) {
        std::wstring text;
        text.reserve((bytes.size() - 2) / 2);
        // Characters are built from pairs of bytes, and a single byte left at the end is ignored.
        // The casts to BYTE matter: a signed char of 0x80 or more would spread its sign into the
        // other half.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(static_cast<BYTE>(bytes[i]) | (static_cast<BYTE>(bytes[i + 1]) << 8));
        }
        return text;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // Without this the mark would become the first character of the text, and the header check
        // would fail. Bytes with no mark at all are read as UTF-8 too.
        bytes.remove_prefix(3);
    }
    return FromUtf8(bytes);
}
