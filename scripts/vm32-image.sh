# Sourced by vm32.sh: the recipe of the emulated Debian 12 machine that runs the 32-bit tests.
# A change to this file makes a new image (the cache is keyed by its hash).
#   tolvane_vm32_make_image CACHE_DIR  builds vmlinuz, initrd.img and root.img into CACHE_DIR

# What the 32-bit build's Wine tests need, and a kernel that runs 32-bit programs.
tolvane_vm32_packages=(
    linux-image-amd64 iproute2 procps cmake python3
    wine wine64 wine32:i386 xvfb x11-utils fonts-wine fonts-dejavu-core
    unixodbc libodbc2 libodbc2:i386 tdsodbc tdsodbc:i386
)

# PID 1 of the machine. The initramfs has already moved /proc, /sys, /dev and /run here.
#   tolvane.job=configure  finishes the packages whose scripts run 32-bit programs
#   tolvane.job=run        mounts the second disk at tolvane.root and runs its scripts/vm32-guest.sh
# Output of the job goes to the second serial port; the machine powers off when it is done.
tolvane_vm32_init='#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
out=/dev/ttyS1
stty -F "$out" raw -echo 2>/dev/null
arg() { sed -n "s/.*\\<tolvane\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline; }
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
ip link set lo up
hostname "$(cat /etc/hostname)"
case "$(arg job)" in
configure)
    mkdir -p /var/lib/tolvane-vm
    dpkg --configure -a >/var/lib/tolvane-vm/configure.log 2>&1
    echo $? >/var/lib/tolvane-vm/configured
    ;;
run)
    root=$(arg root)
    mkdir -p "$root"
    if mount /dev/vdb "$root"; then
        bash "$root/scripts/vm32-guest.sh" "$root" >"$out" 2>&1 </dev/null
        umount "$root"
    else
        echo "The build disk could not be mounted." >"$out"
    fi
    ;;
esac
sync
echo o >/proc/sysrq-trigger
sleep 600
'

tolvane_vm32_mirror() {
    local uri
    uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
    [ -n "$uri" ] || uri=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -1)
    printf '%s\n' "$uri"
}

tolvane_vm32_make_image() {
    local cache=$1 work root rc=0
    work=$(mktemp -d "${cache%/*}/.build.XXXXXX") || return 1
    root=$work/root
    echo "vm32: building the Debian 12 image (about 10 minutes, once) in $cache"
    (
        set -e
        trap 'umount -l "$root/proc" "$root/sys" "$root/dev/pts" 2>/dev/null || true' EXIT
        # The same package sources as this machine (a mirror, a snapshot, their settings).
        debootstrap --variant=minbase --arch=amd64 bookworm "$root" $(tolvane_vm32_mirror) >"$work/debootstrap.log" 2>&1 \
            || { tail -20 "$work/debootstrap.log"; exit 1; }
        rm -f "$root"/etc/apt/sources.list
        cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
        [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/"
        cp /etc/apt/apt.conf.d/* "$root/etc/apt/apt.conf.d/" 2>/dev/null || true
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        echo tolvane-vm >"$root/etc/hostname"
        printf '127.0.0.1\tlocalhost\n127.0.1.1\ttolvane-vm\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
        printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
        chmod +x "$root/usr/sbin/policy-rc.d"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount -t devpts devpts "$root/dev/pts"
        chroot "$root" dpkg --add-architecture i386
        chroot "$root" apt-get update -qq >"$work/apt.log" 2>&1
        # i386 packages whose scripts run 32-bit programs stay unconfigured here: the first boot
        # finishes them.
        DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -q --no-install-recommends \
            "${tolvane_vm32_packages[@]}" >>"$work/apt.log" 2>&1 || true
        for p in "${tolvane_vm32_packages[@]}"; do
            chroot "$root" dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$\| unpacked$\| half-configured$' \
                || { tail -30 "$work/apt.log"; echo "vm32: $p did not install"; exit 1; }
        done
        chroot "$root" apt-get clean
        rm -rf "$root"/var/lib/apt/lists/*
        printf '%s' "$tolvane_vm32_init" >"$root/usr/local/sbin/tolvane-vm-init"
        chmod 755 "$root/usr/local/sbin/tolvane-vm-init"
        # Not a tmpfs: the tests' build folder may live under /tmp.
        printf '# empty: / is mounted by the initramfs, /tmp stays on disk\n' >"$root/etc/fstab"
        cp "$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)" "$work/vmlinuz"
        cp "$(ls "$root"/boot/initrd.img-* | sort -V | tail -1)" "$work/initrd.img"
        umount "$root/dev/pts" "$root/sys" "$root/proc"
        trap - EXIT
        mke2fs -q -t ext4 -L tolvane-vm -d "$root" "$work/root.img" 8G
        rm -rf "$root"
    ) || rc=1
    if [ $rc -eq 0 ]; then
        # First boot: finish the i386 packages, kept in the image.
        tolvane_vm32_boot "$work" configure "" "" >"$work/configure-console.log" 2>&1 || rc=1
        local configured
        configured=$(debugfs -R "cat /var/lib/tolvane-vm/configured" "$work/root.img" 2>/dev/null)
        if [ "$configured" != 0 ]; then
            echo "vm32: the first boot could not configure the packages:"
            debugfs -R "cat /var/lib/tolvane-vm/configure.log" "$work/root.img" 2>/dev/null | tail -30
            rc=1
        fi
    fi
    if [ $rc -ne 0 ]; then
        echo "vm32: the image could not be built; its logs are in $work"
        return 1
    fi
    rm -rf "$cache"
    mv "$work" "$cache"
}
