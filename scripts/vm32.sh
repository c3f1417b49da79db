#!/usr/bin/env bash
# Runs the 32-bit build's Wine tests in an emulated Debian 12 machine, for kernels that cannot
# run 32-bit programs (no Wine runs 32-bit code there). The machine is qemu without KVM, booting
# Debian's own kernel from a cached image; Wine 8 with wine32 inside runs the 32-bit test exes,
# in 64-bit prefixes too (WOW64).
#   scripts/vm32.sh [CTEST ARGS...]   builds build/i686 with its tests and runs ctest there in the
#                                     machine (default: every test that needs Wine; the window
#                                     tests one at a time after the others, the arguments apply
#                                     to both); shows its progress, failures and summary, exits
#                                     with ctest's code
#   scripts/vm32.sh --named           the named set that test.sh runs (tolvane_vm32_named)
#   scripts/vm32.sh --image           builds the cached image only
# The image lives in $TOLVANE_VM32_CACHE (default /var/cache/tolvane/vm32), about 2.5 GB.
# TOLVANE_VM32_TIMEOUT (seconds, default 2400) ends a machine that runs longer.
set -uo pipefail
TOLVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$TOLVANE_ROOT/scripts/ensure-deps.sh"
. "$TOLVANE_ROOT/scripts/wine-env.sh"
. "$TOLVANE_ROOT/scripts/build.sh"
. "$TOLVANE_ROOT/scripts/vm32-image.sh"

vm32_cache_base=${TOLVANE_VM32_CACHE:-/var/cache/tolvane/vm32}

# What test.sh runs in the machine: the whole suite does not fit its time on a shared 2-core
# machine. The WOW64 registry test, the main window and start-up, the repair run through the
# window, the three drive actions, single copy, the statistics through 32-bit ODBC, and a backup's
# peak memory with a 16 MB value, which matters most in a 32-bit process.
tolvane_vm32_named=(-R '^(RegistryWow64Test|MainWindow|Startup|Taskbar|FixEntireRestrictionsTest|RepairRunOnScreenTest|DriveActionsTest|VaccinateForUsbTest|SingleCopy|StatisticsTest|StatisticsSettingsTest|BackupMemory)\.')

