// A 32-bit process on 64-bit Windows must change the keys 64-bit Windows reads, not the
// WOW6432Node copies. Runs in a win64 prefix; a process that is not under WOW64 skips.
#include "registry/Registry.h"

#include <gtest/gtest.h>

namespace {

const wchar_t kKey[] = L"Software\\TolvaneWow64Test";

bool ExistsInView(REGSAM view, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

TEST(RegistryWow64Test, WritesAndDeletesReachThe64BitView) {
    if (!Registry::RunningUnderWow64()) {
        GTEST_SKIP() << "This process is not a 32-bit process on 64-bit Windows (pointer size " << sizeof(void*)
                     << "): the 64-bit view is the only view here. Run the 32-bit build in a win64 prefix.";
    }
    {
        Registry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::wstring(kKey) + L"\\", true));
        reg.WriteString(L"Written", L"by the 32-bit exe");
    }
    EXPECT_TRUE(ExistsInView(KEY_WOW64_64KEY, L"Written"));
    EXPECT_FALSE(ExistsInView(KEY_WOW64_32KEY, L"Written")) << "landed under WOW6432Node";

    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.DeleteKey(kKey));
    EXPECT_FALSE(ExistsInView(KEY_WOW64_64KEY, L"Written"));
}

}  // namespace
