#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says; non-zero and the files otherwise.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format them in place
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find app base bench drives probe registry stats tests ui -type f \( -name '*.cpp' -o -name '*.h' \) \
    -not -path '*/testdata/*' | sort)
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=()
for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -ne 0 ]; then
    echo "Not formatted as .clang-format says (scripts/check-format.sh --fix formats them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
