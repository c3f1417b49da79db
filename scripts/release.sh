#!/usr/bin/env bash
# Builds the shipped exe of one commit as anyone else would, and proves the build repeatable:
# a clean clone in a temporary folder, the 32-bit exe without a compiler cache, then the same in a
# second folder; the two exes must be the same file. Installs what is missing first.
#   scripts/release.sh [COMMIT]   COMMIT (default HEAD) -> dist/Tolvane.exe and dist/SHA256SUMS
# When the two differ it fails, writes no SHA256SUMS and leaves both exes in dist/ to compare.
set -uo pipefail
TOLVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$TOLVANE_ROOT/scripts/ensure-deps.sh"
tolvane_ensure_deps || { echo "Could not install the build tools."; exit 1; }
source_root=$TOLVANE_ROOT
git_here=(git -c "safe.directory=$source_root" -C "$source_root")

commit=$("${git_here[@]}" rev-parse --verify --quiet "${1:-HEAD}^{commit}") \
    || { echo "release: \"${1:-HEAD}\" is no commit of $source_root"; exit 2; }
echo "release: $("${git_here[@]}" log -1 --format='%h %cd %s' --date=iso-strict "$commit")"
[ -n "$("${git_here[@]}" status --porcelain --untracked-files=no)" ] \
    && echo "release: the working tree has uncommitted changes; they are not in the build"

# Objects a cache kept from other builds would prove nothing about these sources.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-release.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# release_build DIR: a clean clone of the commit in DIR, built by its own scripts; prints the exe's path.
release_build() {
    local dir=$1 start=$SECONDS
    mkdir -p "$(dirname "$dir")"
    git -c "safe.directory=$source_root" clone -q --no-checkout "$source_root" "$dir" \
        && git -C "$dir" checkout -q --detach "$commit" || return 1
    echo "release: building in $dir" >&2
    (
        TOLVANE_ROOT=$dir
        cd "$dir" && . scripts/build.sh && mkdir -p build && tolvane_build i686 OFF Tolvane
    ) >&2 || return 1
    echo "release: built in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s" >&2
    echo "$dir/build/i686/Tolvane.exe"
}

# Folders of different names and depths, so that a build path in the exe would show.
first=$(release_build "$work/one/tolvane") || { echo "release: the first build failed"; exit 1; }
second=$(release_build "$work/the-second-build/src/tolvane") || { echo "release: the second build failed"; exit 1; }
first_sum=$(sha256sum <"$first" | cut -d' ' -f1)
second_sum=$(sha256sum <"$second" | cut -d' ' -f1)
echo "release: SHA-256 of the first build:  $first_sum"
echo "release: SHA-256 of the second build: $second_sum"

dist=$source_root/dist
mkdir -p "$dist"
rm -f "$dist/Tolvane.exe" "$dist/SHA256SUMS" "$dist/Tolvane.first.exe" "$dist/Tolvane.second.exe"
if [ "$first_sum" != "$second_sum" ]; then
    cp "$first" "$dist/Tolvane.first.exe"
    cp "$second" "$dist/Tolvane.second.exe"
    echo "release: the two builds differ; the first differing bytes (number from 1, then each in octal):"
    cmp -l "$first" "$second" | head -20
    echo "release: not reproducible; both exes are in dist/ to compare"
    exit 1
fi

# The exe's own checks as a file, from the commit's tests.
clone=${first%/build/i686/Tolvane.exe}
python3 "$clone/tests/check_exe.py" "$first" i686-w64-mingw32-objdump "$clone/tests/Tolvane.imports" >"$work/checks.log" \
    && python3 "$clone/tests/check_exe_stamp.py" "$first" "$clone" >>"$work/checks.log" \
    || { grep -v '^ok' "$work/checks.log"; echo "release: the exe fails its checks"; exit 1; }

cp "$first" "$dist/Tolvane.exe"
(cd "$dist" && sha256sum Tolvane.exe >SHA256SUMS)
echo "release: the two builds are the same file; wrote dist/Tolvane.exe and dist/SHA256SUMS:"
cat "$dist/SHA256SUMS"
