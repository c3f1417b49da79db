# Sourced by window-hook.sh when TOLVANE_TEST_EXTRA_FONTS=1: this test's Wine sees, besides the
# system's fonts, those that Debian's wine brings with its recommended packages, without them
# being installed on the machine. Their packages are fetched with apt-get download and unpacked
# once into the build folder; FONTCONFIG_FILE then adds them to the system's configuration for
# this prefix's processes only.
tolvane_extra_font_packages=(fonts-liberation fonts-urw-base35 fonts-droid-fallback fonts-noto-mono)

tolvane_extra_fonts() {
    local dir=$build/extra-fonts
    (
        flock 9
        [ -f "$dir/.ready" ] && exit 0
        rm -rf "$dir/debs" "$dir/root"
        mkdir -p "$dir/debs" "$dir/root"
        (cd "$dir/debs" && apt-get download "${tolvane_extra_font_packages[@]}" >"$dir/download.log" 2>&1) || {
            echo "extra-fonts: apt-get download failed (see $dir/download.log)" >&2
            exit 1
        }
        for deb in "$dir"/debs/*.deb; do
            dpkg-deb -x "$deb" "$dir/root" || exit 1
        done
        cat >"$dir/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$dir/root/usr/share/fonts</dir>
  <include ignore_missing="yes">$dir/root/usr/share/fontconfig/conf.avail</include>
  <cachedir>$dir/cache</cachedir>
</fontconfig>
CONF
        touch "$dir/.ready"
    ) 9>"$build/.extra-fonts.lock" || return 1
    export FONTCONFIG_FILE=$dir/fonts.conf
}

tolvane_extra_fonts || echo "extra-fonts: the test runs with the system's fonts only" >&2
