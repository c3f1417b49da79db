// The repair run against its floor, the waits it draws: the schedule runs on a freshly infected
// registry with a wait hook that really sleeps and sums what it was asked for, as the window's does.
#include <windows.h>

#include <vector>

#include "bench/BenchReport.h"
#include "registry/RepairRun.h"
#include "registry/testing/RegFile.h"

int wmain() {
    bench::WaitForQuietSession();
    SetRepairOptions({.uacOn = false});
    RegBlock infected = LoadTestData(L"infected.reg").All();
    std::vector<double> ratios, walls, waits, overshoots;
    const int runs = 4;
    for (int run = 0; run < runs; ++run) {
        ImportBlock(infected);
        double drawn = 0.0;
        double slept = 0.0;  // what the Sleep calls themselves took
        RepairRunHooks hooks;
        hooks.setProgress = [](int) {};
        hooks.wait = [&](int waitMs) {
            drawn += waitMs;
            double before = bench::NowMs();
            Sleep(static_cast<DWORD>(waitMs));
            slept += bench::NowMs() - before;
        };
        double start = bench::NowMs();
        RunRepairSchedule(hooks);
        double wall = bench::NowMs() - start;
        walls.push_back(wall);
        waits.push_back(drawn);
        ratios.push_back(wall / drawn);
        overshoots.push_back((slept - drawn) / kRepairStepCount);
    }
    bench::Figure("repair_ratio", bench::Median(ratios));
    bench::Figure("repair_wall_ms", bench::Median(walls));
    bench::Figure("repair_waits_ms", bench::Median(waits));
    bench::Figure("sleep_overshoot_ms", bench::Median(overshoots));
    return 0;
}
