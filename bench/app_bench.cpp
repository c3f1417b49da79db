// Tolvane.exe timed from outside, through the test driver, as a user meets it.
//
//   app_bench floor
//       the smallest window program (bench_window.exe): launch to visible window, peak working set
//   app_bench startup LABEL [--stats SERVER]
//       launch to the visible window and to all four action buttons enabled; with --stats the
//       statistics settings point at SERVER ("127.0.0.1,PORT") first
//   app_bench responsiveness [--stats SERVER]
//       a start, a pause, "Fix Entire Restrictions" and a pause, while a second thread keeps
//       sending WM_NULL to the window: the longest stretch without an answer outside the one
//       block the program makes on purpose (the repair run), the statistics work included (with
//       --stats, against SERVER, e.g. a stand-in that never answers), the longest within the
//       statistics work alone, the repair run end to end, and the peak working set.
//   app_bench timeline
//       the benchmark build of Tolvane.exe (Tolvane_timeline.exe) started without statistics
//       settings: each of its start-up marks (QueryPerformanceCounter) since the launch, and
//       how many child windows its window has
//   app_bench squeeze
//       the smallest window program with Tolvane's DLLs, opening with Tolvane's squeezed slide
//   app_bench children N
//       the same, making N child windows first: the floor of Tolvane's start with as many
//       windows as it has
//   app_bench autorun
//       a hidden, system, read-only autorun.inf on every candidate drive of the prefix (see
//       tests/fixtures/wine-drives.sh); one attrib start-and-wait timed from here, then "Fix
//       Situation" timed from the click to "Done Successfully", per candidate drive.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "bench/BenchReport.h"
#include "tests/driver/AppDriver.h"

namespace {

using driver::AppDriver;
using driver::KeptText;

const wchar_t* const kActionButtons[] = {L"suiButton4", L"suiButton5", L"suiButton6", L"suiButton3"};
const wchar_t kStatisticsKey[] = L"SOFTWARE\\Velmora\\Tolvane\\Statistics";
// The DLLs Tolvane.exe imports beyond the smallest program's.
const wchar_t kTolvaneImports[] = L"comctl32.dll msimg32.dll odbc32.dll ole32.dll shlwapi.dll wsock32.dll";

[[noreturn]] void Fail(const char* what) {
    std::printf("app_bench: %s\n", what);
    std::fflush(stdout);
    ExitProcess(2);
}

// The named children of the main window, by their "TolvaneName".
BOOL CALLBACK AddNamedControl(HWND child, LPARAM param) {
    std::wstring name = driver::ControlName(child);
    if (!name.empty()) {
        (*reinterpret_cast<std::map<std::wstring, HWND>*>(param))[name] = child;
    }
    return TRUE;
}

std::map<std::wstring, HWND> NamedControls(HWND main) {
    std::map<std::wstring, HWND> named;
    EnumChildWindows(main, AddNamedControl, reinterpret_cast<LPARAM>(&named));
    return named;
}

// Polls every millisecond; the time the condition was first seen true, or a negative value.
template <typename Condition>
double WaitUntil(Condition condition, int timeoutMs) {
    double deadline = bench::NowMs() + timeoutMs;
    while (bench::NowMs() < deadline) {
        if (condition()) {
            return bench::NowMs();
        }
        Sleep(1);
    }
    return -1.0;
}

// One of the process's memory counters in MiB; -1 when it cannot be read.
double MemoryMiB(HANDLE process, SIZE_T PROCESS_MEMORY_COUNTERS::*counter) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        return -1.0;
    }
    return static_cast<double>(counters.*counter) / (1024.0 * 1024.0);
}

double WorkingSetMiB(HANDLE process) {
    return MemoryMiB(process, &PROCESS_MEMORY_COUNTERS::WorkingSetSize);
}

double PeakWorkingSetMiB(HANDLE process) {
    return MemoryMiB(process, &PROCESS_MEMORY_COUNTERS::PeakWorkingSetSize);
}

