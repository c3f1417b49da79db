// The registry work of all twenty-two fixes, without the repair run's waits: the catalogue runs
// on a freshly infected registry again and again in one process; the first pass is cold, the
// rest are warm. Machine-wide fixes included (UAC off), so every visit does its work.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "registry/FixCatalogue.h"
#include "registry/testing/RegFile.h"

namespace {

// Wine's own floor: what one registry call costs here, each a round trip to the wineserver.
// Each call is timed on its own and the median taken, so that calls preempted by other work on
// the machine do not count.
void MeasureRegistryCalls() {
    const int calls = 2000;
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TolvaneBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    DWORD data = 0;
    std::vector<double> setValue, openClose;
    for (int i = 0; i < calls; ++i) {
        double start = bench::NowMs();
        RegSetValueExW(key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
        double middle = bench::NowMs();
        HKEY opened = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\TolvaneBench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
                        nullptr);
        RegCloseKey(opened);
        double end = bench::NowMs();
        setValue.push_back((middle - start) * 1000.0);
        openClose.push_back((end - middle) * 1000.0);
    }
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TolvaneBench");
    bench::Figure("wine_regset_us", bench::Median(setValue));
    bench::Figure("wine_regopenclose_us", bench::Median(openClose));
}

void RunCatalogue() {
    for (const FixRoutine& routine : FixRoutines()) {
        RunRoutine(routine);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bench::WaitForQuietSession();
    SetRepairOptions({.uacOn = false});
    RegBlock infected = LoadTestData(L"infected.reg").All();
    if (argc > 1 && std::wstring(argv[1]) == L"--one-pass") {
        // For a +server trace: one warm pass between two markers.
        ImportBlock(infected);
        RunCatalogue();
        ImportBlock(infected);
        OutputDebugStringA("bench: pass begins");
        RunCatalogue();
        OutputDebugStringA("bench: pass ends");
        return 0;
    }
    int visits = 0;
    SetFixVisitHook([&visits](Registry&, const std::wstring&) { ++visits; });
    ImportBlock(infected);
    RunCatalogue();
    SetFixVisitHook(nullptr);
    std::vector<double> warm;
    double cold = 0.0;
    const int passes = 31;
    for (int pass = 0; pass < passes; ++pass) {
        ImportBlock(infected);
        double start = bench::NowMs();
        RunCatalogue();
        double elapsed = bench::NowMs() - start;
        if (pass == 0) {
            cold = elapsed;
        } else {
            warm.push_back(elapsed);
        }
    }
    // A pass on a registry the previous pass has already repaired: the same visits, less to change.
    std::vector<double> repaired;
    for (int pass = 0; pass < 5; ++pass) {
        double start = bench::NowMs();
        RunCatalogue();
        repaired.push_back(bench::NowMs() - start);
    }
    bench::Figure("registry_cold_ms", cold);
    bench::Figure("registry_warm_ms", bench::Median(warm));
    bench::Figure("registry_warm_best_ms", *std::min_element(warm.begin(), warm.end()));
    bench::Figure("registry_repaired_ms", bench::Median(repaired));
    bench::Figure("registry_visits", visits);
    MeasureRegistryCalls();
    return 0;
}
