#pragma once

// Tolvane.exe started with switches, as a script starts it: its output read from a pipe, its
// exit code, and its JSON report read with a strict parser.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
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

// The file after /report in a command line, quoted or not; empty when there is none.
inline std::wstring ReportArgument(const std::wstring& arguments) {
    const size_t at = arguments.find(L"/report ");
    if (at == std::wstring::npos) {
        return {};
    }
    size_t start = arguments.find_first_not_of(L' ', at + 8);
    if (start == std::wstring::npos) {
        return {};
    }
    const wchar_t end = arguments[start] == L'"' ? L'"' : L' ';
    start += end == L'"' ? 1 : 0;
    const size_t stop = arguments.find(end, start);
    return arguments.substr(start, stop == std::wstring::npos ? std::wstring::npos : stop - start);
}

// Every report a test makes the program write is copied to TOLVANE_REPORT_COPIES, named after
// the test, where the schema test (tests/check_reports.py) validates it after the run.
inline void KeepReportCopy(const std::wstring& arguments) {
    const std::wstring report = ReportArgument(arguments);
    const wchar_t* folder = _wgetenv(L"TOLVANE_REPORT_COPIES");
    if (report.empty() || !folder || GetFileAttributesW(report.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = test ? FromUtf8(std::string(test->test_suite_name()) + "." + test->name()) : L"outside";
    std::replace_if(
        name.begin(), name.end(), [](wchar_t c) { return !iswalnum(c) && c != L'.'; }, L'_');
    CreateDirectoryW(folder, nullptr);
    for (int n = 1; n < 1000; ++n) {
        const std::wstring copy = std::wstring(folder) + L"\\" + name + L"-" + std::to_wstring(n) + L".json";
        if (CopyFileW(report.c_str(), copy.c_str(), TRUE) ||
            (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)) {
            return;
        }
    }
}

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
    // Read until the program has ended, not until the pipe closes: a process it started (attrib,
    // or Wine's console host for it) may hold the pipe a while longer.
    std::string bytes;
    char buffer[4096];
    auto drain = [&] {
        DWORD available = 0, read = 0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr) && read > 0) {
            bytes.append(buffer, read);
        }
    };
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    DWORD waited = WAIT_TIMEOUT;
    while (waited == WAIT_TIMEOUT && GetTickCount64() < deadline) {
        drain();
        waited = WaitForSingleObject(process.hProcess, 50);
    }
    drain();
    CloseHandle(readEnd);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "still running";
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 0xFFFFFFFF);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.output = FromUtf8(bytes);
    KeepReportCopy(arguments);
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

// Tolvane.log in %ProgramData%\Velmora\Tolvane\Backups, where a run that can write machine-wide
// keys logs, as every run under Wine can.
inline std::wstring MachineLogPath(const wchar_t* name = L"Tolvane.log") {
    wchar_t programData[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData);
    return std::wstring(programData) + L"\\Velmora\\Tolvane\\Backups\\" + name;
}

// The file's bytes; empty when there is none.
inline std::string FileBytes(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The log's text after its byte-order mark; a log without one fails the test.
inline std::wstring LogText(const std::wstring& path = MachineLogPath()) {
    const std::string bytes = FileBytes(path);
    if (bytes.rfind("\xEF\xBB\xBF", 0) != 0) {
        ADD_FAILURE() << "no UTF-8 byte-order mark at the start of " << ToUtf8(path);
        return FromUtf8(bytes);
    }
    return FromUtf8(std::string_view(bytes).substr(3));
}

inline bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

}  // namespace actions_test
