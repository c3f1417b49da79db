// The registry object against the real registry of a throwaway Wine prefix.
#include "registry/Registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Text.h"
#include "registry/testing/RegistryLink.h"

namespace {

// Has no leading or trailing backslash, so tests add their own: a suffix for a subkey, or a
// backslash in front to start from the root while a key is open.
const std::wstring kBase = L"Software\\TolvaneRegistryTest";

// Independent raw readers, so the object is not checked against itself.
struct RawValue {
    // Tells a missing value from one that exists but is empty; size and type alone could not,
    // since an existing REG_NONE value without data looks the same as the defaults below.
    bool exists = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A key that cannot be opened and a value that cannot be queried both come back as exists ==
// false, so a test that must tell them apart also asks KeyExists.
RawValue ReadRaw(HKEY root, const std::wstring& key, const std::wstring& name) {
    RawValue value;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return value;
    }
    DWORD size = 0;
    // The first query passes no buffer and only learns type and size in bytes; the second fills
    // the vector once it has that size. A REG_SZ "x" stored with its NUL gives 4.
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.exists = true;
        value.data.resize(size);
        RegQueryValueExW(handle, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    }
    RegCloseKey(handle);
    return value;
}

// Opening follows a registry link, so for a link this answers whether its target can be opened.
// The link tests therefore ask LinkExists about the link itself.
bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// Creates the key and any missing parents first. The size is in bytes and must include the NUL of
// a text, as sizeof on a wchar_t array does. A failed ASSERT leaves only this helper, not the
// calling test.
void WriteRaw(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(handle);
}

// One call makes the whole path: Tree\A\A1\Deep below kBase creates four keys when none of them
// exists.
void CreateRaw(const std::wstring& key) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// Turns a RegistryError into its message so that a test can compare text. An action that raises
// nothing yields "(no error)", which fails such a comparison readably; exceptions of other types
// pass through.
std::wstring ErrorOf(auto&& action) {
    try {
        action();
    } catch (const RegistryError& error) {
        return error.Message();
    }
    return L"(no error)";
}

class RegistryTest : public testing::Test {
  protected:
    // Clears before each test rather than after, so leftovers of an aborted run do no harm. The
    // result is ignored because the key is usually absent. Only the current user's tree is
    // cleared: keys under another root or outside kBase are the test's own to remove.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str()); }
};

TEST_F(RegistryTest, NewObjectStartsAtCurrentUserWithFullAccessAndNoKey) {
    Registry reg;
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(reg.Access(), static_cast<REGSAM>(KEY_ALL_ACCESS));
    EXPECT_EQ(reg.CurrentKey(), nullptr);
    // No key open: a value delete has nothing to work on.
    EXPECT_FALSE(reg.DeleteValue(L"Anything"));
    // Without SetRootKey the key lands under the current user, open for writing and deleting.
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\Fresh", true));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\Fresh"));
    reg.WriteInteger(L"Written", 7);
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase + L"\\Fresh", L"Written").exists);
    EXPECT_TRUE(reg.DeleteValue(L"Written"));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kBase + L"\\Fresh", L"Written").exists);
}

TEST_F(RegistryTest, OpenKeyCreatesEveryMissingKeyOfAPathWithTrailingBackslash) {
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\One\\Two\\Three\\", true));
    EXPECT_NE(reg.CurrentKey(), nullptr);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\One\\Two\\Three"));
    reg.WriteInteger(L"Here", 1);
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase + L"\\One\\Two\\Three", L"Here").exists);
}

TEST_F(RegistryTest, FailedOpenReturnsFalseAndKeepsTheCurrentKey) {
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(L"\\" + kBase + L"\\", true));
    HKEY before = reg.CurrentKey();
    // With false as second argument a missing key is not created, so the open fails. Both failures
    // here happen while a key is open, and the handle compared at the end shows that neither
    // closed or replaced it.
    EXPECT_FALSE(reg.OpenKey(L"\\" + kBase + L"\\Missing\\", false));
    // Key names are limited to 255 characters: creation is refused.
    EXPECT_FALSE(reg.OpenKey(L"\\" + kBase + L"\\" + std::wstring(300, L'k') + L"\\", true));
    EXPECT_EQ(reg.CurrentKey(), before);
}

TEST_F(RegistryTest, ChangingTheRootClosesTheOpenKey) {
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    // Selecting the root already in use must change nothing, while a different root has to drop
    // the open key, which belongs to the old one.
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_NE(reg.CurrentKey(), nullptr) << "selecting the same root keeps the key";
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.CurrentKey(), nullptr);
    EXPECT_EQ(reg.RootKey(), HKEY_LOCAL_MACHINE);
}

