# Sourced by the scripts: picks the Wine loader for an architecture and builds prefixes.
# Nothing here touches ~/.wine; every prefix lives in the build folder.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# True when this kernel can execute 32-bit Linux programs (and so 32-bit Wine).
tolvane_can_run_32() {
    /usr/lib/wine/wine --version >/dev/null 2>&1
}

# tolvane_wine_select ARCH: sets TOLVANE_WINE and TOLVANE_WINESERVER for win32 or win64.
# The server is called directly, not through Debian's wrapper, which forces -p0.
tolvane_wine_select() {
    export WINEARCH=$1
    if [ "$1" = win32 ]; then
        TOLVANE_WINE=/usr/lib/wine/wine
    else
        TOLVANE_WINE=/usr/lib/wine/wine64
        export WINELOADER=$TOLVANE_WINE
    fi
    if [ -x /usr/lib/wine/wineserver64 ]; then
        TOLVANE_WINESERVER=/usr/lib/wine/wineserver64
    else
        TOLVANE_WINESERVER=/usr/lib/wine/wineserver32
    fi
}

# tolvane_make_template DIR BUILD_DIR: a booted prefix for the selected architecture, with
# no link to the host file system and a C:\build link to the build folder.
tolvane_make_template() {
    local dir=$1 build=$2
    [ -f "$dir/.tolvane-ready" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir"
    # Marked ready below only when Wine booted it: an interrupted boot is made anew next time.
    (
        export WINEPREFIX=$dir
        rc=0
        start=$SECONDS
        # Wine's first process in a new prefix starts the boot (wineboot --init) and waits for it,
        # but for 5 minutes at most (fixed in Wine): then it goes on without the boot's files and
        # fails ("could not load kernel32.dll, status c0000135", exit code 53) while the boot goes
        # on. Under emulation or on a busy machine a boot takes longer than that, so the first
        # process here only shows wineboot's usage, and the boot's end is awaited from the server,
        # which Wine started to end with its last process.
        "$TOLVANE_WINE" wineboot --help >"$dir/.wineboot.log" 2>&1 </dev/null
        echo "first process exit code $?" >>"$dir/.wineboot.log"
        if ! timeout "${TOLVANE_WINEBOOT_TIMEOUT:-1800}" "$TOLVANE_WINESERVER" -w >/dev/null 2>&1; then
            echo "the boot did not end in ${TOLVANE_WINEBOOT_TIMEOUT:-1800} s" >>"$dir/.wineboot.log"
            rc=1
        fi
        echo "the boot took $((SECONDS - start)) s" >>"$dir/.wineboot.log"
        # Without a window manager every hide waits 2 s unless windows are unmanaged.
        [ $rc -eq 0 ] && "$TOLVANE_WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
            >>"$dir/.wineboot.log" 2>&1 </dev/null
        "$TOLVANE_WINESERVER" -k >/dev/null 2>&1 || true
        "$TOLVANE_WINESERVER" -w >/dev/null 2>&1 || true
        # Killed, or no Windows and registry (saved when the server ends): not booted.
        [ -f "$dir/drive_c/windows/system32/kernel32.dll" ] && [ -s "$dir/system.reg" ] || rc=1
        # A 64-bit prefix where 32-bit programs can run needs its 32-bit half too.
        if [ "${WINEARCH:-}" = win64 ] && tolvane_can_run_32 && [ ! -f "$dir/drive_c/windows/syswow64/kernel32.dll" ]; then
            echo "no syswow64\\kernel32.dll: the 32-bit half did not boot" >>"$dir/.wineboot.log"
            rc=1
        fi
        exit $rc
    ) || { echo "Wine could not boot the prefix $dir (see its .wineboot.log)" >&2; return 1; }
    rm -f "$dir/dosdevices/z:"
    # Debian's Wine does not find the fonts of fonts-wine by itself ("MS Sans Serif", Tahoma):
    # fonts in the Windows font folder are always loaded.
    if [ -d /usr/share/wine/fonts ]; then
        cp -n /usr/share/wine/fonts/* "$dir/drive_c/windows/Fonts/" 2>/dev/null
    fi
    ln -sfn "$(cd "$build" && pwd)" "$dir/drive_c/build"
    touch "$dir/.tolvane-ready"
}

# tolvane_template BUILD_DIR: makes the booted template of the selected architecture once, under
# a lock, for the tests and run.sh of that build folder; sets TOLVANE_TEMPLATE.
tolvane_template() {
    local build=$1
    TOLVANE_TEMPLATE=$build/wine/template-$WINEARCH
    mkdir -p "$build/wine"
    (
        flock 9
        tolvane_make_template "$TOLVANE_TEMPLATE" "$build" || exit 1
        [ -d "$TOLVANE_TEMPLATE/seed" ] || tolvane_make_seed "$TOLVANE_TEMPLATE"
    ) 9>"$build/wine/.template.lock"
}

# tolvane_make_seed TEMPLATE: TEMPLATE/seed is what a new prefix starts as: the registry files and
# a drive_c of its own, whose large folders of Windows' own files, which nothing writes, are links
# to the template's; everything else is copied.
tolvane_make_seed() {
    local tmpl=$1 entry name copied=() linked=()
    rm -rf "$tmpl/seed.new"
    mkdir -p "$tmpl/seed.new/dosdevices" "$tmpl/seed.new/drive_c/windows"
    cp -p "$tmpl/system.reg" "$tmpl/user.reg" "$tmpl/userdef.reg" "$tmpl/.update-timestamp" "$tmpl/seed.new/"
    ln -s ../drive_c "$tmpl/seed.new/dosdevices/c:"
    for entry in "$tmpl/drive_c"/* "$tmpl/drive_c/windows"/*; do
        name=${entry#"$tmpl/drive_c/"}
        case "${name,,}" in
            windows) ;;
            "program files" | "program files (x86)" | windows/system32 | windows/syswow64 | windows/winsxs | \
                windows/fonts | windows/resources | windows/globalization | windows/*.exe)
                ln -s "$entry" "$tmpl/seed.new/drive_c/$name" ;;
            *) copied+=("$name") ;;
        esac
    done
    (cd "$tmpl/drive_c" && cp -a --parents "${copied[@]}" "$tmpl/seed.new/drive_c/")
    mv "$tmpl/seed.new" "$tmpl/seed"
}

# tolvane_new_prefix TEMPLATE DIR: a fresh prefix with its own registry and its own drive C:, so
# that what one program writes to C: (its temp folder included) no other prefix sees; copied from
# the template's seed in one process, as starting processes is what costs on a busy machine.
# TOLVANE_SHARED_DRIVE_C=1: drive_c is one link to the template's, for tests that declare they
# write nothing to C:.
tolvane_new_prefix() {
    local tmpl=$1 dir=$2
    if [ -z "${TOLVANE_SHARED_DRIVE_C:-}" ]; then
        cp -a "$tmpl/seed/." "$dir/"
        return 0
    fi
    mkdir -p "$dir/dosdevices"
    cp -p "$tmpl/system.reg" "$tmpl/user.reg" "$tmpl/userdef.reg" "$tmpl/.update-timestamp" "$dir/"
    ln -s "$tmpl/drive_c" "$dir/drive_c"
    ln -s ../drive_c "$dir/dosdevices/c:"
}

# tolvane_windows_path BUILD_DIR UNIX_PATH: the C:\build\... path of a file in the build folder.
tolvane_windows_path() {
    local build rel
    build=$(cd "$1" && pwd)
    case "$2" in
        "$build"/*) rel=${2#"$build"/} ;;
        *) echo "not in the build folder: $2" >&2; return 1 ;;
    esac
    printf 'C:\\build\\%s\n' "${rel//\//\\}"
}
