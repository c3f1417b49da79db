// The memory a backup takes, read from GetProcessMemoryInfo as a benchmark reads it: with a 16 MB
// value in a recorded subtree, the peak stays within three times the value above what the process
// used before. Alone in its exe, so that no other test's peak hides this one's.
#include "registry/Backup.h"

#include <psapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/Text.h"

namespace {

const wchar_t kScratch[] = LR"(Software\TolvaneTest\Memory)";
constexpr size_t kValueBytes = 16 * 1024 * 1024;

PROCESS_MEMORY_COUNTERS Counters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

TEST(BackupMemory, ALargeValueIsStreamedToTheFile) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    {
        std::vector<BYTE> big(kValueBytes);
        for (size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<BYTE>(i * 7);
        }
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (std::wstring(kScratch) + L"\\Tree").c_str(), L"Big", REG_BINARY,
                                  big.data(), static_cast<DWORD>(big.size())),
                  ERROR_SUCCESS);
    }
    const KeyVisit visit = {Hive::HKCU, L"Software\\TolvaneTest\\Memory\\", {KeyOperation::DeleteKey(L"Tree")}};
    const SIZE_T before = Counters().WorkingSetSize;
    WrittenBackup written = WriteBackup(L"Test", {&visit});
    const SIZE_T peak = Counters().PeakWorkingSetSize;
    const double aboveMiB = (peak > before ? peak - before : 0) / 1048576.0;
    std::printf("backup of a 16 MiB value: peak working set %.1f MiB above the %.1f MiB before\n", aboveMiB,
                before / 1048576.0);
    EXPECT_LE(peak - before, 3 * kValueBytes);

    WIN32_FILE_ATTRIBUTE_DATA file{};
    ASSERT_TRUE(GetFileAttributesExW(written.path.c_str(), GetFileExInfoStandard, &file));
    EXPECT_GT(file.nFileSizeLow, 6 * kValueBytes) << "the value is in the file";
    DeleteFileW(written.path.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
}

}  // namespace