void SetStatisticsServer(const std::wstring& server) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStatisticsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        Fail("cannot create the statistics settings key");
    }
    const std::wstring password = L"pbLrt42";
    RegSetValueExW(key, L"Server", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, L"Password", 0, REG_SZ, reinterpret_cast<const BYTE*>(password.c_str()),
                   static_cast<DWORD>((password.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The started program's main window once it exists (visible or not) and its named controls.
struct Started {
    HWND main = nullptr;
    std::map<std::wstring, HWND> controls;
};

Started WaitForControls(const AppDriver& app) {
    Started started;
    bool found = WaitUntil(
                     [&] {
                         started.main = app.TopLevelOfClass(L"TForm1", false);
                         if (!started.main) {
                             return false;
                         }
                         started.controls = NamedControls(started.main);
                         for (const wchar_t* name : kActionButtons) {
                             if (!started.controls.count(name)) {
                                 return false;
                             }
                         }
                         return started.controls.count(L"LMDPanel1") && started.controls.count(L"Label22");
                     },
                     30000) >= 0;
    if (!found) {
        Fail("no TForm1 window with its action buttons");
    }
    return started;
}

bool AllButtonsEnabled(const Started& started) {
    for (const wchar_t* name : kActionButtons) {
        if (!IsWindowEnabled(started.controls.at(name))) {
            return false;
        }
    }
    return true;
}

// Sends WM_NULL to the window again and again, 2 ms apart, and keeps the time of each answer.
class Pinger {
  public:
    explicit Pinger(HWND window) : window_(window), thread_([this] { Run(); }) {}
    ~Pinger() { Stop(); }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<double> Answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

  private:
    void Run() {
        {
            // The first wait counts from the first send.
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.push_back(bench::NowMs());
        }
        while (!stop_) {
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, 60000, &result) && !IsWindow(window_)) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                answers_.push_back(bench::NowMs());
            }
            Sleep(2);
        }
    }

    HWND window_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> answers_;
    std::thread thread_;
};

// A full repaint asked for from outside, as a covered window is repainted: everything
// invalidated, then the time until no window of the tree is left to paint. Median of several.
double FullRepaintMs(HWND main) {
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        double start = bench::NowMs();
        RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        double painted = WaitUntil([&] { return !driver::TreeHasUpdate(main); }, 5000);
        if (painted < 0) {
            return -1.0;
        }
        times.push_back(painted - start);
        Sleep(100);
    }
    return bench::Median(times);
}

// Launch to visible window of the smallest window program, and its peak working set; with DLLs
// named, it loads them before it makes its window.
void FloorWith(const char* key, const std::wstring& dlls) {
    AppDriver app(driver::ExeFolder() + L"bench_window.exe", L"TolvaneBenchWindow");
    double start = bench::NowMs();
    app.Launch(dlls);
    if (!app.WaitForMainWindow(30000)) {
        Fail("the minimal window did not show");
    }
    double shown = bench::NowMs() - start;
    Sleep(300);
    bench::Figure((std::string(key) + "_window_ms").c_str(), shown);
    if (dlls.empty()) {
        bench::Figure((std::string(key) + "_repaint_ms").c_str(), FullRepaintMs(app.MainWindow()));
    }
    bench::Figure((std::string(key) + "_peak_ws_mib").c_str(), PeakWorkingSetMiB(app.Process()));
    app.Close();
}

// The longest time the smallest window leaves a sent message unanswered while it plays its slide.
void SlideStall(const char* key, const std::wstring& how);

// The smallest window program with Tolvane's DLLs, opening with the same squeezed slide as
// Tolvane: when its picture window covers the place, when the window beneath it shows, when the
// picture goes, and the peak working set: the floor of the slide itself, beside those without it.
// With children, it makes that many child windows before the slide, as Tolvane makes its controls.
void SqueezeFloor(const char* key, const std::wstring& dlls, int children = 0) {
    AppDriver app(driver::ExeFolder() + L"bench_window.exe", L"TolvaneBenchWindow");
    std::wstring arguments = L"--slide-squeeze " + dlls;
    if (children > 0) {
        arguments += L" --children " + std::to_wstring(children);
    }
    double start = bench::NowMs();
    app.Launch(arguments);
    double covered = -1.0, shown = -1.0, uncovered = -1.0;
    HWND cover = nullptr;
    while (bench::NowMs() < start + 30000 && uncovered < 0) {
        double now = bench::NowMs();
        if (shown < 0 && app.WaitForMainWindow(0)) {
            shown = now;
        }
        if (!cover) {
            cover = app.TopLevelOfClass(L"TolvaneBenchCover", false);
        }
        if (cover && covered < 0 && IsWindowVisible(cover)) {
            covered = now;
        } else if (cover && covered >= 0 && !IsWindow(cover)) {
            uncovered = now;
        }
        Sleep(4);
    }
    if (uncovered < 0) {
        Fail("the minimal window's slide did not end");
    }
    Sleep(300);
    bench::Figure((std::string(key) + "_cover_ms").c_str(), covered - start);
    bench::Figure((std::string(key) + "_window_ms").c_str(), shown < 0 ? -1.0 : shown - start);
    bench::Figure((std::string(key) + "_slide_end_ms").c_str(), uncovered - start);
    bench::Figure((std::string(key) + "_peak_ws_mib").c_str(), PeakWorkingSetMiB(app.Process()));
    app.Close();
}

