// The registry file format against the real registry of a throwaway prefix and Wine's own reg.exe:
// every value type written, read back, exported by reg.exe and imported by it.
#include "registry/RegistryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/Registry.h"
#include "registry/testing/RegFile.h"

namespace {

const wchar_t kScratch[] = LR"(Software\TolvaneTest\Values)";
const wchar_t kImported[] = LR"(Software\TolvaneTest\Imported)";

RegValueStatement Removal(const std::wstring& name) {
    RegValueStatement value;
    value.name = name;
    value.absent = true;
    return value;
}

struct ValueCase {
    const char* what;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    std::wstring expectedData;  // the data part of the line, before any continuation line
};

std::vector<ValueCase> Cases() {
    DWORD number = 0xdeadbeef;
    unsigned long long big = 0x0123456789abcdefULL;
    std::vector<BYTE> longBinary(100);
    for (size_t i = 0; i < longBinary.size(); ++i) {
        longBinary[i] = static_cast<BYTE>(i * 7);
    }
    const std::wstring multi(L"first\0second \"two\"\0\0", 21);
    return {
        {"text", L"Plain", REG_SZ, Text(L"hh:mm:ss tt"), L"\"hh:mm:ss tt\""},
        {"quotes and backslashes", LR"(Q "a" \b\)", REG_SZ, Text(LR"(C:\Path\"x"\)"), LR"("C:\\Path\\\"x\"\\")"},
        {"empty text", L"Empty", REG_SZ, Text(L""), L"\"\""},
        {"non-ASCII", L"Gr\u00f6\u00dfe \u2713 \u65e5\u672c", REG_SZ,
         Text(L"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u20ac"), L"\"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u20ac\""},
        {"unnamed", L"", REG_SZ, Text(L"@SYS:DoesNotExist"), L"\"@SYS:DoesNotExist\""},
        {"a name that is @", L"@", REG_SZ, Text(L"at"), L"\"at\""},
        {"expandable", L"Expand", REG_EXPAND_SZ, Text(L"%SystemRoot%\\x"), L"hex(2):25,00,53,00,79,00,73,00,74,00,"},
        {"several texts", L"Multi", REG_MULTI_SZ, Bytes(multi.data(), multi.size() * sizeof(wchar_t)),
         L"hex(7):66,00,69,00,72,00,73,00,74,00,"},
        {"dword", L"Number", REG_DWORD, Bytes(&number, 4), L"dword:deadbeef"},
        {"qword", L"Big", REG_QWORD, Bytes(&big, 8), L"hex(b):ef,cd,ab,89,67,45,23,01"},
        {"binary over several lines", L"Binary", REG_BINARY, longBinary, L"hex:00,07,0e,15,1c,23,2a,31,38,3f,"},
        {"empty binary", L"EmptyBinary", REG_BINARY, {}, L"hex:"},
        {"none", L"None", REG_NONE, {1, 2, 3}, L"hex(0):01,02,03"},
        {"empty none", L"EmptyNone", REG_NONE, {}, L"hex(0):"},
        {"text without its NUL", L"Unterminated", REG_SZ, {'a', 0, 'b', 0}, L"hex(1):61,00,62,00"},
        {"text with a line break", L"Lines", REG_SZ, Text(L"a\r\nb"), L"hex(1):61,00,0d,00,0a,00,62,00,00,00"},
        {"dword of the wrong size", L"ShortNumber", REG_DWORD, {1, 2}, L"hex(4):01,02"},
    };
}

HKEY CreateScratch(const wchar_t* path) {
    RegDeleteTreeW(HKEY_CURRENT_USER, path);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

void WriteCases(HKEY key) {
    for (const ValueCase& value : Cases()) {
        ASSERT_EQ(SetValueBytes(key, value.name, value.type, value.data), ERROR_SUCCESS) << value.what;
    }
}

// Every value of the key as the registry reports it, in its own order.
RegKeyStatement ReadKey(HKEY hive, const std::wstring& path) {
    RegKeyStatement statement;
    statement.hive = hive;
    statement.path = path;
    UniqueKey key;
    EXPECT_EQ(RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        DWORD size = 0;
        if (RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            break;
        }
        RegValueStatement value;
        value.name.assign(name, nameLength);
        value.type = type;
        value.data.resize(size);
        nameLength = 256;
        RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, value.data.data(), &size);
        statement.values.push_back(value);
    }
    return statement;
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::wstring TempFile(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// Wine's own reg.exe, started by its full path; its exit code.
TEST(RegistryFileTest, EveryValueTypeIsWrittenAsRegeditWritesItAndReadBackByteForByte) {
    UniqueKey key(CreateScratch(kScratch));
    WriteCases(key.get());
    RegKeyStatement read = ReadKey(HKEY_CURRENT_USER, kScratch);
    ASSERT_EQ(read.values.size(), Cases().size());

    for (const ValueCase& expected : Cases()) {
        SCOPED_TRACE(expected.what);
        RegValueStatement value{expected.name, false, expected.type, expected.data};
        std::wstring line = FormatValueLine(value);
        std::wstring removal = FormatValueLine(Removal(expected.name));
        std::wstring namePart = removal.substr(0, removal.size() - 1);
        ASSERT_EQ(line.compare(0, namePart.size(), namePart), 0) << ToUtf8(line);
        std::wstring data = line.substr(namePart.size());
        size_t lineEnd = data.find(L"\r\n");
        if (lineEnd == std::wstring::npos) {
            EXPECT_EQ(data, expected.expectedData);
        } else {
            EXPECT_EQ(data.substr(0, expected.expectedData.size()), expected.expectedData) << ToUtf8(data);
        }
    }

    EXPECT_EQ(FormatValueLine(Removal(LR"(Q "a" \b\)")), LR"("Q \"a\" \\b\\"=-)");
    EXPECT_EQ(FormatValueLine(Removal(L"")), L"@=-");
    EXPECT_EQ(FormatValueLine(Removal(L"@")), L"\"@\"=-");

    std::wstring text = FormatRegistryText({read});
    RegDocument parsed = ParseRegistryText(DecodeRegistryFile(EncodeRegistryFile(text)));
    ASSERT_EQ(parsed.keys.size(), 1u);
    ASSERT_EQ(parsed.keys[0].values.size(), read.values.size());
    EXPECT_EQ(parsed.keys[0].FullName(), read.FullName());
    for (size_t i = 0; i < read.values.size(); ++i) {
        SCOPED_TRACE(ToUtf8(read.values[i].name));
        EXPECT_EQ(parsed.keys[0].values[i].name, read.values[i].name);
        EXPECT_EQ(parsed.keys[0].values[i].type, read.values[i].type);
        EXPECT_EQ(parsed.keys[0].values[i].data, read.values[i].data);
    }
}

// Wine's reg.exe exports the same text as this writer for every type. It differs from Windows
// in three cases left out here: a line break inside a text becomes its own escape "\r\n", where this
// writer keeps to hex(1):, a REG_DWORD of another size than 4 becomes four bytes read past its end,
// and a text without its NUL loses its last character ("a" for the bytes of "ab").
TEST(RegistryFileTest, TheTextIsTheSameAsRegExportWrites) {
    UniqueKey key(CreateScratch(kScratch));
    WriteCases(key.get());
    RegDeleteValueW(key.get(), L"Lines");
    RegDeleteValueW(key.get(), L"ShortNumber");
    RegDeleteValueW(key.get(), L"Unterminated");
    key.reset();
    std::wstring exported = TempFile(L"tolvane-export.reg");
    DeleteFileW(exported.c_str());
    ASSERT_EQ(RunReg(L"export \"HKEY_CURRENT_USER\\" + std::wstring(kScratch) + L"\" \"" + exported + L"\" /y"), 0u);
    std::string theirs = ReadFile(exported);
    ASSERT_GE(theirs.size(), 2u);
    EXPECT_EQ(static_cast<BYTE>(theirs[0]), 0xFF);
    EXPECT_EQ(static_cast<BYTE>(theirs[1]), 0xFE);

    std::wstring ours = FormatRegistryText({ReadKey(HKEY_CURRENT_USER, kScratch)});
    EXPECT_EQ(ToUtf8(ours), ToUtf8(DecodeRegistryFile(theirs)));
    EXPECT_EQ(EncodeRegistryFile(ours), theirs);
}

// A file this writer made, imported by Wine's reg.exe, gives back every value byte for byte;
// "=-" and "[-KEY]" remove. Left out: a text without its NUL, which reg.exe stores with a NUL more
// (its own write meets the system's completion of such texts; the program's undo keeps the bytes).
TEST(RegistryFileTest, RegImportOfTheWrittenFileRestoresEveryValueAndRemovesWhatItSays) {
    UniqueKey key(CreateScratch(kScratch));
    WriteCases(key.get());
    RegDeleteValueW(key.get(), L"Unterminated");
    key.reset();
    RegKeyStatement read = ReadKey(HKEY_CURRENT_USER, kScratch);

    UniqueKey imported(CreateScratch(kImported));
    RegSetValueExW(imported.get(), L"Gone", 0, REG_SZ, Text(L"x").data(), 4);
    imported.reset();
    RegKeyStatement target = read;
    target.path = kImported;
    RegValueStatement gone;
    gone.name = L"Gone";
    gone.absent = true;
    target.values.push_back(gone);
    RegKeyStatement removed;
    removed.hive = HKEY_CURRENT_USER;
    removed.path = std::wstring(kImported) + L"\\Child";
    removed.absent = true;
    UniqueKey child(CreateScratch((std::wstring(kImported) + L"\\Child\\Grandchild").c_str()));
    child.reset();

    std::wstring file = TempFile(L"tolvane-import.reg");
    WriteFile(file, EncodeRegistryFile(FormatRegistryText({target, removed}, {L"a comment"})));
    ASSERT_EQ(RunReg(L"import \"" + file + L"\""), 0u);

    RegKeyStatement after = ReadKey(HKEY_CURRENT_USER, kImported);
    ASSERT_EQ(after.values.size(), read.values.size());
    for (const RegValueStatement& expected : read.values) {
        SCOPED_TRACE(ToUtf8(expected.name));
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, kImported, expected.name));
        auto found = std::find_if(after.values.begin(), after.values.end(),
                                  [&](const RegValueStatement& value) { return value.name == expected.name; });
        ASSERT_NE(found, after.values.end());
        EXPECT_EQ(found->type, expected.type);
        EXPECT_EQ(found->data, expected.data);
    }
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, kImported, L"Gone"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kImported) + L"\\Child"));
}

}  // namespace
