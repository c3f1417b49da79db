#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine, each run in a fresh prefix, then prints one table
# of medians against their floors and goals (also written to build/bench/results.md).
#   bash bench/run.sh [RUNS]        RUNS repetitions of every benchmark, 5 unless given
# Also reached as `bash scripts/test.sh bench`.
set -uo pipefail
usage() {
    echo "usage: bash bench/run.sh [RUNS]    (or: bash scripts/test.sh bench [RUNS])"
    echo "Runs every benchmark RUNS times (5 unless given), each run in a fresh Wine prefix, and prints"
    echo "the table of medians; also written to build/bench/results.md, every figure to build/bench/figures.txt."
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    '' | *[!0-9]* | 0) [ -z "${1:-}" ] || { usage >&2; exit 2; } ;;
esac
TOLVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$TOLVANE_ROOT/scripts/ensure-deps.sh"
. "$TOLVANE_ROOT/scripts/wine-env.sh"
. "$TOLVANE_ROOT/scripts/build.sh"
runs=${1:-5}
tolvane_ensure_deps || { echo "Could not install the build tools."; exit 1; }
mkdir -p "$TOLVANE_ROOT/build"

# The size is the shipped 32-bit exe's; the timings come from the build Wine can run here.
tolvane_build i686 KEEP Tolvane || exit 1
shipped=$TOLVANE_BUILD_DIR/Tolvane.exe
if tolvane_can_run_32; then
    arch=i686 wine_arch=win32
else
    echo "This kernel cannot run 32-bit programs: the benchmarks run on the 64-bit build."
    arch=x86_64 wine_arch=win64
fi
tolvane_build "$arch" ON || exit 1
build=$TOLVANE_BUILD_DIR
out=$TOLVANE_ROOT/build/bench
mkdir -p "$out"
figures=$out/figures.txt
log=$out/run.log
: >"$figures"
: >"$log"

tolvane_start_display
stats_pid= silent_pid=
cleanup() {
    [ -n "$stats_pid" ] && kill "$stats_pid" 2>/dev/null && wait "$stats_pid" 2>/dev/null
    [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null && wait "$silent_pid" 2>/dev/null
    tolvane_stop_display
}
trap cleanup EXIT

# The statistics test server on loopback, answering that release 21 is the newest.
tds=$TOLVANE_ROOT/tests/fixtures/tds/tds_server.py
stats_port=
if [ -f "$tds" ]; then
    rm -f "$out/stats.sqlite3"
    coproc STATS { exec python3 "$tds" --port 0 --db "$out/stats.sqlite3" --releases 21 2>>"$log"; }
    stats_pid=$STATS_PID
    read -r -t 20 word stats_port <&"${STATS[0]}" || true
    [ "${word:-}" = LISTENING ] || { echo "The statistics test server did not start."; stats_port=; }
fi
# A stand-in that takes the connection and never answers: the statistics work waits out both login
# time-outs, during which the responsiveness benchmark keeps asking the window.
silent_port=
if [ -f "$tds" ]; then
    rm -f "$out/silent.sqlite3" "$out/silent.out"
    python3 "$tds" --port 0 --db "$out/silent.sqlite3" --mode silent >"$out/silent.out" 2>>"$log" &
    silent_pid=$!
    for _ in $(seq 100); do
        read -r word silent_port <"$out/silent.out" 2>/dev/null && [ "${word:-}" = LISTENING ] && break
        silent_port=
        sleep 0.2
    done
    [ -n "$silent_port" ] || echo "The silent statistics stand-in did not start."
fi
# A loopback port where nothing listens: taken from the system and given back at once.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

# Wine's odbc32 hands ODBC to the host's unixODBC: FreeTDS under the name of Windows' driver, as the
# statistics tests register it.
export ODBCSYSINI=$build/stats/odbc FREETDSCONF=$build/stats/odbc/freetds.conf TDSVER=7.4

# bench_once KEY EXE [ARGS...]: one run in a fresh prefix; its FIGURE lines go to the figures file.
bench_once() {
    local output
    output=$(bash "$TOLVANE_ROOT/scripts/wine-run.sh" "$build" "$wine_arch" "$build/bench/$1" "${@:2}" 2>>"$log")
    printf '== %s\n%s\n' "$*" "$output" >>"$log"
    grep '^FIGURE ' <<<"$output" | cut -d' ' -f2- >>"$figures"
    grep -q '^FIGURE ' <<<"$output" || echo "no figures from: $*"
}

printf 'FIGURE exe_size_bytes %s\n' "$(stat -c %s "$shipped")" | cut -d' ' -f2- >>"$figures"
for ((i = 1; i <= runs; i++)); do
    echo "run $i of $runs"
    bench_once registry_bench.exe
    bench_once repair_bench.exe
    bench_once app_bench.exe floor
    bench_once app_bench.exe squeeze
    bench_once app_bench.exe startup nostats
    if [ -n "$stats_port" ]; then
        bench_once app_bench.exe startup statsup --stats "127.0.0.1,$stats_port"
    fi
    bench_once app_bench.exe startup statsclosed --stats "127.0.0.1,$closed_port"
    if [ -n "$silent_port" ]; then
        bench_once app_bench.exe responsiveness --stats "127.0.0.1,$silent_port"
    else
        bench_once app_bench.exe responsiveness
    fi
    bench_once app_bench.exe timeline
    # The same start's floor with as many child windows as Tolvane's window has just shown.
    children=$(awk '$1 == "tolvane_child_windows" { n = $2 } END { printf "%d", n }' "$figures")
    [ "$children" -gt 0 ] && bench_once app_bench.exe children "$children"
    # Four candidate drives (C: and D: fixed, E: and F: removable) beside two that are not.
    TOLVANE_PREFIX_HOOK=$TOLVANE_ROOT/tests/fixtures/wine-drives.sh TOLVANE_TEST_OWN_DRIVE_C=1 \
        TOLVANE_TEST_DRIVES="a:floppy c:hd d:hd e:floppy f:floppy g:cdrom" bench_once app_bench.exe autorun
done

if [ -n "$stats_port" ]; then
    rows=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from TolvaneLog").fetchone()[0])' \
        "$out/stats.sqlite3" 2>/dev/null || echo 0)
    echo "The statistics test server received $rows usage rows from $runs starts with its settings."
fi
python3 "$TOLVANE_ROOT/bench/report.py" "$figures" "$runs" "$(nproc)" "$(uptime | sed 's/.*load average: //')" \
    | tee "$out/results.md"
