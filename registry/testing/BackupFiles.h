#pragma once

// File helpers of the backup tests: raw bytes in and out, and a clean slate of backups folders.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/Backup.h"
#include "registry/testing/RegFile.h"

inline std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << ToUtf8(path);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// Every file in every backups folder, and the folders' last levels.
inline void RemoveBackups() {
    for (const BackupPlace& place : UndoPlaces()) {
        const std::wstring folder = place.Folder();
        for (const std::wstring& name : FileNamesIn(folder)) {
            DeleteFileW((folder + L"\\" + name).c_str());
        }
        RemoveDirectoryW(folder.c_str());
        DeleteFileW(folder.c_str());
    }
}
