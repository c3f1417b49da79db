#!/usr/bin/env bash
# Runs the README's test command as a new Debian 12 machine would: a minimal Debian 12 chroot
# (debootstrap minbase) that gets only this machine's package sources, certificate bundle, npm
# settings and hosts file, a clean clone of the committed branch, then `bash scripts/test.sh`.
# Checks every change to the install steps. Root only; takes as long as a first test run.
#   scripts/fresh-chroot.sh [DIR]   DIR (default /var/tmp/tolvane-fresh) is made anew
# TOLVANE_VM32 and TOLVANE_TEST_JOBS are passed on to the test run.
# The emulated 32-bit machine's image cache is this machine's (bound in): its recipe is built
# from scratch wherever it changes, so a fresh image only costs time here.
set -uo pipefail
TOLVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$TOLVANE_ROOT/scripts/vm32-image.sh"
dir=${1:-/var/tmp/tolvane-fresh}
cache=${TOLVANE_VM32_CACHE:-/var/cache/tolvane/vm32}

unmount_all() {
    local m
    for m in "$dir/var/cache/tolvane/vm32" "$dir/dev/pts" "$dir/dev" "$dir/sys" "$dir/proc"; do
        mountpoint -q "$m" 2>/dev/null && umount -l "$m"
    done
}
unmount_all
rm -rf --one-file-system "$dir"
mkdir -p "$dir"
trap unmount_all EXIT

for tool in debootstrap git; do
    command -v "$tool" >/dev/null || { echo "fresh-chroot: needs $tool"; exit 1; }
done
start=$SECONDS
echo "fresh-chroot: debootstrap --variant=minbase bookworm $dir"
debootstrap --variant=minbase bookworm "$dir" $(tolvane_vm32_mirror) >"$dir.debootstrap.log" 2>&1 \
    || { tail -20 "$dir.debootstrap.log"; exit 1; }
rm -f "$dir/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$dir/etc/apt/sources.list.d/" 2>/dev/null
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$dir/etc/apt/"
cp /etc/apt/apt.conf.d/* "$dir/etc/apt/apt.conf.d/" 2>/dev/null
cp /etc/resolv.conf /etc/hosts "$dir/etc/"
# This network's certificates: kept by ca-certificates when a package installs it later.
mkdir -p "$dir/usr/local/share/ca-certificates" "$dir/etc/ssl/certs"
cp /etc/ssl/certs/ca-certificates.crt "$dir/usr/local/share/ca-certificates/host-bundle.crt"
cp /etc/ssl/certs/ca-certificates.crt "$dir/etc/ssl/certs/ca-certificates.crt"
[ -f /etc/npmrc ] && cp /etc/npmrc "$dir/etc/npmrc"

branch=$(git -C "$TOLVANE_ROOT" rev-parse --abbrev-ref HEAD)
git clone -q --no-local --branch "$branch" "$TOLVANE_ROOT" "$dir/root/tolvane" || exit 1
echo "fresh-chroot: clone of $branch at $(git -C "$dir/root/tolvane" log --oneline -1)"

mount -t proc proc "$dir/proc"
mount -t sysfs sysfs "$dir/sys"
mount --rbind /dev "$dir/dev"
mkdir -p "$cache" "$dir/var/cache/tolvane/vm32"
mount --bind "$cache" "$dir/var/cache/tolvane/vm32"

echo "fresh-chroot: bash scripts/test.sh"
# Only the project's own settings come along (TOLVANE_VM32=off leaves the emulated machine out).
chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
    ${TOLVANE_VM32:+TOLVANE_VM32=$TOLVANE_VM32} ${TOLVANE_TEST_JOBS:+TOLVANE_TEST_JOBS=$TOLVANE_TEST_JOBS} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/tolvane && bash scripts/test.sh' </dev/null
rc=$?
echo "fresh-chroot: scripts/test.sh exited with $rc after $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s (debootstrap included)"
exit $rc
