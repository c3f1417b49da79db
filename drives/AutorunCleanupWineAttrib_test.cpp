// The cleanup with Wine's own attrib: it clears only the last "-" flag given (read-only here),
// which is what lets the file be deleted. Drives: C: hd (this prefix's own), E: floppy.
#include <windows.h>

#include <gtest/gtest.h>

#include "drives/AutorunCleanup.h"

namespace {

TEST(AutorunCleanupWineAttribTest, DeletesHiddenSystemReadOnlyAutorunFiles) {
    for (const wchar_t* path : {L"C:\\autorun.inf", L"E:\\autorun.inf"}) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
        ASSERT_FALSE(DeleteFileW(path)) << "read-only files cannot be deleted before attrib ran";
    }
    ASSERT_TRUE(CleanAutorunFiles());
    EXPECT_EQ(GetFileAttributesW(L"C:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L"E:\\autorun.inf"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
