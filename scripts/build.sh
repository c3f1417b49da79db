# Sourced by run.sh and test.sh: configures and builds one architecture.
#   tolvane_build ARCH(i686|x86_64) WINE_TESTS(ON|OFF|KEEP) [TARGET] -> sets TOLVANE_BUILD_DIR
# KEEP leaves the folder's choice as it is (OFF for a new folder), so that starting the program
# does not make the next test run rebuild everything; TARGET builds that target alone.
tolvane_build() {
    local arch=$1 tests=$2 target=${3:-} wine_arch=win32
    [ "$arch" = x86_64 ] && wine_arch=win64
    TOLVANE_BUILD_DIR=$TOLVANE_ROOT/build/$arch
    if [ "$tests" = KEEP ]; then
        tests=$(sed -n 's/^TOLVANE_WINE_TESTS:BOOL=//p' "$TOLVANE_BUILD_DIR/CMakeCache.txt" 2>/dev/null)
        [ -n "$tests" ] || tests=OFF
    fi
    local configure=(cmake -S "$TOLVANE_ROOT" -B "$TOLVANE_BUILD_DIR" -G Ninja
        -DCMAKE_TOOLCHAIN_FILE="$TOLVANE_ROOT/cmake/toolchain-$arch-w64-mingw32.cmake"
        -DTOLVANE_WINE_TESTS="$tests" -DTOLVANE_WINE_ARCH="$wine_arch")
    # The 32-bit folder changes compiler with the Wine tests (thread model): it then starts anew.
    if ! "${configure[@]}" >"$TOLVANE_ROOT/build/configure-$arch.log" 2>&1; then
        grep -q 'tolvane: thread model changed' "$TOLVANE_ROOT/build/configure-$arch.log" \
            && rm -rf "$TOLVANE_BUILD_DIR" \
            && "${configure[@]}" >"$TOLVANE_ROOT/build/configure-$arch.log" 2>&1 \
            || { cat "$TOLVANE_ROOT/build/configure-$arch.log"; return 1; }
    fi
    cmake --build "$TOLVANE_BUILD_DIR" ${target:+--target "$target"} -- -k 0 >"$TOLVANE_ROOT/build/build-$arch.log" 2>&1 \
        || { grep -E -B2 -A8 'error|FAILED' "$TOLVANE_ROOT/build/build-$arch.log" | head -80; return 1; }
    if grep -q 'warning:' "$TOLVANE_ROOT/build/build-$arch.log"; then
        grep -A3 'warning:' "$TOLVANE_ROOT/build/build-$arch.log" | head -40
        echo "The build has warnings; they must stay at zero."
        return 1
    fi
}

# Starts Xvfb on a free display unless one is set; TOLVANE_XVFB_PID is set when it was started here.
tolvane_start_display() {
    TOLVANE_XVFB_PID=
    [ -n "${DISPLAY:-}" ] && return 0
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    TOLVANE_XVFB_PID=$!
    local number
    read -r -t 20 number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
}

tolvane_stop_display() {
    if [ -n "${TOLVANE_XVFB_PID:-}" ]; then
        kill "$TOLVANE_XVFB_PID" 2>/dev/null
        wait "$TOLVANE_XVFB_PID" 2>/dev/null
        TOLVANE_XVFB_PID=
    fi
}