int Floor() {
    FloorWith("wine", L"");
    SlideStall("wine_slide_sleep_stall_ms", L"--slide-sleep");
    SlideStall("wine_slide_pump_stall_ms", L"--slide-pump");
    FloorWith("wine_imports", kTolvaneImports);
    FloorWith("wine_odbc32", L"odbc32.dll");
    return 0;
}

void SlideStall(const char* key, const std::wstring& how) {
    AppDriver app(driver::ExeFolder() + L"bench_window.exe", L"TolvaneBenchWindow");
    app.Launch(how);
    HWND window = nullptr;
    if (WaitUntil([&] { return (window = app.TopLevelOfClass(L"TolvaneBenchWindow", false)) != nullptr; }, 30000) < 0) {
        Fail("the minimal window did not show");
    }
    Pinger pinger(window);
    Sleep(2000);
    pinger.Stop();
    std::vector<double> answers = pinger.Answers();
    double longest = 0.0;
    for (size_t i = 1; i < answers.size(); ++i) {
        longest = std::max(longest, answers[i] - answers[i - 1]);
    }
    bench::Figure(key, longest);
    app.Close();
}

int Startup(const std::string& label, const std::wstring& server) {
    if (!server.empty()) {
        SetStatisticsServer(server);
    }
    AppDriver app;
    double start = bench::NowMs();
    app.Launch();
    // The steps a user sees, each the first moment it was seen: the transition's picture covering
    // the window's place, the window shown, the picture gone (the slide over), the wait panel, the
    // buttons enabled.
    double covered = -1.0, shown = -1.0, uncovered = -1.0, panel = -1.0, ready = -1.0;
    double largestDuringSlide = 0.0;  // working set, MiB
    HWND cover = nullptr;
    Started started;
    double deadline = start + 60000;
    while (bench::NowMs() < deadline && ready < 0) {
        double now = bench::NowMs();
        if (!cover) {
            cover = app.TopLevelOfClass(L"TolvaneTransition", false);
        }
        if (cover && covered < 0 && IsWindowVisible(cover)) {
            covered = now;
            std::printf("note: working set when the slide starts %.1f MiB\n", WorkingSetMiB(app.Process()));
        } else if (cover && uncovered < 0) {
            if (IsWindow(cover)) {
                largestDuringSlide = std::max(largestDuringSlide, WorkingSetMiB(app.Process()));
            } else {
                uncovered = now;
            }
        }
        if (shown < 0 && app.WaitForMainWindow(0)) {
            shown = now;
            started = WaitForControls(app);
        }
        if (shown >= 0) {
            if (panel < 0 && IsWindowVisible(started.controls.at(L"LMDPanel1"))) {
                panel = now;
            }
            // Buttons start disabled; the start-up sequence enables them once its work is done.
            if (AllButtonsEnabled(started)) {
                ready = now;
            }
        }
        // Each look costs the starting program a little of a shared machine: 4 ms apart.
        Sleep(4);
    }
    if (ready < 0) {
        Fail("the action buttons were not all enabled within 60 s");
    }
    std::printf("note: working set: largest seen during the slide %.1f MiB, when ready %.1f MiB, peak %.1f MiB\n",
                largestDuringSlide, WorkingSetMiB(app.Process()), PeakWorkingSetMiB(app.Process()));
    auto since = [&](double at) { return at < 0 ? -1.0 : at - start; };
    bench::Figure((label + "_cover_ms").c_str(), since(covered));
    bench::Figure((label + "_window_ms").c_str(), since(shown));
    bench::Figure((label + "_slide_end_ms").c_str(), since(uncovered));
    bench::Figure((label + "_panel_ms").c_str(), since(panel));
    bench::Figure((label + "_ready_ms").c_str(), since(ready));
    app.Close();
    return 0;
}

