# Runs inside the emulated machine of vm32.sh, started by its PID 1 with the build disk mounted at
# the same absolute path as on the host. Reads build/vm32-job/args (the build folder's name, then
# ctest's arguments), writes ctest's output and exit code beside them.
# It ends every process there is when done: never anywhere but in that machine.
if ! tr '\0' ' ' </proc/1/cmdline 2>/dev/null | grep -q '/usr/local/sbin/tolvane-vm-init'; then
    echo "vm32-guest.sh runs only as the emulated machine's job (scripts/vm32.sh)." >&2
    exit 1
fi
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
: >"$job/listed"
# The window tests' waits for the program, several times as long as on a machine of its own.
export TOLVANE_WAIT_SCALE=${TOLVANE_WAIT_SCALE:-4}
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

# Each exe's tests are listed before ctest runs, as ctest's own discovery would list them (which
# ends the whole ctest call when one listing fails). A listing that fails here becomes one
# failing test of that exe, with the listing's output, and the other exes' tests still run.
printf '%s\n' '# The listing only: ctest adds the tests.' 'function(add_test)' 'endfunction()' \
    'function(set_tests_properties)' 'endfunction()' \
    '# As a script of its own, GoogleTestAddTests.cmake would list an exe of no name.' \
    'unset(CMAKE_SCRIPT_MODE_FILE)' 'include("${TOLVANE_INCLUDE}")' >"$job/list-tests.cmake"
listed=0
start=$SECONDS
while IFS= read -r include; do
    tests=${include%_include.cmake}_tests.cmake
    log=${include%_include.cmake}_listing.log
    name=${include##*/}
    name=${name%%\[*}
    one=$SECONDS
    if cmake -DTOLVANE_INCLUDE="$include" -P "$job/list-tests.cmake" >"$log" 2>&1 && [ -f "$tests" ]; then
        listed=$((listed + 1))
        echo "  listed $name in $((SECONDS - one)) s" | tee -a "$job/ctest.log"
        echo "${tests#"$root"}" >>"$job/listed"
        continue
    fi
    echo "vm32: the tests of $name.exe could not be listed:" | tee -a "$job/ctest.log"
    tail -15 "$log" | tee -a "$job/ctest.log"
    printf 'add_test([=[%s.exe (listing its tests)]=] /bin/sh -c [=[cat "$0"; echo "The tests of this exe could not be listed."; exit 1]=] [=[%s]=])\n' \
        "$name" "$log" >"$tests"
    rc=1
done < <(find "$build" -name '*_include.cmake' | sort)
echo "vm32: listed the tests of $listed exes in $((SECONDS - start)) s" | tee -a "$job/ctest.log"
# run_ctest TITLE ARGS...: one ctest call, its output to the log and the serial port.
run_ctest() {
    echo "== ctest $1 in the machine" | tee -a "$job/ctest.log"
    shift
    ctest --test-dir "$build" --output-on-failure "$@" 2>&1 | tee -a "$job/ctest.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
}
# The window tests wait for the program's windows for fixed times; under emulation two of them
# side by side can run out of it, so they run one at a time after the others. The arguments
# given (a selection, say) apply to both.
run_ctest "(Wine tests, two at a time) ${args[*]}" -LE 'host|window' -j2 "${args[@]}"
run_ctest "(window tests, one at a time) ${args[*]}" -L window -LE host -j1 "${args[@]}"
tolvane_stop_display
# Nothing may hold the disk when PID 1 unmounts it.
echo "$rc" >"$job/rc"
kill -TERM -1 2>/dev/null
sleep 2
kill -KILL -1 2>/dev/null
finish $rc
