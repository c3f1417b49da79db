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
    if unit == "count":
        return f"{value:.0f}"
    return f"{value:.3f}"


def verdict(ok):
    return "not measured" if ok is None else ("pass" if ok else "miss")


rows = []


def row(name, floor, floor_unit, measured, unit, ratio, goal, ok):
    rows.append((name, fmt(floor, floor_unit) if floor is not None else "—", fmt(measured, unit),
                 f"{ratio:.2f}" if ratio is not None else "—", goal, verdict(ok)))


slide = 1100.0


def med_of(fn, *keys):
    """Median over the runs of fn applied to each run's values of keys (floors from the same run)."""
    if not all(k in values for k in keys):
        return None
    n = min(len(values[k]) for k in keys)
    return statistics.median(fn(*(values[k][i] for k in keys)) for i in range(n))


ready_excess = med_of(lambda r, w: r - (w + slide), "nostats_ready_ms", "wine_window_ms")
row("launch → ready, less (the smallest window program's launch → visible + 1100 ms)", 0.0, "ms", ready_excess,
    "ms", None, "≤ 120 ms", ready_excess <= 120 if ready_excess is not None else None)
window_excess = med_of(lambda t, w: t - w, "nostats_window_ms", "wine_window_ms")
row("launch → Tolvane's window visible, less the smallest window program's", 0.0, "ms", window_excess, "ms", None,
    "≤ 60 ms", window_excess <= 60 if window_excess is not None else None)
slide_excess = med_of(lambda c, e: e - c - slide, "nostats_cover_ms", "nostats_slide_end_ms")
row("slide: its picture shown → taken off, less 1100 ms", 0.0, "ms", slide_excess, "ms", None, "≤ 30 ms",
    slide_excess <= 30 if slide_excess is not None else None)
frames_excess = med_of(lambda f: f - slide, "timeline_slide_frames_ms")
row("slide: first frame → last frame, less 1100 ms (timeline build)", 0.0, "ms", frames_excess, "ms", None,
    "≤ 30 ms", frames_excess <= 30 if frames_excess is not None else None)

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

ws_excess = med_of(lambda w, f: w - f, "peak_ws_mib", "wine_imports_peak_ws_mib")
row("peak working set, less the smallest window program's with the same DLLs", 0.0, "MiB", ws_excess, "MiB", None,
    "≤ 5 MiB", ws_excess <= 5 if ws_excess is not None else None)

stall = med("ui_stall_ms")
row("longest stretch without an answer to a sent message, the statistics work with a silent server included",
    None, None, stall, "ms", None, "≤ 100 ms", stall <= 100 if stall is not None else None)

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
    ("peak working set, the same playing Tolvane's squeezed slide by the least means", "wine_squeeze_peak_ws_mib", "MiB"),
    ("one registry write (RegSetValueEx), median of single calls", "wine_regset_us", "us"),
    ("one key create + close, median of single calls", "wine_regopenclose_us", "us"),
    ("registry work of all fixes, first (cold) pass", "registry_cold_ms", "ms"),
    ("registry work of all fixes, best warm pass", "registry_warm_best_ms", "ms"),
    ("registry work of all fixes on an already repaired registry", "registry_repaired_ms", "ms"),
    ("Sleep overshoot per drawn wait", "sleep_overshoot_ms", "ms"),
    ("longest unanswered stretch, smallest window playing a 1100 ms slide with Sleep between frames", "wine_slide_sleep_stall_ms", "ms"),
    ("the same, answering sent messages between frames", "wine_slide_pump_stall_ms", "ms"),
    ("repair run end to end: click → \"Done Successfully\"", "repair_e2e_ms", "ms"),
    ("longest unanswered stretch within the statistics work (silent server)", "ui_stall_statistics_ms", "ms"),
    ("the statistics work with the silent server: wait panel → buttons enabled", "statistics_wait_ms", "ms"),
    ("launch → ready, test statistics server answering on loopback", "statsup_ready_ms", "ms"),
    ("launch → ready, statistics port closed", "statsclosed_ready_ms", "ms"),
    ("launch → all action buttons enabled, no statistics settings", "nostats_ready_ms", "ms"),
    ("peak working set of the running program", "peak_ws_mib", "MiB"),
    ("peak working set of the timeline build (its own reading)", "timeline_peak_ws_mib", "MiB"),
    ("controls drawn afresh in one start (timeline build)", "timeline_controls_drawn_afresh", "count"),
    ("longest unanswered stretch of the repair run (deliberate)", "ui_stall_repair_ms", "ms"),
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