struct Interval {
    double from, to;
};

using Gap = Interval;

// The longest part of any gap between two answers that lies outside every excused interval.
Gap LongestUnexcusedGap(const std::vector<double>& answers, const std::vector<Interval>& excused) {
    Gap longest{0.0, 0.0};
    for (size_t i = 1; i < answers.size(); ++i) {
        // Cut the gap by the excused intervals and keep the longest remaining piece.
        std::vector<Interval> pieces{{answers[i - 1], answers[i]}};
        for (const Interval& cut : excused) {
            std::vector<Interval> next;
            for (const Interval& piece : pieces) {
                if (cut.to <= piece.from || cut.from >= piece.to) {
                    next.push_back(piece);
                    continue;
                }
                if (cut.from > piece.from) {
                    next.push_back({piece.from, cut.from});
                }
                if (cut.to < piece.to) {
                    next.push_back({cut.to, piece.to});
                }
            }
            pieces = next;
        }
        for (const Interval& piece : pieces) {
            if (piece.to - piece.from > longest.to - longest.from) {
                longest = piece;
            }
        }
    }
    return longest;
}

double LongestGap(const std::vector<double>& answers, const Interval& within) {
    double longest = 0.0;
    for (size_t i = 1; i < answers.size(); ++i) {
        if (answers[i] > within.from && answers[i - 1] < within.to) {
            longest = std::max(longest, answers[i] - answers[i - 1]);
        }
    }
    return longest;
}

int Responsiveness(const std::wstring& server) {
    if (!server.empty()) {
        SetStatisticsServer(server);
    }
    AppDriver app;
    double start = bench::NowMs();
    app.Launch();
    // From the window's creation on, while its controls are made; the process start before it is
    // Wine's (see floor).
    HWND main = nullptr;
    if (WaitUntil([&] { return (main = app.TopLevelOfClass(L"TForm1", false)) != nullptr; }, 30000) < 0) {
        Fail("no TForm1 window");
    }
    std::printf("note: window created %.0f ms after the launch\n", bench::NowMs() - start);
    Pinger pinger(main);
    Started started = WaitForControls(app);
    HWND panel = started.controls.at(L"LMDPanel1");
    HWND label22 = started.controls.at(L"Label22");

    // The statistics work: from the wait panel showing to the buttons being enabled.
    double waitingFrom = -1.0;
    double ready = WaitUntil(
        [&] {
            if (waitingFrom < 0 && IsWindowVisible(panel)) {
                waitingFrom = bench::NowMs();
            }
            return AllButtonsEnabled(started);
        },
        60000);
    if (ready < 0) {
        Fail("the action buttons were not all enabled within 60 s");
    }
    if (waitingFrom < 0) {
        waitingFrom = ready;  // the panel came and went between two looks
    }
    Sleep(1500);

    if (!app.WaitForMainWindow(5000)) {
        Fail("Tolvane's window is not visible");
    }
    double repaintFrom = bench::NowMs();
    double repaint = FullRepaintMs(app.MainWindow());
    double repaintTo = bench::NowMs();
    if (repaint >= 0) {
        bench::Figure("repaint_ms", repaint);
    }
    app.Click(L"Fix Entire Restrictions");
    double clicked = bench::NowMs();
    double done = WaitUntil([&] { return KeptText(label22) == L"Done Successfully"; }, 30000);
    if (done < 0) {
        std::printf("note: \"Done Successfully\" did not show within 30 s of the click\n");
    }
    Sleep(1500);
    pinger.Stop();

    std::vector<double> answers = pinger.Answers();
    // The repaints asked for from outside are no part of the program's own work; the statistics
    // work is, as the window must not freeze during it.
    const Interval statistics{waitingFrom, ready};
    std::vector<Interval> excused{{repaintFrom, repaintTo}};
    if (done >= 0) {
        excused.push_back({clicked, done});
    }
    Gap longest = LongestUnexcusedGap(answers, excused);
    std::printf("note: longest unexcused gap %.0f ms, from %.0f ms after the launch\n", longest.to - longest.from,
                longest.from - start);
    bench::Figure("ui_stall_ms", longest.to - longest.from);
    bench::Figure("ui_stall_statistics_ms", LongestGap(answers, statistics));
    bench::Figure("statistics_wait_ms", ready - waitingFrom);
    if (done >= 0) {
        bench::Figure("ui_stall_repair_ms", LongestGap(answers, excused[1]));
        bench::Figure("repair_e2e_ms", done - clicked);
    }
    bench::Figure("peak_ws_mib", PeakWorkingSetMiB(app.Process()));
    app.Close();
    return 0;
}