TEST_F(RegistryTest, WritesStoreTheirTypesAndBytes) {
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    reg.WriteInteger(L"Number", -1);
    reg.WriteString(L"Text", L"@SYS:DoesNotExist");
    reg.WriteString(L"Empty", L"");
    // An empty name addresses the key's default value, which is read back below under the same
    // empty name.
    reg.WriteString(L"", L"default");
    reg.WriteString(L"Trailing ", L"x");

    RawValue number = ReadRaw(HKEY_CURRENT_USER, kBase, L"Number");
    EXPECT_EQ(number.type, static_cast<DWORD>(REG_DWORD));
    // -1 is stored as the DWORD 0xFFFFFFFF, so all four bytes are FF.
    EXPECT_EQ(number.data, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

    RawValue text = ReadRaw(HKEY_CURRENT_USER, kBase, L"Text");
    EXPECT_EQ(text.type, static_cast<DWORD>(REG_SZ));
    // 17 characters and the NUL make 18 wchar_t of 2 bytes, 36 bytes in all. This is an ASSERT
    // because the next line builds a string from the bare pointer and relies on that NUL.
    ASSERT_EQ(text.data.size(), (17 + 1) * sizeof(wchar_t)) << "the text and its terminating NUL";
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(text.data.data())), L"@SYS:DoesNotExist");

    RawValue empty = ReadRaw(HKEY_CURRENT_USER, kBase, L"Empty");
    EXPECT_TRUE(empty.exists);
    EXPECT_EQ(empty.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(empty.data, (std::vector<BYTE>{0, 0})) << "an empty string, one character long";

    RawValue byDefault = ReadRaw(HKEY_CURRENT_USER, kBase, L"");
    ASSERT_TRUE(byDefault.exists);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(byDefault.data.data())), L"default");

    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase, L"Trailing ").exists) << "a trailing blank is part of the name";
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kBase, L"Trailing").exists);
}

// A value put back from a backup keeps its bytes, also a text the system would otherwise
// complete with a NUL because one follows the bytes in memory.
TEST_F(RegistryTest, WriteValueStoresExactlyTheBytesGiven) {
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The texts differ in how they end: without a NUL, in the middle of a character (3 bytes),
    // with a NUL, with only one of the closing NULs of a list, and with no bytes at all. The
    // binary value has the bytes of the first case, to show that the type makes no difference.
    const Case cases[] = {
        {L"Unterminated", REG_SZ, {'a', 0, 'b', 0}},
        {L"UnterminatedExpand", REG_EXPAND_SZ, {'%', 0, 'x', 0}},
        {L"OddLength", REG_SZ, {'a', 0, 'b'}},
        {L"Terminated", REG_SZ, {'a', 0, 0, 0}},
        {L"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0}},
        {L"EmptyText", REG_SZ, {}},
        {L"Binary", REG_BINARY, {'a', 0, 'b', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        // NULs after the bytes in the vector's own storage: what the system looks at.
        RegistryValue value{c.type, c.data};
        value.data.resize(c.data.size() + 4, 0);
        // Shrinking a vector keeps its buffer, so for four data bytes the four zeros stay directly
        // behind them in memory. Only the size handed to WriteValue says where the data ends.
        value.data.resize(c.data.size());
        reg.WriteValue(c.name, value);
        RawValue stored = ReadRaw(HKEY_CURRENT_USER, kBase, c.name);
        ASSERT_TRUE(stored.exists);
        EXPECT_EQ(stored.type, c.type);
        EXPECT_EQ(stored.data, c.data);
    }
}

TEST_F(RegistryTest, FailedWritesRaiseTheirMessage) {
    // The key has to exist beforehand, since the read-only open below does not create it.
    CreateRaw(kBase);
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Must come before OpenKey: a handle's rights are fixed when it is opened, so the writes below
    // fail on a handle that can only read.
    reg.SetAccess(KEY_READ);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", false));
    EXPECT_EQ(ErrorOf([&] { reg.WriteInteger(L"NoDrives", 0); }), L"Failed to set data for 'NoDrives'");
    EXPECT_EQ(ErrorOf([&] { reg.WriteString(L"", L"x"); }), L"Failed to set data for ''");
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kBase, L"NoDrives").exists);

    Registry closed;
    EXPECT_EQ(ErrorOf([&] { closed.WriteInteger(L"Value", 1); }), L"Failed to set data for 'Value'")
        << "no open key is a failed write too";
}

// Covers both signs of a DWORD and two kinds of failure, which raise different messages: the value
// cannot be fetched as a DWORD, or it is fetched but has another type.
TEST_F(RegistryTest, ReadIntegerReturnsDwordsAndRaisesOnEverythingElse) {
    DWORD two = 2;
    DWORD minusOne = 0xFFFFFFFF;
    const wchar_t longText[] = L"long text value";
    const BYTE shortBinary[] = {1, 2};
    unsigned long long eight = 8;
    WriteRaw(kBase, L"Two", REG_DWORD, &two, sizeof two);
    WriteRaw(kBase, L"MinusOne", REG_DWORD, &minusOne, sizeof minusOne);
    WriteRaw(kBase, L"LongText", REG_SZ, longText, sizeof longText);
    WriteRaw(kBase, L"ShortBinary", REG_BINARY, shortBinary, sizeof shortBinary);
    WriteRaw(kBase, L"Qword", REG_QWORD, &eight, sizeof eight);

    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    EXPECT_EQ(reg.ReadInteger(L"Two"), 2);
    EXPECT_EQ(reg.ReadInteger(L"MinusOne"), -1);

    struct Case {
        const wchar_t* name;
        const wchar_t* message;
    };
    // The text takes 32 bytes and the qword 8, more than the 4 of a DWORD, so they fail like a
    // missing value. The binary of 2 bytes would fit, and only its type gives it away.
    for (const Case& c :
         {Case{L"Missing", L"Failed to get data for 'Missing'"},
          Case{L"LongText", L"Failed to get data for 'LongText'"}, Case{L"Qword", L"Failed to get data for 'Qword'"},
          Case{L"ShortBinary", L"Invalid data type for 'ShortBinary'"}}) {
        EXPECT_EQ(ErrorOf([&] { reg.ReadInteger(c.name); }), c.message) << ToUtf8(c.name);
    }
}

TEST_F(RegistryTest, DeleteValueReportsWhetherItDeleted) {
    DWORD one = 1;
    WriteRaw(kBase, L"Gone", REG_DWORD, &one, sizeof one);
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    EXPECT_TRUE(reg.DeleteValue(L"Gone"));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, kBase, L"Gone").exists);
    EXPECT_FALSE(reg.DeleteValue(L"Gone"));
}

