#!/usr/bin/env python3
"""Prints the benchmark table from the figures bench/run.sh collected: one "key value" a line,
several lines per key (one per run). Each figure is the median of its runs."""
import datetime
import statistics
import sys

figures_file, runs, cores, load = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
values = {}
with open(figures_file) as f:
    for line in f:
        parts = line.split()
        if len(parts) == 2:
            values.setdefault(parts[0], []).append(float(parts[1]))


def med(key):
    return statistics.median(values[key]) if key in values else None


def fmt(value, unit):
    if value is None:
        return "not measured"
    if unit == "ms":
        return f"{value:.0f} ms" if value >= 100 else f"{value:.1f} ms"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "KiB":
        return f"{value / 1024:.0f} KiB"
    if unit == "us":
        return f"{value:.0f} µs"
    return f"{value:.3f}"


def verdict(ok):
    return "not measured" if ok is None else ("pass" if ok else "miss")


rows = []


def row(name, floor, floor_unit, measured, unit, ratio, goal, ok):
    rows.append((name, fmt(floor, floor_unit) if floor is not None else "—", fmt(measured, unit),
                 f"{ratio:.2f}" if ratio is not None else "—", goal, verdict(ok)))


slide = 1100.0
for key, name, goal, limit in [
    ("nostats_ready_ms", "launch → all action buttons enabled, no statistics settings", "≤ 1.10 × floor", lambda m: m / slide <= 1.10),
    ("statsup_ready_ms", "launch → ready, test statistics server answering on loopback", "≤ floor + 150 ms", lambda m: m <= slide + 150),
    ("statsclosed_ready_ms", "launch → ready, statistics port closed", "≤ floor + 150 ms", lambda m: m <= slide + 150),
]:
    m = med(key)
    row(name, slide, "ms", m, "ms", m / slide if m else None, goal, limit(m) if m else None)

m = med("registry_warm_ms")
row("registry work of all twenty-two fixes (waits excluded), warm", None, None, m, "ms", None, "≤ 20 ms",
    m <= 20 if m is not None else None)

wall, waits, ratio = med("repair_wall_ms"), med("repair_waits_ms"), med("repair_ratio")
row("repair run wall time / sum of its drawn waits", waits, "ms", wall, "ms", ratio, "≤ 1.05",
    ratio <= 1.05 if ratio is not None else None)

per_drive, attrib = med("autorun_per_drive_ms"), med("attrib_ms")
r = per_drive / attrib if per_drive and attrib else None
row("autorun cleanup, per candidate drive", attrib, "ms", per_drive, "ms", r, "≤ 1.5 × one attrib start-and-wait",
    r <= 1.5 if r is not None else None)

size = med("exe_size_bytes")
row("`Tolvane.exe` size, static, with artwork (32-bit)", None, None, size, "KiB", None, "≤ 1 MiB",
    size <= 1024 * 1024 if size is not None else None)

ws, ws_floor = med("peak_ws_mib"), med("wine_imports_peak_ws_mib")
row("peak working set of the running program", ws_floor, "MiB", ws, "MiB", ws / ws_floor if ws and ws_floor else None,
    "≤ 16 MiB", ws <= 16 if ws is not None else None)

stall = med("ui_stall_ms")
row("longest stretch without a handled message, outside the deliberate blocks", None, None, stall, "ms", None,
    "≤ 100 ms", stall <= 100 if stall is not None else None)

print(f"Measured {datetime.date.today().isoformat()}: medians of {runs} runs, each in a fresh Wine prefix; "
      f"{cores} cores, load average at the end {load}.")
print()
print("| figure | floor | measured (median) | ratio | goal | result |")
print("|---|---|---|---|---|---|")
for r_ in rows:
    print("| " + " | ".join(r_) + " |")

side = [
    ("launch → visible window, the smallest window program (Wine's start)", "wine_window_ms", "ms"),
    ("launch → Tolvane's window visible", "nostats_window_ms", "ms"),
    ("launch → visible window, the smallest window program loading Tolvane's DLLs", "wine_imports_window_ms", "ms"),
    ("launch → Tolvane's slide starts (its picture covers the window's place)", "nostats_cover_ms", "ms"),
    ("launch → Tolvane's slide over (its picture gone)", "nostats_slide_end_ms", "ms"),
    ("launch → wait panel shown", "nostats_panel_ms", "ms"),
    ("full repaint of the smallest window program", "wine_repaint_ms", "ms"),
    ("full repaint of Tolvane's window (all controls)", "repaint_ms", "ms"),
    ("peak working set, the smallest window program (Wine's floor)", "wine_peak_ws_mib", "MiB"),
    ("peak working set, the smallest window program loading Tolvane's DLLs (floor above)", "wine_imports_peak_ws_mib", "MiB"),
    ("one registry write (RegSetValueEx), median of single calls", "wine_regset_us", "us"),
    ("one key create + close, median of single calls", "wine_regopenclose_us", "us"),
    ("registry work of all fixes, first (cold) pass", "registry_cold_ms", "ms"),
    ("registry work of all fixes, best warm pass", "registry_warm_best_ms", "ms"),
    ("registry work of all fixes on an already repaired registry", "registry_repaired_ms", "ms"),
    ("Sleep overshoot per drawn wait", "sleep_overshoot_ms", "ms"),
    ("longest unanswered stretch, smallest window playing a 1100 ms slide with Sleep between frames", "wine_slide_sleep_stall_ms", "ms"),
    ("the same, answering sent messages between frames", "wine_slide_pump_stall_ms", "ms"),
    ("repair run end to end: click → \"Done Successfully\"", "repair_e2e_ms", "ms"),
    ("longest block of the statistics work (deliberate)", "ui_stall_statistics_ms", "ms"),
    ("longest block of the repair run (deliberate)", "ui_stall_repair_ms", "ms"),
    ("one attrib start-and-wait, from a small program", "attrib_ms", "ms"),
]
print()
print("| beside the goals | measured (median) |")
print("|---|---|")
for name, key, unit in side:
    if key in values:
        print(f"| {name} | {fmt(med(key), unit)} |")
ready, window = med("nostats_ready_ms"), med("wine_window_ms")
if ready and window:
    print(f"| Wine's start + the slide, the least any program could reach here | {window + slide:.0f} ms |")
    print(f"| launch → ready less Wine's own start, / 1100 ms | {(ready - window) / slide:.2f} |")
