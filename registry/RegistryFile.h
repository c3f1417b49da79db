#pragma once

// The registry file format that Windows' registry editor exports and imports, so that a backup
// can be read by a person and imported with regedit or "reg import" without this program:
//
//   Windows Registry Editor Version 5.00
//   [HKEY_CURRENT_USER\Some\Key]      the key (an import creates it)
//   [-HKEY_LOCAL_MACHINE\Some\Key]    the key with everything below it removed
//   "Name"="text"                     a REG_SZ; \" and \\ are the only escapes
//   @="text"                          the key's unnamed value
//   "Name"=dword:0000002a             a REG_DWORD
//   "Name"=hex:01,02                  a REG_BINARY; hex(N): is type N (in hex digits) as bytes
//   "Name"=-                          the value removed
//   ; text                            a comment
//
// Long hex data goes on over lines ending in a backslash, each next line indented by two blanks.
// Files are UTF-16LE with a byte-order mark, lines end in CR LF.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/AppError.h"

// A registry file that does not follow the format; the message names the line.
class RegistryFileError : public AppError {
  public:
    using AppError::AppError;
};

struct RegValueStatement {
    std::wstring name;  // empty: the key's unnamed value
    bool absent = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegKeyStatement {
    HKEY hive = nullptr;  // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_USERS (a profile's, "<SID>\...")
    std::wstring path;    // relative to the hive, no leading or trailing backslash
    bool absent = false;
    std::vector<RegValueStatement> values;
    int line = 0;  // where a parsed statement starts

    std::wstring FullName() const;
};

struct RegComment {
    int line = 0;
    std::wstring text;  // after the semicolon
};

struct RegDocument {
    std::vector<RegKeyStatement> keys;
    std::vector<RegComment> comments;
};

// A name or text in double quotes, with \" and \\ escaped as the format wants.
std::wstring QuoteRegText(const std::wstring& text);

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
std::wstring HiveName(HKEY hive);

// The data part of a value line as regedit writes it ("dword:00000001", "\"text\"", "hex(2):41,00,...", "-"),
// continuation lines included; nameLength is the length of the "Name"= part before it.
std::wstring FormatValueData(const RegValueStatement& value, size_t nameLength);
// One value line (several when hex data goes on): "Name"=data.
std::wstring FormatValueLine(const RegValueStatement& value);
// The same, line end included, handed out a piece at a time, so that a large value is never
// held as one text.
void FormatValueLineTo(const RegValueStatement& value, const std::function<void(std::wstring_view)>& put);
// Whether the format can hold the name: no line feed, no NUL.
bool IsRepresentableName(std::wstring_view name);
// The whole file's text: the header, the comment lines given, then each key with its values,
// a blank line between keys.
std::wstring FormatRegistryText(const std::vector<RegKeyStatement>& keys,
                                const std::vector<std::wstring>& comments = {});

// Reads a file's text; throws RegistryFileError naming the line on anything outside the format,
// a NUL character included.
RegDocument ParseRegistryText(std::wstring_view text);

// UTF-16LE with its byte-order mark.
std::string EncodeRegistryFile(std::wstring_view text);
// A UTF-16LE file with its byte-order mark, or UTF-8 (with or without one).
std::wstring DecodeRegistryFile(std::string_view bytes);