BOOL CALLBACK CountWindow(HWND, LPARAM param) {
    ++*reinterpret_cast<int*>(param);
    return TRUE;
}

// "slide covers" gives "timeline_slide_covers_ms".
std::string TimelineKey(const std::string& mark) {
    std::string key = "timeline_";
    for (char c : mark) {
        key += c == ' ' ? '_' : c;
    }
    return key + "_ms";
}

int Timeline() {
    std::wstring file = (std::filesystem::temp_directory_path() / L"tolvane_timeline.txt").wstring();
    DeleteFileW(file.c_str());
    SetEnvironmentVariableW(L"TOLVANE_TIMELINE_FILE", file.c_str());
    AppDriver app(driver::ExeFolder() + L"Tolvane_timeline.exe");
    double start = bench::NowMs();
    app.Launch();
    Started started = WaitForControls(app);
    if (WaitUntil([&] { return AllButtonsEnabled(started); }, 60000) < 0) {
        Fail("the action buttons were not all enabled within 60 s");
    }
    Sleep(500);
    if (!app.WaitForMainWindow(5000)) {
        Fail("Tolvane's window is not visible");
    }
    int children = 0;
    EnumChildWindows(app.MainWindow(), CountWindow, reinterpret_cast<LPARAM>(&children));
    std::optional<DWORD> exitCode = app.Close(30000);
    if (exitCode != std::optional<DWORD>(0)) {
        std::printf("note: exit code %ld\n", exitCode ? static_cast<long>(*exitCode) : -1L);
        Fail("the timeline build did not end with exit code 0");
    }
    std::ifstream marks(file.c_str());
    std::string line;
    double ticksPerMs = 0.0;
    std::map<std::string, double> at;  // the first time each mark was reached
    std::map<std::string, int> count;
    while (std::getline(marks, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        if (words.size() == 2 && words[0] == "frequency") {
            ticksPerMs = std::stod(words[1]) / 1000.0;
            continue;
        }
        if (words.size() < 3 || ticksPerMs <= 0.0) {
            Fail("the timeline file is not as written");
        }
        std::string name;
        for (size_t i = 0; i + 2 < words.size(); ++i) {
            name += (i ? " " : "") + words[i];
        }
        double ms = std::stod(words[words.size() - 2]) / ticksPerMs - start;
        double mib = std::stod(words.back()) / 1024.0;
        std::printf("note: timeline %8.1f ms %6.1f MiB  %s\n", ms, mib, name.c_str());
        if (name == "peak") {
            bench::Figure("timeline_peak_ws_mib", mib);
            continue;
        }
        if (count[name]++ == 0) {
            bench::Figure(TimelineKey(name).c_str(), ms);
            at[name] = ms;
        }
    }
    bench::Figure("timeline_controls_drawn_afresh", count["control drawn afresh"]);
    if (at.count("first frame") && at.count("last frame")) {
        bench::Figure("timeline_slide_frames_ms", at["last frame"] - at["first frame"]);
    } else {
        Fail("no slide frames in the timeline");
    }
    bench::Figure("tolvane_child_windows", children);
    return 0;
}

std::vector<std::wstring> CandidateDrives() {
    std::vector<std::wstring> roots;
    wchar_t buffer[512] = {};
    DWORD length = GetLogicalDriveStringsW(511, buffer);
    for (const wchar_t* root = buffer; root < buffer + length && *root; root += wcslen(root) + 1) {
        UINT type = GetDriveTypeW(root);
        bool floppyLetter = (root[0] == L'A' || root[0] == L'B' || root[0] == L'a' || root[0] == L'b');
        if ((type == DRIVE_REMOVABLE || type == DRIVE_FIXED) && !floppyLetter) {
            roots.push_back(root);
        }
    }
    return roots;
}

void PlantAutorun(const std::wstring& root) {
    std::wstring path = root + L"autorun.inf";
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("cannot write an autorun.inf");
    }
    const char text[] = "[autorun]\r\nopen=evil.exe\r\n";
    DWORD written = 0;
    WriteFile(file, text, sizeof text - 1, &written, nullptr);
    CloseHandle(file);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
}

