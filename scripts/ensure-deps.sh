# Sourced by run.sh and test.sh: installs whatever of the build and test tools is missing.
# Quiet and idempotent; needs root on a fresh Debian 12 machine.

tolvane_packages=(
    cmake ninja-build python3 python3-jsonschema file git clang-format
    mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine wine32:i386 wine64
    xvfb x11-utils xdotool imagemagick fonts-wine fonts-dejavu-core
    googletest iproute2
    unixodbc unixodbc-dev libodbc2 libodbc2:i386 tdsodbc tdsodbc:i386 freetds-bin gcc libc6-dev
)

tolvane_ensure_deps() {
    local missing=() p
    for p in "${tolvane_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    # The test server's proof uses the npm client tedious; a Node.js that came with npm is kept.
    command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