TEST_F(RegistryTest, DeleteKeyRemovesAWholeTree) {
    DWORD one = 1;
    // Gives the tree several branches of different depth, because the plain Windows call for
    // deleting a key refuses one that still has subkeys. Children must go before their parents,
    // and a level with siblings must be emptied completely.
    for (const wchar_t* path : {L"\\Tree\\A\\A1\\Deep", L"\\Tree\\A\\A2", L"\\Tree\\B", L"\\Tree\\C\\C1"}) {
        CreateRaw(kBase + path);
    }
    // Values at the deepest key and at the top show that keys holding values go as well.
    WriteRaw(kBase + L"\\Tree\\A\\A1\\Deep", L"Debugger", REG_DWORD, &one, sizeof one);
    WriteRaw(kBase + L"\\Tree", L"Debugger", REG_DWORD, &one, sizeof one);
    CreateRaw(kBase + L"\\Sibling");

    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    EXPECT_TRUE(reg.DeleteKey(L"Tree"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\Tree"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\Sibling"));
    EXPECT_FALSE(reg.DeleteKey(L"Tree")) << "nothing left to delete";
    EXPECT_FALSE(reg.DeleteKey(L"Missing"));
}

// Values and subkeys of a key have separate name spaces, so "Twin" can be both at once. DeleteKey
// must neither take the value along nor fall back to a value when no subkey has the name.
TEST_F(RegistryTest, ValueAndSubkeyOfTheSameNameAreDeletedSeparately) {
    DWORD one = 1;
    CreateRaw(kBase + L"\\Twin");
    WriteRaw(kBase, L"Twin", REG_DWORD, &one, sizeof one);
    WriteRaw(kBase, L"OnlyValue", REG_DWORD, &one, sizeof one);

    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    EXPECT_TRUE(reg.DeleteKey(L"Twin"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\Twin"));
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase, L"Twin").exists) << "the value of that name is untouched";

    EXPECT_FALSE(reg.DeleteKey(L"OnlyValue")) << "a value is not a key";
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase, L"OnlyValue").exists);
}

