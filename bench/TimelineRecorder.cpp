// Linked into the benchmark build of Tolvane.exe: records each timeline mark with
// QueryPerformanceCounter (one clock for every process of the machine, so the benchmark can set
// the marks against its own launch time) and the working set at that moment, and writes them, one
// "name ticks KiB" a line after the counter's frequency, to the file named by
// TOLVANE_TIMELINE_FILE when the program ends; the last line is the peak working set.
#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "base/Timeline.h"

namespace {

struct Entry {
    const char* name;
    LONGLONG ticks;
    SIZE_T workingSet;
};

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// Marks are few; a fixed table keeps recording free of allocations.
Entry entries[256];
LONG entryCount = 0;

void Record(const char* name) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    LONG index = InterlockedIncrement(&entryCount) - 1;
    if (index < static_cast<LONG>(sizeof entries / sizeof entries[0])) {
        entries[index] = {name, now.QuadPart, Memory().WorkingSetSize};
    }
}

struct Recorder {
    Recorder() {
        timeline::recorder = Record;
        Record("process");
    }
    ~Recorder() {
        timeline::recorder = nullptr;
        wchar_t path[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(L"TOLVANE_TIMELINE_FILE", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            return;
        }
        FILE* file = _wfopen(path, L"w");
        if (!file) {
            return;
        }
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        std::fprintf(file, "frequency %lld\n", static_cast<long long>(frequency.QuadPart));
        LONG count = entryCount < 256 ? entryCount : 256;
        for (LONG i = 0; i < count; ++i) {
            std::fprintf(file, "%s %lld %lu\n", entries[i].name, static_cast<long long>(entries[i].ticks),
                         static_cast<unsigned long>(entries[i].workingSet / 1024));
        }
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        std::fprintf(file, "peak %lld %lu\n", static_cast<long long>(now.QuadPart),
                     static_cast<unsigned long>(Memory().PeakWorkingSetSize / 1024));
        std::fclose(file);
    }
} recorder;

}  // namespace