// What the cleanup does per drive before its delete: attrib started through the shell, hidden,
// in the drive's root, waited for.
double AttribStartAndWait(const std::wstring& root) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = L"attrib";
    info.lpParameters = L"autorun.inf -h -s -r ";
    info.lpDirectory = root.c_str();
    info.nShow = SW_HIDE;
    double start = bench::NowMs();
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        Fail("cannot start attrib");
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    double elapsed = bench::NowMs() - start;
    CloseHandle(info.hProcess);
    return elapsed;
}

int Autorun() {
    std::vector<std::wstring> roots = CandidateDrives();
    if (roots.empty()) {
        Fail("no candidate drive");
    }
    std::vector<double> attrib;
    for (int i = 0; i < 5; ++i) {
        PlantAutorun(roots[0]);
        attrib.push_back(AttribStartAndWait(roots[0]));
    }
    for (const std::wstring& root : roots) {
        PlantAutorun(root);
    }

    AppDriver app;
    app.Launch();
    Started started = WaitForControls(app);
    if (WaitUntil([&] { return AllButtonsEnabled(started); }, 60000) < 0) {
        Fail("the action buttons were not all enabled within 60 s");
    }
    HWND label29 = started.controls.count(L"Label29") ? started.controls.at(L"Label29") : nullptr;
    if (!label29) {
        Fail("no Label29");
    }
    if (!app.WaitForMainWindow(5000)) {
        Fail("Tolvane's window is not visible");
    }
    app.Click(L"Fix Situation");
    double clicked = bench::NowMs();
    double done = WaitUntil([&] { return KeptText(label29) == L"Done Successfully"; }, 60000);
    if (done < 0) {
        Fail("\"Done Successfully\" did not show within 60 s");
    }
    for (const std::wstring& root : roots) {
        if (GetFileAttributesW((root + L"autorun.inf").c_str()) != INVALID_FILE_ATTRIBUTES) {
            std::printf("note: %ls autorun.inf is still there\n", root.c_str());
        }
    }
    bench::Figure("attrib_ms", bench::Median(attrib));
    bench::Figure("autorun_drives", static_cast<double>(roots.size()));
    bench::Figure("autorun_ms", done - clicked);
    bench::Figure("autorun_per_drive_ms", (done - clicked) / static_cast<double>(roots.size()));
    app.Close();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::printf(
            "usage: app_bench floor | startup LABEL [--stats SERVER] | responsiveness [--stats SERVER] | timeline | "
            "squeeze | children N | autorun\n");
        return 2;
    }
    bench::WaitForQuietSession();
    try {
        if (args[0] == L"floor") {
            return Floor();
        }
        if (args[0] == L"startup" && args.size() >= 2) {
            std::wstring server = args.size() >= 4 && args[2] == L"--stats" ? args[3] : L"";
            return Startup(ToUtf8(args[1]), server);
        }
        if (args[0] == L"responsiveness") {
            return Responsiveness(args.size() >= 3 && args[1] == L"--stats" ? args[2] : L"");
        }
        if (args[0] == L"autorun") {
            return Autorun();
        }
        if (args[0] == L"timeline") {
            return Timeline();
        }
        // Each the first window program of its prefix, as Tolvane is in its own start's run.
        if (args[0] == L"squeeze") {
            SqueezeFloor("wine_squeeze", kTolvaneImports);
            return 0;
        }
        if (args[0] == L"children" && args.size() >= 2) {
            SqueezeFloor("wine_children", kTolvaneImports, std::stoi(args[1]));
            return 0;
        }
    } catch (const driver::DriverError& error) {
        Fail(error.what());
    }
    std::printf("app_bench: unknown arguments\n");
    return 2;
}
