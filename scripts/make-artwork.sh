#!/usr/bin/env bash
# Draws all of Tolvane's artwork into app/res/: the background picture, the logo, the title-bar
# and button pictures and the application icon. Needs ImageMagick and the DejaVu fonts; the same
# versions give the same files.
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/app/res}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# png ARGS... OUTPUT: convert without time stamps in the file.
png() {
    local args=("$@")
    local output=${args[-1]}
    unset 'args[-1]'
    convert "${args[@]}" -depth 8 -define png:exclude-chunks=date,time,tIME -strip "$output"
}

NAVY='#173a6e' BLUE='#2f68b3' SKY='#6fa8e8' GOLD='#f2b632' INK='#1f2f4a'

# The mark: a shield with a check, used by the logo, the icon and the brand mark.
# shield SIZE FILE [BACKGROUND]
shield() {
    local s=$1 file=$2
    local w=$((s - 1)) m=$((s / 10))
    local outline="M $((s / 2)),$((s / 32)) L $((w - m)),$((s * 5 / 32)) L $((w - m)),$((s * 15 / 32)) Q $((w - m)),$((s * 25 / 32)) $((s / 2)),$((w - s / 32)) Q $m,$((s * 25 / 32)) $m,$((s * 15 / 32)) L $m,$((s * 5 / 32)) Z"
    convert -size ${s}x${s} gradient:"$SKY"-"$NAVY" \
        \( -size ${s}x${s} xc:black -fill white -draw "path '$outline'" \) -alpha off -compose CopyOpacity -composite \
        -compose Over -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth $((s / 24 > 1 ? s / 24 : 1)) \
        -draw "path '$outline'" \
        -stroke "$GOLD" -strokewidth $((s / 9 > 1 ? s / 9 : 1)) -fill none \
        -draw "polyline $((s * 10 / 32)),$((s * 16 / 32)) $((s * 15 / 32)),$((s * 21 / 32)) $((s * 23 / 32)),$((s * 11 / 32))" \
        "$file"
}

# Icon and logo.
for size in 16 32 48; do
    shield $((size * 4)) "$tmp/big$size.png"
    convert "$tmp/big$size.png" -filter Lanczos -resize ${size}x${size} "$tmp/icon$size.png"
done
convert "$tmp/icon16.png" "$tmp/icon32.png" "$tmp/icon48.png" "$out/Tolvane.ico"
png "$tmp/icon32.png" "$out/logo.png"

# Title bar (BlueGlass): a glossy blue band 33 pixels high with a dark lower edge.
title_band() {
    local width=$1 file=$2
    convert -size ${width}x33 gradient:'#4f86cf'-'#1b4485' \
        \( -size ${width}x15 gradient:'#ffffff'-'#ffffff' -alpha set -channel A -evaluate set 22% +channel \) -geometry +0+1 -composite \
        -fill '#0c2550' -draw "rectangle 0,32 $((width - 1)),32" \
        -fill '#8db5ea' -draw "rectangle 0,0 $((width - 1)),0" \
        "$file"
}
title_band 162 "$tmp/left.png"
title_band 8 "$tmp/middle.png"
title_band 101 "$tmp/right.png"
# The left end carries a soft glow behind the window-menu icon; the right end darkens behind the buttons.
png "$tmp/left.png" \( -size 90x33 radial-gradient:'#ffffff'-none -alpha set -channel A -evaluate multiply 0.35 +channel \) -geometry -30+0 -composite "$out/title-left.png"
png "$tmp/middle.png" "$out/title-middle.png"
png "$tmp/right.png" \( -size 101x33 gradient:none-'#0c2550' -rotate -90 -alpha set -channel A -evaluate multiply 0.5 +channel \) -composite "$out/title-right.png"

# Title-bar buttons, 19x19: normal, pointer over, pressed.
title_button() {
    local top=$1 bottom=$2 glyph=$3 file=$4
    convert -size 19x19 gradient:"$top"-"$bottom" \
        \( -size 19x19 xc:black -fill white -draw "roundrectangle 0,0 18,18 4,4" \) -alpha off \
        -compose CopyOpacity -composite -compose Over \
        -fill none -stroke '#0b1f45' -strokewidth 1 -draw "roundrectangle 0.5,0.5 18.5,18.5 4,4" \
        -stroke 'rgba(255,255,255,0.45)' -draw "line 3,1.5 15,1.5" \
        -stroke white -strokewidth 2 -draw "$glyph" \
        -depth 8 -define png:exclude-chunks=date,time,tIME -strip "$file"
}
CLOSE_GLYPH="line 6,6 13,13 line 13,6 6,13"
MIN_GLYPH="line 5,13 14,13"
title_button '#e07b6b' '#b2321f' "$CLOSE_GLYPH" "$out/close-normal.png"
title_button '#f59b8a' '#d4442d' "$CLOSE_GLYPH" "$out/close-hover.png"
title_button '#98281a' '#c9503d' "$CLOSE_GLYPH" "$out/close-pressed.png"
title_button '#6e9fe0' '#28569e' "$MIN_GLYPH" "$out/minimize-normal.png"
title_button '#8fbaf2' '#3a6cb8' "$MIN_GLYPH" "$out/minimize-hover.png"
title_button '#1e477f' '#4f7fc4' "$MIN_GLYPH" "$out/minimize-pressed.png"

