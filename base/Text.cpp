/*
 * Converts text between UTF-16 and UTF-8, lowers its case and makes it printable. ToUtf8 and
 * EscapeForConsole walk the UTF-16 units and share the two surrogate tests, so they agree on what
 * is a pair and what is a lone half. FromUtf8 leaves the decoding to the system.
 */
#include "base/Text.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>

namespace {

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            // The low half is used up; read again, it would count as a lone surrogate.
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            // The lead byte takes the high bits, the next byte the low six: U+00E9 gives C3 A9.
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (code >> 18));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return result;
}

std::wstring FromUtf8(std::string_view text) {
    // MultiByteToWideChar fails for a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call only counts the UTF-16 units and the second fills a string of that size. No
    // terminating zero is counted, because the length is passed.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) {
        // Works unit by unit under the C locale, so the length never changes.
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::wstring EscapeForConsole(std::wstring_view text) {
    std::wstring result;
    result.reserve(text.size());
    // "\x1b", "\u202e": a backslash, the letter, then the code in as many lowercase hex digits.
    auto escaped = [&result](wchar_t letter, unsigned code, int digits) {
        result += L'\\';
        result += letter;
        // Highest digit first: for two digits the shift is 4, then 0, so 0x1b gives 1 and b.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            result += L"0123456789abcdef"[(code >> shift) & 0xF];
        }
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if ((c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F)) {
            // Pairs have to be recognised before the next test, which would escape each half.
            escaped(L'x', c, 2);
        } else if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            result += c;
            result += text[++i];
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            escaped(L'u', c, 4);
        } else {
            // A backslash passes unchanged, so the result is for reading and cannot be turned back
            // reliably.
            result += c;
        }
    }
    return result;
}
