# Runs inside the emulated machine of vm32.sh, started by its PID 1 with the build disk mounted at
# the same absolute path as on the host. Reads build/vm32-job/args (the build folder's name, then
# ctest's arguments), writes ctest's output and exit code beside them.
root=$1
job=$root/build/vm32-job
mapfile -t args <"$job/args"
build=$root/build/${args[0]}
args=("${args[@]:1}")
export TOLVANE_ROOT=$root
. "$root/scripts/wine-env.sh"
. "$root/scripts/build.sh"

finish() {
    echo "$1" >"$job/rc"
    sync
    exit 0
}

if ! tolvane_can_run_32; then
    echo "vm32: Wine cannot run 32-bit programs in the machine" | tee "$job/ctest.log"
    finish 1
fi
tolvane_start_display
: >"$job/ctest.log"
rc=0
# Both templates booted first (a minute each on a quiet machine, ten on a busy one): inside a
# test exe's discovery, which has a time limit, a boot under emulation can run out of time.
for arch in win32 win64; do
    tolvane_wine_select "$arch"
    mkdir -p "$build/wine"
    start=$SECONDS
    if tolvane_template "$build" >>"$job/ctest.log" 2>&1; then
        echo "vm32: the $arch prefix booted in $((SECONDS - start)) s" | tee -a "$job/ctest.log"
    else
        echo "vm32: the $arch prefix did not boot in $((SECONDS - start)) s; its .wineboot.log:" | tee -a "$job/ctest.log"
        tail -5 "$build/wine/template-$arch/.wineboot.log" | tee -a "$job/ctest.log"
    fi
done
unset WINEARCH WINELOADER
# run_ctest TITLE ARGS...: one ctest call, its output to the log and the serial port.
run_ctest() {
    echo "== ctest $1 in the machine" | tee -a "$job/ctest.log"
    shift
    ctest --test-dir "$build" --output-on-failure "$@" 2>&1 | tee -a "$job/ctest.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
}
if [ ${#args[@]} -gt 0 ]; then
    run_ctest "${args[*]}" "${args[@]}"
else
    # The window tests wait for the program's windows for fixed times; under emulation two of
    # them side by side can run out of it, so they run one at a time after the others.
    run_ctest "(Wine tests, two at a time)" -LE 'host|window' -j2
    run_ctest "(window tests, one at a time)" -L window -LE host -j1
fi
tolvane_stop_display
# Nothing may hold the disk when PID 1 unmounts it.
echo "$rc" >"$job/rc"
kill -TERM -1 2>/dev/null
sleep 2
kill -KILL -1 2>/dev/null
finish $rc
