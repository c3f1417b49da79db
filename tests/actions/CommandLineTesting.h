#pragma once

// Tolvane.exe started with switches, as a script starts it: its output read from a pipe, its
// exit code, and its JSON report read with a strict parser.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/Text.h"
#include "tests/driver/AppDriver.h"
#include "tests/fixtures/JsonReader.h"

namespace actions_test {

struct CommandLineRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::wstring output;
};

// Starts the program with the arguments, its output and errors into one pipe, and waits for it.
inline CommandLineRun RunTolvane(const std::wstring& arguments, int timeoutMs = 120000) {
    CommandLineRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const std::wstring exe = driver::DefaultAppPath();
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "Tolvane.exe did not start";
        return run;
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(readEnd);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutMs)), WAIT_OBJECT_0) << "still running";
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.output = FromUtf8(bytes);
    return run;
}

// A report read and parsed; a parse error fails the test.
inline tolvane_test::JsonValue ReadReport(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_FALSE(bytes.str().empty()) << "no report at " << ToUtf8(path);
    try {
        return tolvane_test::JsonReader::Parse(bytes.str());
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        return {};
    }
}

// A file in the prefix's temporary folder, not there yet.
inline std::wstring ReportPath(const std::wstring& name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::wstring path = std::wstring(folder) + name;
    DeleteFileW(path.c_str());
    return path;
}

// The names of the report's routines with that status.
inline std::set<std::wstring> RoutinesWithStatus(const tolvane_test::JsonValue& routines, const std::wstring& status) {
    std::set<std::wstring> names;
    for (const tolvane_test::JsonValue& routine : routines.items) {
        if (routine[L"status"].text == status) {
            names.insert(routine[L"name"].text);
        }
    }
    return names;
}

inline bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

}  // namespace actions_test