# Push buttons (WinXP): 24x24 pictures cut in nine with 4-pixel corners.
push_button() {
    local top=$1 bottom=$2 border=$3 inner=$4 file=$5
    convert -size 24x24 gradient:"$top"-"$bottom" \
        \( -size 24x24 xc:black -fill white -draw "roundrectangle 0,0 23,23 3,3" \) -alpha off \
        -compose CopyOpacity -composite -compose Over \
        -fill none -stroke "$border" -strokewidth 1 -draw "roundrectangle 0.5,0.5 23.5,23.5 3,3" \
        $( [ -n "$inner" ] && echo "-stroke $inner -strokewidth 2 -draw" ) ${inner:+"roundrectangle 2,2 21,21 2,2"} \
        -depth 8 -define png:exclude-chunks=date,time,tIME -strip "$file"
}
push_button '#ffffff' '#e3e3db' '#003c74' '' "$out/button-normal.png"
push_button '#ffffff' '#e3e3db' '#003c74' '#f8b330' "$out/button-hover.png"
push_button '#d8d7cf' '#f4f4f0' '#003c74' '' "$out/button-pressed.png"
push_button '#f5f4ea' '#f5f4ea' '#c9c7ba' '' "$out/button-disabled.png"
push_button '#ffffff' '#e3e3db' '#003c74' '#98b8ea' "$out/button-focused.png"

# Background, 842x500. The window shows it from x 3 and y 0 (window y 28), so window coordinates
# are these minus (-3, 28).
shield 120 "$tmp/mark.png"
convert -size 842x500 gradient:'#f7f9fc'-'#e2e7ef' \
    \( -size 842x122 gradient:"$BLUE"-"$NAVY" -rotate 0 \) -geometry +0+0 -composite \
    \( -size 842x122 xc:none -fill 'rgba(255,255,255,0.08)' -draw "circle 760,-60 760,150" -draw "circle 560,190 560,60" \) -geometry +0+0 -composite \
    -fill "$GOLD" -draw "rectangle 0,122 841,125" \
    -fill '#0f2d58' -draw "rectangle 0,126 841,127" \
    -font DejaVu-Sans-Bold -pointsize 46 -fill 'rgba(0,0,0,0.35)' -annotate +34+68 'Tolvane' \
    -fill white -annotate +32+66 'Tolvane' \
    -font DejaVu-Sans -pointsize 14 -fill '#cfe1f8' -annotate +36+94 'Repairs what malware leaves behind  ·  USB Infection Prevention' \
    -font DejaVu-Sans-Bold -pointsize 11 -fill "$GOLD" -annotate +250+44 'VERSION 2.1' \
    \( "$tmp/mark.png" -resize 78x78 \) -geometry +640+20 -composite \
    -font DejaVu-Sans-Bold -pointsize 15 -fill white -annotate +724+62 'VELMORA' \
    -font DejaVu-Sans -pointsize 9 -fill '#cfe1f8' -annotate +725+76 'SOFTWARE' \
    -fill 'rgba(255,255,255,0.72)' -stroke 'rgba(23,58,110,0.16)' -draw "roundrectangle 20,140 602,440 10,10" -stroke none \
    \( "$tmp/mark.png" -resize 190x190 -alpha set -channel A -evaluate multiply 0.09 +channel \) -geometry +630+195 -composite \
    -fill 'rgba(23,58,110,0.18)' -draw "rectangle 20,446 821,446" \
    -font DejaVu-Sans -pointsize 10 -fill '#5b6880' -annotate +36+470 'Tolvane 2.1  ·  © Velmora Software  ·  Designed and developed by the Velmora team' \
    -font DejaVu-Sans-Bold -pointsize 11 -fill "$INK" -annotate +643+466 'Velmora Software' \
    -font DejaVu-Sans -pointsize 9 -fill '#5b6880' -annotate +643+480 'Tools that keep your PC yours' \
    -depth 8 -define png:exclude-chunks=date,time,tIME -strip "PNG24:$out/background.png"
