#pragma once

// Shared by the benchmark programs: a high-resolution clock and the one line format bench/run.sh reads.
//   FIGURE <key> <value>
// Anything else a program prints is commentary and is passed through to the log.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Milliseconds since an arbitrary start, from QueryPerformanceCounter.
inline double NowMs() {
    static const double ticksPerMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerMs;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The first program of a fresh Wine session starts wineboot, which starts winemenubuilder; both
// work for seconds beside it (winemenubuilder walks HKLM\Software\Classes). A booted Windows has
// finished such work before the user starts anything, so the benchmarks wait for both to end.
inline bool WaitForQuietSession(int timeoutMs = 30000) {
    double deadline = NowMs() + timeoutMs;
    for (;;) {
        bool busy = false;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
                std::wstring name = entry.szExeFile;
                if (_wcsicmp(name.c_str(), L"wineboot.exe") == 0 ||
                    _wcsicmp(name.c_str(), L"winemenubuilder.exe") == 0) {
                    busy = true;
                }
            }
            CloseHandle(snapshot);
        }
        if (!busy) {
            return true;
        }
        if (NowMs() > deadline) {
            std::printf("note: wineboot or winemenubuilder still running after %d ms\n", timeoutMs);
            return false;
        }
        Sleep(50);
    }
}

inline void Figure(const char* key, double value) {
    std::printf("FIGURE %s %.3f\n", key, value);
    std::fflush(stdout);
}

}  // namespace bench