# The slide's own floor: the smallest window program with the same DLLs playing the same squeezed
# slide. What Tolvane adds beyond that is its own, the rest is the slide's under Wine.
squeeze_slide = med_of(lambda c, e: e - c - slide, "wine_squeeze_cover_ms", "wine_squeeze_slide_end_ms")
if squeeze_slide is not None:
    print(f"| slide picture shown → taken off less 1100 ms, the smallest window program's same slide | "
          f"{fmt(squeeze_slide, 'ms')} |")
window_beyond_slide = med_of(lambda t, w: t - w, "nostats_window_ms", "wine_squeeze_window_ms")
if window_beyond_slide is not None:
    print(f"| launch → Tolvane's window visible, less the smallest program's with the same DLLs and slide | "
          f"{fmt(window_beyond_slide, 'ms')} |")
beyond_slide = med_of(lambda c, e, sc, se: (e - c) - (se - sc), "nostats_cover_ms", "nostats_slide_end_ms",
                      "wine_squeeze_cover_ms", "wine_squeeze_slide_end_ms")
if beyond_slide is not None:
    print(f"| Tolvane's slide picture shown → taken off, less the smallest program's same slide | {fmt(beyond_slide, 'ms')} |")
ws_beyond_slide = med_of(lambda w, f: w - f, "peak_ws_mib", "wine_squeeze_peak_ws_mib")
if ws_beyond_slide is not None:
    print(f"| peak working set, less the smallest program's with the same DLLs and the same slide | "
          f"{fmt(ws_beyond_slide, 'MiB')} |")
# The same floor with as many plain child windows as Tolvane's window has: what is left is
# Tolvane's own work beyond Wine's cost of the windows themselves.
if "tolvane_child_windows" in values:
    print(f"| child windows of Tolvane's window | {fmt(med('tolvane_child_windows'), 'count')} |")
for name, key, unit in [
        ("launch → visible window, the smallest program with the same DLLs, slide and number of child windows",
         "wine_children_window_ms", "ms"),
        ("peak working set, the same", "wine_children_peak_ws_mib", "MiB")]:
    if key in values:
        print(f"| {name} | {fmt(med(key), unit)} |")
for name, formula, keys, unit in [
        ("launch → Tolvane's window visible, less the smallest program's with the same DLLs, slide and child windows",
         lambda t, w: t - w, ("nostats_window_ms", "wine_children_window_ms"), "ms"),
        ("launch → Tolvane ready, less the same program's launch → slide over",
         lambda r, e: r - e, ("nostats_ready_ms", "wine_children_slide_end_ms"), "ms"),
        ("the same program's slide: picture shown → taken off, less 1100 ms",
         lambda c, e: e - c - slide, ("wine_children_cover_ms", "wine_children_slide_end_ms"), "ms"),
        ("Tolvane's slide picture shown → taken off, less the same program's",
         lambda c, e, sc, se: (e - c) - (se - sc),
         ("nostats_cover_ms", "nostats_slide_end_ms", "wine_children_cover_ms", "wine_children_slide_end_ms"), "ms"),
        ("peak working set, less the same program's", lambda w, f: w - f,
         ("peak_ws_mib", "wine_children_peak_ws_mib"), "MiB")]:
    beyond = med_of(formula, *keys)
    if beyond is not None:
        print(f"| {name} | {fmt(beyond, unit)} |")

# The start-up timeline of the benchmark build: each mark's median time since the launch.
marks = [(med(k), k) for k in values if k.startswith("timeline_") and k.endswith("_ms") and k != "timeline_slide_frames_ms"]
if marks:
    print()
    print("| start-up timeline (benchmark build), since the launch | median |")
    print("|---|---|")
    for at, key in sorted(marks):
        print(f"| {key[len('timeline_'):-len('_ms')].replace('_', ' ')} | {fmt(at, 'ms')} |")
