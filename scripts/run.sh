#!/usr/bin/env bash
# Builds Tolvane.exe and starts it under Wine, in a prefix of its own inside build/, made from the
# tests' template (booted once per build folder).
# With $DISPLAY set the program shows there until it is closed. Without one, Xvfb stands in,
# and a screenshot is written after a few seconds to build/screenshot.png.
set -uo pipefail
TOLVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$TOLVANE_ROOT/scripts/ensure-deps.sh"
. "$TOLVANE_ROOT/scripts/wine-env.sh"
. "$TOLVANE_ROOT/scripts/build.sh"
tolvane_ensure_deps || { echo "Could not install the build tools."; exit 1; }
mkdir -p "$TOLVANE_ROOT/build"

tolvane_build i686 KEEP Tolvane || exit 1
echo "Built ${TOLVANE_BUILD_DIR#"$TOLVANE_ROOT"/}/Tolvane.exe (32-bit)."
if tolvane_can_run_32; then
    tolvane_wine_select win32
else
    echo "This kernel cannot run 32-bit programs: starting a 64-bit build of the same sources."
    tolvane_build x86_64 KEEP Tolvane || exit 1
    tolvane_wine_select win64
fi
# A prefix of its own started from the tests' template: no second boot, no second copy of Windows'
# own files; what the program writes stays in it until the next start.
tolvane_template "$TOLVANE_BUILD_DIR"
export WINEPREFIX=$TOLVANE_BUILD_DIR/wine/run-$WINEARCH
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
tolvane_new_prefix "$TOLVANE_TEMPLATE" "$WINEPREFIX"

headless=0
if [ -z "${DISPLAY:-}" ]; then
    headless=1
    tolvane_start_display
fi
stop_all() {
    "$TOLVANE_WINESERVER" -k >/dev/null 2>&1
    "$TOLVANE_WINESERVER" -w >/dev/null 2>&1
    tolvane_stop_display
}
trap stop_all EXIT

"$TOLVANE_WINESERVER" -p >/dev/null 2>&1 </dev/null
if [ $headless -eq 0 ]; then
    "$TOLVANE_WINE" 'C:\build\Tolvane.exe' >"$WINEPREFIX/.tolvane.log" 2>&1 </dev/null
    echo "Tolvane ended with exit code $?."
else
    "$TOLVANE_WINE" 'C:\build\Tolvane.exe' >"$WINEPREFIX/.tolvane.log" 2>&1 </dev/null &
    sleep "${TOLVANE_SHOT_DELAY:-8}"
    shot=$TOLVANE_ROOT/build/screenshot.png
    import -window root "$shot"
    echo "No display: the program ran on Xvfb; screenshot written to ${shot#"$TOLVANE_ROOT"/}."
fi
