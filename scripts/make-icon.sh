#!/usr/bin/env bash
# Draws the application icon (app/res/Tolvane.ico) at 16, 32 and 48 pixels. Reproducible:
# the same ImageMagick and font give the same file.
set -euo pipefail
out=${1:-$(dirname "$0")/../app/res/Tolvane.ico}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48; do
    r=$((size / 6))
    convert -size ${size}x${size} xc:none \
        -fill '#1f4e8c' -draw "roundrectangle 0,0 $((size - 1)),$((size - 1)) $r,$r" \
        -fill '#f2b632' -draw "polygon $((size / 2)),$((size / 8)) $((size * 7 / 8)),$((size / 3)) $((size / 2)),$((size * 7 / 8)) $((size / 8)),$((size / 3))" \
        -fill '#1f4e8c' -font DejaVu-Sans-Bold -pointsize $((size * 9 / 16)) -gravity center -annotate +0+0 'T' \
        -define png:exclude-chunks=date,time "$tmp/icon$size.png"
done
convert "$tmp/icon16.png" "$tmp/icon32.png" "$tmp/icon48.png" "$out"
