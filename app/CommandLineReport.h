#pragma once

// The command line's output: the lines it prints and the JSON report it writes.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Version.h"
#include "base/ActionFailure.h"
#include "base/Json.h"
#include "base/UniqueHandle.h"
#include "registry/Check.h"
#include "registry/Hijacks.h"

namespace cli {

inline constexpr wchar_t kVersion[] = L"" TOLVANE_VERSION_TEXT;
// Raised only when a change to the report would break a script that reads it.
inline constexpr int kReportVersion = 1;

// Where the lines go: the handle the program was started with (a pipe or a file), else the
// console of the program that started it; nowhere when quiet or when there is neither.
class Output {
  public:
    explicit Output(bool quiet) {
        if (quiet) {
            return;
        }
        HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
        if (given && given != INVALID_HANDLE_VALUE && GetFileType(given) != FILE_TYPE_UNKNOWN) {
            out_ = given;
        } else if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            console_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
            out_ = console_ ? console_.get() : nullptr;
        }
        DWORD mode = 0;
        isConsole_ = out_ && GetConsoleMode(out_, &mode);
    }

    // Registry data and file names come from the PC: nothing in them may act on the console.
    void Line(const std::wstring& text = L"") const {
        if (!out_) {
            return;
        }
        const std::wstring line = EscapeForConsole(text) + L"\r\n";
        DWORD written = 0;
        if (isConsole_) {
            WriteConsoleW(out_, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
            return;
        }
        const std::string bytes = ToUtf8(line);
        WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

  private:
    HANDLE out_ = nullptr;
    bool isConsole_ = false;
    UniqueFileHandle console_;
};

Json FailuresJson(const std::vector<ActionFailure>& failures);
Json ChangesJson(const std::vector<PendingChange>& changes);
Json AttributesJson(DWORD attributes);
Json HijacksJson(const std::vector<Hijack>& hijacks, const std::vector<ActionFailure>* failures = nullptr);

// Writes the report, when one was asked for, with the exit code; returns the code, 4 instead of
// 0 or 1 when the report could not be written.
int WriteReport(const std::optional<std::wstring>& path, Json& report, int code, const Output& out);

}  // namespace cli
