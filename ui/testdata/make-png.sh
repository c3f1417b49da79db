#!/usr/bin/env bash
# Writes the PNG reader's fixtures into ui/testdata/png/: one small picture in every colour type,
# bit depth, row filter and kind of deflate block, each beside the RGBA bytes it holds
# (<name>.rgba, 8 bits a sample, as ImageMagick reads them). Needs ImageMagick and Python 3; the
# same versions give the same files.
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")" && pwd)/png}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 17x9: odd sizes leave part-bytes at the ends of low-depth rows.
convert -size 17x9 gradient:'#ff2000'-'#0040ff' \( -size 17x9 gradient:white-'rgba(0,0,0,0.2)' -rotate 90 -resize 17x9! \) \
    -compose CopyOpacity -composite "$tmp/colour.png"
convert -size 17x9 gradient:white-black "$tmp/grey.png"
# Few colours, some transparent: palettes and transparent keys.
convert -size 17x9 xc:'#3060a0' -fill '#f0c020' -draw 'rectangle 3,2 12,6' "$tmp/two.png"
# Corner transparent, bottom-right half transparent.
convert "$tmp/two.png" -alpha set -region 1x1+0+0 -channel A -evaluate set 0 +channel +region \
    -region 1x1+16+8 -channel A -evaluate set 50% +channel +region "$tmp/few.png"
convert "$tmp/two.png" -alpha set -fill none -draw 'color 0,0 point' "$tmp/key.png"
convert -size 17x9 xc:gray40 -fill gray80 -draw 'rectangle 3,2 12,6' -alpha set -fill none -draw 'color 0,0 point' \
    "$tmp/greykey.png"

# name source colour-type bit-depth [more ImageMagick options]; colour type "palette" is
# ImageMagick's 8-bit palette with binary transparency, "auto" its own lossless choice.
fixture() {
    local name=$1 source=$2 type=$3 depth=$4 prefix=
    shift 4
    local defines=(-define png:bit-depth="$depth")
    case $type in
        palette) prefix=PNG8: ;;
        auto) defines=() ;;
        *) defines+=(-define png:color-type="$type") ;;
    esac
    convert "$tmp/$source.png" "${defines[@]}" "$@" -define png:exclude-chunks=date,time,tIME -strip \
        "$prefix$out/$name.png"
    convert "$out/$name.png" -depth 8 "RGBA:$out/$name.rgba"
}
fixture rgba8 colour 6 8
fixture rgba16 colour 6 16
fixture rgb8 colour 2 8 -alpha off
fixture rgb16 colour 2 16 -alpha off
fixture grey1 grey 0 1
fixture grey2 grey 0 2
fixture grey4 grey 0 4
fixture grey8 grey 0 8
fixture grey16 grey 0 16
fixture greyalpha8 colour 4 8 -colorspace gray
fixture greyalpha16 colour 4 16 -colorspace gray
fixture palette1 two 3 1
fixture palette2 few palette 2
fixture palette4 few palette 4
# Partly transparent entries, the list shorter than the palette.
fixture palettealpha few auto 8
fixture palette8 few palette 8
fixture rgbkey key 2 8
fixture greykey greykey 0 8
# ImageMagick chooses the row filters itself; these two use all five, row by row.
convert "$tmp/colour.png" -depth 8 "RGBA:$tmp/colour.rgba"
convert "$tmp/grey.png" -depth 8 "GRAY:$tmp/grey.gray"
python3 - "$tmp" "$out" <<'PYTHON'
import struct, sys, zlib

tmp, out = sys.argv[1], sys.argv[2]
width, height = 17, 9

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def filtered(rows, step):
    data, previous = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind, line = y % 5, bytearray()
        for i, value in enumerate(row):
            a = row[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            line.append((value - (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF)
        data += bytes([kind]) + line
        previous = row
    return data

def write(name, depth, colour_type, rows, step):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    with open(f"{out}/{name}.png", "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(filtered(rows, step), 9)) + chunk(b"IEND", b""))

rgba = open(f"{tmp}/colour.rgba", "rb").read()
write("filters", 8, 6, [rgba[y * width * 4:(y + 1) * width * 4] for y in range(height)], 4)
open(f"{out}/filters.rgba", "wb").write(rgba)
# Four bits a sample: the filters work on whole bytes, one byte back.
grey = open(f"{tmp}/grey.gray", "rb").read()
rows, expected = [], b""
for y in range(height):
    samples = [grey[y * width + x] >> 4 for x in range(width)] + [0]
    rows.append(bytes(samples[i] << 4 | samples[i + 1] for i in range(0, width, 2)))
    expected += b"".join(bytes([s * 17] * 3 + [255]) for s in samples[:width])
write("filtersgrey4", 4, 0, rows, 1)
open(f"{out}/filtersgrey4.rgba", "wb").write(expected)
PYTHON
fixture stored colour 6 8 -define png:compression-level=0
fixture fixedcodes colour 6 8 -define png:compression-strategy=4
