#!/usr/bin/env bash
# ctest's emulator: runs one Windows test exe in a fresh prefix copied from the build's template,
# with a drive C: of its own unless TOLVANE_SHARED_DRIVE_C=1 (see tolvane_new_prefix).
#   wine-run.sh BUILD_DIR ARCH EXE [ARGS...]
# The prefix gets its own persistent wineserver, stopped after the run. Wine's output goes to
# files (its helper processes inherit handles and would hold a pipe open), then to stdout.
# TOLVANE_PREFIX_HOOK may name a script sourced with $prefix set, before the server starts.
set -u
build=$1 arch=$2 exe=$3
shift 3
here=$(dirname "$(readlink -f "$0")")
. "$here/wine-env.sh"
tolvane_wine_select "$arch"

tolvane_template "$build" || exit 1
prefix=$(mktemp -d "$build/wine/run.XXXXXX")
tolvane_new_prefix "$TOLVANE_TEMPLATE" "$prefix"
export WINEPREFIX=$prefix TOLVANE_UNIX_PREFIX=$prefix

cleanup() {
    "$TOLVANE_WINESERVER" -k >/dev/null 2>&1
    "$TOLVANE_WINESERVER" -w >/dev/null 2>&1
    rm -rf "$prefix"
}
trap 'cleanup; exit 124' TERM INT

if [ -n "${TOLVANE_PREFIX_HOOK:-}" ]; then
    . "$TOLVANE_PREFIX_HOOK"
fi

"$TOLVANE_WINESERVER" -p >/dev/null 2>&1 </dev/null
winexe=$(tolvane_windows_path "$build" "$(readlink -f "$exe")") || { cleanup; exit 2; }
run_once() {
    timeout -k 5 "${TOLVANE_TEST_TIMEOUT:-240}" "$TOLVANE_WINE" "$winexe" "$@" \
        >"$prefix/.stdout" 2>"$prefix/.stderr" </dev/null
}
run_once "$@"
rc=$?
# Now and then (about once in a few hundred starts, busy machine or not) Wine's start of a process
# dies before the exe runs, without a word even from Wine. A test exe always writes something
# (GoogleTest's first line comes before any test), so a failed run that wrote nothing at all
# never ran a test: it is said, and started once more, with Wine's errors shown this time.
if [ $rc -ne 0 ] && [ $rc -ne 124 ] && [ ! -s "$prefix/.stdout" ] && [ ! -s "$prefix/.stderr" ]; then
    echo "wine-run: Wine ended with $rc before ${exe##*/} wrote anything; starting it once more" >&2
    WINEDEBUG=err+all run_once "$@"
    rc=$?
fi
cat "$prefix/.stdout"
cat "$prefix/.stderr" >&2
cleanup
exit $rc