// With no key open the path is taken from the root key; in the other tests DeleteKey gets a name
// relative to the open key.
TEST_F(RegistryTest, DeleteKeyFromTheRootWhenNoKeyIsOpen) {
    CreateRaw(kBase + L"\\FromRoot\\Child");
    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_TRUE(reg.DeleteKey(kBase + L"\\FromRoot"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\FromRoot"));
}

// The tree a planted link points to, with a value and a subkey, for the link tests.
const std::wstring kVictim = L"Software\\TolvaneVictim";

// Rebuilt from nothing on each call, since this tree lies outside kBase and SetUp does not clear
// it. Damage from one case thus cannot carry over into the next.
void PlantVictim() {
    DWORD one = 1;
    RegDeleteTreeW(HKEY_CURRENT_USER, kVictim.c_str());
    CreateRaw(kVictim + L"\\Child\\Grandchild");
    WriteRaw(kVictim, L"Kept", REG_DWORD, &one, sizeof one);
    WriteRaw(kVictim + L"\\Child\\Grandchild", L"Kept", REG_DWORD, &one, sizeof one);
}

// Checks a value in the target itself and one two levels below it. The second can only be read
// while the keys on its path still exist.
void ExpectVictimIntact() {
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kVictim, L"Kept").exists) << "the link's target lost its value";
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kVictim + L"\\Child\\Grandchild", L"Kept").exists)
        << "the link's target lost its tree";
}

// A link planted where a key is deleted, or anywhere below it, goes as a link.
TEST_F(RegistryTest, DeleteKeyRemovesPlantedLinksAndLeavesTheirTargets) {
    // A registry link stores a native path, where HKEY_CURRENT_USER does not exist as a name, so
    // the user's own native path has to be put in front.
    const std::wstring target = tolvane_test::CurrentUserNativePath() + L"\\" + kVictim;
    struct Case {
        const wchar_t* link;     // below kBase
        const wchar_t* deleted;  // the key deleted, below kBase
    };
    // The first case deletes the link by its own name; the second deletes a tree that holds the
    // link two levels down, where the recursion has to notice it.
    for (const Case& c : {Case{L"\\Link", L"Link"}, Case{L"\\Tree\\A\\Link", L"Tree"}}) {
        SCOPED_TRACE(ToUtf8(c.link));
        PlantVictim();
        CreateRaw(kBase + L"\\Tree\\B");
        ASSERT_TRUE(tolvane_test::PlantRegistryLink(HKEY_CURRENT_USER, kBase + c.link, target));
        ASSERT_TRUE(tolvane_test::LinkExists(HKEY_CURRENT_USER, kBase + c.link));
        // Reads the victim's value through the link. Without this, a link leading nowhere would
        // let the check of the victim pass without proving anything.
        ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase + c.link, L"Kept").exists)
            << "the link does not lead to the victim";

        Registry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
        EXPECT_TRUE(reg.DeleteKey(c.deleted));
        EXPECT_EQ(reg.LastError(), ERROR_SUCCESS);
        // Asked of the link itself, because KeyExists follows links and could not tell a removed
        // link from one whose target is gone.
        EXPECT_FALSE(tolvane_test::LinkExists(HKEY_CURRENT_USER, kBase + c.link)) << "the link is still there";
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\" + c.deleted));
        ExpectVictimIntact();
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kVictim.c_str());
}

// What the fixes report: not found apart from every other failure.
TEST_F(RegistryTest, DeletesTellWhyTheyFailed) {
    DWORD one = 1;
    CreateRaw(kBase + L"\\Sub");
    WriteRaw(kBase, L"Value", REG_DWORD, &one, sizeof one);

    Registry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(kBase + L"\\", true));
    EXPECT_FALSE(reg.DeleteKey(L"Missing"));
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg.DeleteValue(L"Missing"));
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);

    // Opened for reading only: both deletes are refused, and nothing goes.
    reg.SetAccess(KEY_READ);
    // The leading backslash makes the path start at the root although kBase is open. Opening again
    // is what brings the read-only access into force for the handle; the key exists, so true
    // creates nothing.
    ASSERT_TRUE(reg.OpenKey(L"\\" + kBase + L"\\", true));
    EXPECT_FALSE(reg.DeleteKey(L"Sub"));
    EXPECT_EQ(reg.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(reg.DeleteValue(L"Value"));
    EXPECT_EQ(reg.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kBase + L"\\Sub"));
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, kBase, L"Value").exists);

    // KeyExists takes the full path from the root even while kBase is open, unlike DeleteKey,
    // which was given just "Sub" above.
    EXPECT_TRUE(reg.KeyExists(kBase + L"\\Sub"));
    EXPECT_FALSE(reg.KeyExists(kBase + L"\\Missing"));
    EXPECT_FALSE(reg.OpenKey(L"\\" + kBase + L"\\Missing\\", false));
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, MachineKeysAreReachable) {
    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(L"Software\\TolvaneRegistryTest\\", true));
    reg.WriteInteger(L"Machine", 7);
    EXPECT_EQ(reg.ReadInteger(L"Machine"), 7);
    // Needed before the delete: with the key still open, the path would be looked up below it and
    // not found. The delete is also this test's cleanup, as SetUp leaves the machine root alone.
    reg.CloseKey();
    EXPECT_TRUE(reg.DeleteKey(L"Software\\TolvaneRegistryTest"));
}

}  // namespace
