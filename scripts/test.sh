#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing first.
#   scripts/test.sh          all tests
#   scripts/test.sh bench    builds and runs the benchmarks instead (bench/run.sh [RUNS])
# The shipped exe is 32-bit. Its checks always run; the Wine tests run on the 32-bit build
# when this kernel can execute 32-bit code, otherwise on a 64-bit build of the same sources.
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

if tolvane_can_run_32; then
    tolvane_build i686 ON || exit 1
    test_dirs=("$TOLVANE_BUILD_DIR")
else
    echo "This kernel cannot run 32-bit programs: the Wine tests run on a 64-bit build of the same sources."
    tolvane_build i686 OFF || exit 1
    test_dirs=("$TOLVANE_BUILD_DIR")
    tolvane_build x86_64 ON || exit 1
    test_dirs+=("$TOLVANE_BUILD_DIR")
fi

tolvane_start_display
trap tolvane_stop_display EXIT
status=0
for dir in "${test_dirs[@]}"; do
    echo "== ctest in ${dir#"$TOLVANE_ROOT"/}"
    ctest --test-dir "$dir" --output-on-failure -j "${TOLVANE_TEST_JOBS:-3}" >"$dir/ctest.log" 2>&1
    rc=$?
    # Failures in full, then ctest's summary.
    if [ $rc -ne 0 ]; then
        grep -E -A40 '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout' "$dir/ctest.log" | head -200
        status=1
    fi
    sed -n '/tests passed\|tests failed/,$p' "$dir/ctest.log"
done
exit $status
