/*
 * Appends a UTF-8 entry for an action to the log and renames the file when it grows too large.
 * LogAction is the way in: it gathers the time, user and elevation, gets a folder from LogFolder,
 * has FormatLogEntry build the text and AppendToLog write it. System errors come back as text
 * through these calls, so that the caller can show them beside the action's result.
 */
#include "app/ChangeLog.h"

#include <cstdlib>

#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UniqueHandle.h"
#include "registry/Backup.h"

namespace {

std::wstring Digits(int number, int width) {
    std::wstring text = std::to_wstring(number);
    // The size test keeps the unsigned subtraction from wrapping to a huge count. Digits(7, 2)
    // gives "07" and a longer number stays whole. Zeros would go before a minus sign, so callers
    // pass no negative numbers.
    return std::wstring(text.size() < static_cast<size_t>(width) ? width - text.size() : 0, L'0') + text;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    // "C:\a\b.reg" gives "C:\a", without the final backslash, which AppendToLog adds again.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// "DOMAIN\name" of the process's token; what the system says when it cannot name it.
std::wstring ThisUser() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return L"(user unknown: " + SysErrorMessage(GetLastError()) + L")";
    }
    UniqueKernelHandle token(raw);
    // Holds the TOKEN_USER and, behind it, the SID it points to. A SID takes at most 68 bytes, so
    // 256 are enough, and the alignment is needed for the cast below.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD needed = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed)) {
        return L"(user unknown: " + SysErrorMessage(GetLastError()) + L")";
    }
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, name, &nameLength, domain,
                           &domainLength, &use)) {
        return L"(user unknown: " + SysErrorMessage(GetLastError()) + L")";
    }
    return domainLength ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

long MinutesEastOfUtc() {
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    // Windows counts the bias as minutes to add to local time to get UTC, so west is positive and
    // the sign is turned at the end. A zone with bias -60 and daylight bias -60 gives 120 in
    // summer.
    long bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) {
        bias += zone.DaylightBias;
    } else if (which == TIME_ZONE_ID_STANDARD) {
        bias += zone.StandardBias;
    }
    return -bias;
}

// The log's name in the folder, opened to append, without following a link: a file of that name
// that is a link or has other names is refused, as the log would then change another file.
UniqueFileHandle OpenLog(const std::wstring& path, unsigned long long& size, std::wstring& reason) {
    // Append access without write access puts each write at the end of the file. Sharing for
    // reading lets others view the log but keeps a second writer out. The reparse flag opens a
    // link itself, so that the attribute test below can see it.
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        reason = path + L": " + SysErrorMessage(GetLastError());
        return {};
    }
    // Read from the open handle, so the file that is checked is the one written to.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        reason = path + L": " + SysErrorMessage(GetLastError());
        return {};
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.nNumberOfLinks > 1) {
        reason = path + L" is a link or a folder, not a log file";
        return {};
    }
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
    size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

}  // namespace

void ActionRecord::Add(std::wstring_view word, const std::wstring& text) {
    items.push_back(std::wstring(word) + L": " + text);
}

std::wstring LogTime(const SYSTEMTIME& local, long minutesEastOfUtc) {
    // The sign is written separately, so hours and minutes come from the absolute value: -210
    // gives 3 and 30, hence "-03:30".
    const long offset = std::labs(minutesEastOfUtc);
    return Digits(local.wYear, 4) + L"-" + Digits(local.wMonth, 2) + L"-" + Digits(local.wDay, 2) + L" " +
           Digits(local.wHour, 2) + L":" + Digits(local.wMinute, 2) + L":" + Digits(local.wSecond, 2) + L" " +
           (minutesEastOfUtc < 0 ? L"-" : L"+") + Digits(static_cast<int>(offset / 60), 2) + L":" +
           Digits(static_cast<int>(offset % 60), 2);
}

std::wstring FormatLogEntry(const ActionRecord& record, const LogContext& context) {
    std::wstring text = context.time + L"  " + EscapeForConsole(record.action) + L"  (" +
                        (context.from == RunFrom::Window ? L"window" : L"command line") + L", " +
                        EscapeForConsole(context.user) + L", " + (context.elevated ? L"elevated" : L"not elevated") +
                        L")\r\n";
    for (const std::wstring& item : record.items) {
        text += L"  " + EscapeForConsole(item) + L"\r\n";
    }
    text += L"  result: " + EscapeForConsole(record.result) + L"\r\n";
    return text;
}

bool LogRollsOver(unsigned long long logBytes, unsigned long long entryBytes) {
    // Exactly 1 MiB still fits: 1048000 bytes plus 576 stays, plus 577 rolls over. Without the
    // first test, an oversized entry would push an empty log over the old one.
    return logBytes > 0 && logBytes + entryBytes > kLogRollBytes;
}

std::optional<std::wstring> AppendToLog(const std::wstring& folder, const std::wstring& entry) {
    const std::wstring path = folder + L"\\" + kLogName;
    // Converted first, because the size limit counts bytes and not characters.
    const std::string bytes = ToUtf8(entry);
    std::wstring reason;
    unsigned long long size = 0;
    UniqueFileHandle file = OpenLog(path, size, reason);
    if (!file) {
        return reason;
    }
    if (LogRollsOver(size, bytes.size())) {
        // The handle was opened without delete sharing, so the rename would fail while it is open.
        file.reset();
        const std::wstring old = folder + L"\\" + kOldLogName;
        if (!MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return path + L" could not be renamed " + kOldLogName + L": " + SysErrorMessage(GetLastError());
        }
        // Opens a new file and sets size to 0, which makes the next step write the byte-order
        // mark.
        file = OpenLog(path, size, reason);
        if (!file) {
            return reason;
        }
    }
    const std::string written = size == 0 ? "\xEF\xBB\xBF" + bytes : bytes;
    DWORD count = 0;
    // A short write counts as a failure too, though part of the entry may then be in the file.
    if (!WriteFile(file.get(), written.data(), static_cast<DWORD>(written.size()), &count, nullptr) ||
        count != written.size()) {
        return path + L": " + SysErrorMessage(GetLastError());
    }
    return std::nullopt;
}

// Refused places leave their text in reason even when a later one is accepted, so callers must
// test the returned folder and not the reason.
std::wstring LogFolder(const ActionRecord& record, std::wstring& reason) {
    if (!record.backup.empty()) {
        return FolderOf(record.backup);
    }
    for (const BackupPlace& place : BackupPlaces(RunScope())) {
        std::wstring why;
        if (SecureFolder(place, why) != FolderState::Refused) {
            return place.Folder();
        }
        reason += (reason.empty() ? L"" : L"; ") + why;
    }
    if (reason.empty()) {
        reason = L"no folder for the log";
    }
    return L"";
}

std::wstring LogAction(const ActionRecord& record, RunFrom from) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LogContext context{LogTime(now, MinutesEastOfUtc()), ThisUser(), CanWriteMachineWide(), from};
    std::wstring reason;
    const std::wstring folder = LogFolder(record, reason);
    // With no folder, the reason itself becomes the failure and nothing is formatted or written.
    std::optional<std::wstring> failure =
        folder.empty() ? std::optional(reason) : AppendToLog(folder, FormatLogEntry(record, context));
    return failure ? L"not logged: " + *failure : L"";
}