tolvane_vm32_ensure_tools() {
    local missing=() p
    for p in qemu-system-x86 debootstrap e2fsprogs; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# tolvane_vm32_boot IMAGE_DIR JOB ROOT BUILD_IMG: boots the machine once and waits until it is off.
# The job's output (second serial port) goes to stdout; the kernel's console to IMAGE_DIR or the
# build image's folder. Only the configure job writes to the root image.
tolvane_vm32_boot() {
    local dir=$1 job=$2 root=$3 disk=$4 console snapshot=off
    local drives=()
    if [ "$job" = run ]; then
        snapshot=on
        console=${disk%/*}/console.log
        drives=(-drive "file=$disk,format=raw,if=virtio,cache=unsafe")
    else
        console=$dir/console.log
    fi
    # SMAP off: with it, qemu 7.2's emulation faults the guest kernel at every 32-bit iret.
    timeout -k 10 "${TOLVANE_VM32_TIMEOUT:-2400}" qemu-system-x86_64 \
        -accel tcg,thread=multi -cpu max,smap=off -smp 2 -m "${TOLVANE_VM32_MEMORY:-4096}" \
        -nodefaults -display none -no-reboot -nic none -device virtio-rng-pci \
        -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 quiet panic=-1 init=/usr/local/sbin/tolvane-vm-init tolvane.job=$job tolvane.root=$root" \
        -drive "file=$dir/root.img,format=raw,if=virtio,snapshot=$snapshot" "${drives[@]}" \
        -serial "file:$console" -serial stdio </dev/null
}

# The cached image for the current recipe, built when missing; prints its folder.
tolvane_vm32_image() {
    local key cache
    key=$(sha256sum "$TOLVANE_ROOT/scripts/vm32-image.sh" | cut -c1-16)
    cache=$vm32_cache_base/$key
    if [ ! -f "$cache/root.img" ]; then
        mkdir -p "$vm32_cache_base"
        # Older recipes' images and unfinished builds go; never across a mount left behind.
        rm -rf --one-file-system "$vm32_cache_base"/.build.* 2>/dev/null
        local old
        for old in "$vm32_cache_base"/*; do
            [ -d "$old" ] && [ "$old" != "$cache" ] && rm -rf --one-file-system "$old"
        done
        tolvane_vm32_make_image "$cache" >&2 || return 1
    fi
    printf '%s\n' "$cache"
}

# tolvane_vm32_keep_listings BUILD_IMG: the test listings the machine made come back into the build
# folder, as ctest keeps them where it lists: the next run lists only the exes built since.
tolvane_vm32_keep_listings() {
    local img=$1 file
    while IFS= read -r file; do
        case "$file" in /build/*_tests.cmake) ;; *) continue ;; esac
        case "$file" in *[!A-Za-z0-9/._[\]-]*) continue ;; esac
        debugfs -R "dump $file $TOLVANE_ROOT$file" "$img" >/dev/null 2>&1
    done < <(debugfs -R "cat /build/vm32-job/listed" "$img" 2>/dev/null)
}

# tolvane_vm32_ctest BUILD_DIR [CTEST ARGS...]: ctest in BUILD_DIR (i686) inside the machine.
tolvane_vm32_ctest() {
    local build=$1 image stage out rc
    shift
    case "$TOLVANE_ROOT" in *[!A-Za-z0-9/._-]*) echo "vm32: the folder $TOLVANE_ROOT has characters the machine's command line cannot carry"; return 1 ;; esac
    image=$(tolvane_vm32_image) || return 1
    out=$TOLVANE_ROOT/build/vm32
    stage=$out/stage
    rm -rf --one-file-system "$out"
    mkdir -p "$stage/build"
    # The sources and the 32-bit build at the same absolute path as here, as hard links (the
    # machine writes into its own disk image, never into these files); no Wine prefixes.
    local entry
    for entry in "$TOLVANE_ROOT"/* "$TOLVANE_ROOT"/.[!.]*; do
        case "${entry##*/}" in build|.git) continue ;; esac
        [ -e "$entry" ] && cp -al "$entry" "$stage/"
    done
    cp -al "$build" "$stage/build/${build##*/}"
    rm -rf "$stage/build/${build##*/}/wine" "$stage/build/${build##*/}/Testing"
    mkdir -p "$stage/build/vm32-job"
    printf '%s\n' "${build##*/}" "$@" >"$stage/build/vm32-job/args"
    local size
    size=$(du -sm --apparent-size "$stage" | cut -f1)
    mke2fs -q -t ext4 -d "$stage" "$out/build.img" "$((size + 8192))M" >/dev/null || return 1
    rm -rf "$stage"
    tolvane_vm32_boot "$image" run "$TOLVANE_ROOT" "$out/build.img" | sed -u 's/\r$//' | tee "$out/guest.log" \
        | grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test|^vm32:|^== '
    # A disk the machine did not unmount cleanly has its last writes in the journal.
    e2fsck -p "$out/build.img" >/dev/null 2>&1
    rc=$(debugfs -R "cat /build/vm32-job/rc" "$out/build.img" 2>/dev/null)
    debugfs -R "dump /build/vm32-job/ctest.log $out/ctest.log" "$out/build.img" >/dev/null 2>&1
    tolvane_vm32_keep_listings "$out/build.img"
    if [ -z "$rc" ]; then
        echo "vm32: the machine ended without a result; its console: ${out#"$TOLVANE_ROOT"/}/console.log"
        tail -20 "$out/console.log" 2>/dev/null
        return 1
    fi
    return "$rc"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    tolvane_ensure_deps || { echo "Could not install the build tools."; exit 1; }
    tolvane_vm32_ensure_tools || { echo "Could not install qemu and debootstrap."; exit 1; }
    mkdir -p "$TOLVANE_ROOT/build"
    if [ "${1:-}" = --image ]; then
        tolvane_vm32_image >/dev/null || exit 1
        exit 0
    fi
    tolvane_build i686 ON || exit 1
    if [ "${1:-}" = --named ]; then
        set -- "${tolvane_vm32_named[@]}"
    fi
    tolvane_vm32_ctest "$TOLVANE_BUILD_DIR" "$@"
    rc=$?
    out=$TOLVANE_ROOT/build/vm32/ctest.log
    if [ $rc -ne 0 ] && [ -f "$out" ]; then
        grep -E -A40 '\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout' "$out" | head -200
    fi
    [ -f "$out" ] && awk '/tests passed|tests failed/ { shown = 1 } /^== ctest/ { shown = 0 } shown' "$out"
    [ $rc -ne 0 ] && [ -f "$out" ] && ! grep -q 'tests passed\|tests failed' "$out" && tail -30 "$out"
    exit $rc
fi
