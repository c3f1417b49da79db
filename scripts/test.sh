#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
#   scripts/test.sh          all tests
#   scripts/test.sh bench    builds and runs the benchmarks instead (bench/run.sh [RUNS])
# The shipped exe is 32-bit; its tests run under Wine here when this kernel can execute 32-bit
# code, otherwise in an emulated machine after a 64-bit build's tests here (see below).
#   TOLVANE_TEST_JOBS=N   ctest's parallel jobs here (3)
#   TOLVANE_VM32=on       (the default) where this kernel cannot run 32-bit code, the named set of
#                         the 32-bit build's tests runs in an emulated machine (scripts/vm32.sh)
#   TOLVANE_VM32=all      every 32-bit test there
#   TOLVANE_VM32=off      not the emulated machine: the 32-bit exe is then checked as a file only
set -uo pipefail
TOLVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = bench ]; then
    exec bash "$TOLVANE_ROOT/bench/run.sh" "${@:2}"
fi
. "$TOLVANE_ROOT/scripts/ensure-deps.sh"
. "$TOLVANE_ROOT/scripts/wine-env.sh"
. "$TOLVANE_ROOT/scripts/build.sh"
tolvane_ensure_deps || { echo "Could not install the build tools."; exit 1; }
mkdir -p "$TOLVANE_ROOT/build"

# The 32-bit build always compiles its tests. Where this kernel cannot run them, its host checks
# run here, the Wine tests of a 64-bit build of the same sources run here too, and then the
# 32-bit Wine tests in an emulated Debian 12 machine, so that the exe that ships is tested.
TOLVANE_VM32=${TOLVANE_VM32:-on}
case "$TOLVANE_VM32" in
    on | all | off) ;;
    *) echo "TOLVANE_VM32 is on, all or off, not \"$TOLVANE_VM32\""; exit 2 ;;
esac
runs=()
if tolvane_can_run_32; then
    tolvane_build i686 ON || exit 1
    runs=("$TOLVANE_BUILD_DIR|")
else
    echo "This kernel cannot run 32-bit programs: a 64-bit build runs the Wine tests here."
    tolvane_build i686 ON || exit 1
    i686_dir=$TOLVANE_BUILD_DIR
    runs=("$i686_dir/tests/host|")  # the exe's own checks, without Wine
    tolvane_build x86_64 ON || exit 1
    runs+=("$TOLVANE_BUILD_DIR|")
    if [ "$TOLVANE_VM32" != off ]; then
        . "$TOLVANE_ROOT/scripts/vm32.sh"
        tolvane_vm32_ensure_tools || { echo "Could not install qemu and debootstrap."; exit 1; }
        runs+=("$i686_dir|vm32")
    fi
fi

tolvane_start_display
trap tolvane_stop_display EXIT
status=0
echo "== clang-format"
bash "$TOLVANE_ROOT/scripts/check-format.sh" || status=1
for run in "${runs[@]}"; do
    dir=${run%%|*}
    how=${run#*|}
    if [ "$how" = vm32 ]; then
        echo "== ctest of ${dir#"$TOLVANE_ROOT"/} in the emulated 32-bit machine"
        log=$TOLVANE_ROOT/build/vm32/ctest.log
        start=$SECONDS
        if [ "$TOLVANE_VM32" = all ]; then
            tolvane_vm32_ctest "$dir"
        else
            tolvane_vm32_ctest "$dir" "${tolvane_vm32_named[@]}"
        fi
        rc=$?
        echo "(the emulated machine took $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s)"
    else
        echo "== ctest in ${dir#"$TOLVANE_ROOT"/}"
        log=$dir/ctest.log
        # ctest's own progress lines as they come; its whole output goes to the log.
        ctest --test-dir "$dir" --output-on-failure -j "${TOLVANE_TEST_JOBS:-3}" 2>&1 \
            | tee "$log" | grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test'
        rc=${PIPESTATUS[0]}
    fi
    # Failures in full, then ctest's summary.
    if [ $rc -ne 0 ]; then
        grep -E -A40 '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout' "$log" 2>/dev/null | head -200
        status=1
    fi
    awk '/tests passed|tests failed/ { shown = 1 } /^== ctest/ { shown = 0 } shown' "$log" 2>/dev/null
    # A ctest that ended before running any test (a failed discovery) says why at its end.
    [ $rc -ne 0 ] && [ -f "$log" ] && ! grep -q 'tests passed\|tests failed' "$log" && tail -30 "$log"
done
exit $status
