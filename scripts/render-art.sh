#!/usr/bin/env bash
# Renders the chip artwork from its SVG sources into the PNGs the program ships:
#
#   resources/chip.svg -> resources/chip.png                (2074 x 1737)
#   resources/icon.svg -> resources/icons/crunchlet-N.png    (N = 256 128 64 48 40 32 24 20 16)
#   resources/windows/installer-welcome.svg -> resources/windows/installer-welcome-S.png
#   resources/windows/installer-header.svg  -> resources/windows/installer-header-S.png
#
# S is a display scale in per cent: the Windows installer shows the picture drawn for the
# system's scale (164 x 314 and 150 x 57 pixels at 100 %). Windows 11 asks for the icon at
# 20, 24 and 40 pixels too (title bars at 125 % and 250 %, the taskbar at 100 %).
#
# Every PNG is written as 8-bit RGBA (colour type 6) with sRGB and gAMA chunks
# and no timestamps, so running the script again gives the same bytes.
# Works from any directory. Needs rsvg-convert, ImageMagick's convert and
# python3, which scripts/deps.sh art installs when they are missing.
set -euo pipefail

repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
res="$repo/resources"
chip_w=2074
chip_h=1737
icon_sizes=(256 128 64 48 40 32 24 20 16)
installer_scales=(100 125 150 175 200 250 300)

die() {
    echo "render-art: $*" >&2
    exit 1
}

# finish_png RAW OUT WIDTH HEIGHT: turn rsvg-convert's output into the shipped
# form (8-bit RGBA, gAMA + cHRM from ImageMagick, an sRGB chunk added after
# IHDR, nothing that changes from run to run such as dates), check it, and
# only then put it in place at OUT.
finish_png() {
    local raw=$1 out=$2 want_w=$3 want_h=$4 staged
    staged="$raw.final.png"
    convert "$raw" \
        -define png:color-type=6 -define png:bit-depth=8 \
        -define png:exclude-chunks=date,time,bKGD \
        "PNG32:$staged"
    python3 - "$staged" <<'PY'
import struct, sys, zlib

path = sys.argv[1]
data = open(path, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{path}: not a PNG")
chunks, at = [], 8
while at < len(data):
    (length,) = struct.unpack(">I", data[at:at + 4])
    chunks.append((data[at + 4:at + 8], data[at:at + 12 + length]))
    at += 12 + length
if not any(kind == b"sRGB" for kind, _ in chunks):
    body = b"sRGB" + bytes([0])  # rendering intent: perceptual
    srgb = struct.pack(">I", 1) + body + struct.pack(">I", zlib.crc32(body))
    chunks.insert(1, (b"sRGB", srgb))
open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + b"".join(raw for _, raw in chunks))
PY
    check_png "$staged" "$want_w" "$want_h" "${out#"$repo"/}"
    mv -f -- "$staged" "$out"
}

# png_chunks FILE: the chunk types of FILE in order, space separated.
png_chunks() {
    python3 - "$1" <<'PY'
import struct, sys

data = open(sys.argv[1], "rb").read()
kinds, at = [], 8
while at + 8 <= len(data):
    (length,) = struct.unpack(">I", data[at:at + 4])
    kinds.append(data[at + 4:at + 8].decode("latin-1"))
    at += 12 + length
print(" ".join(kinds))
PY
}

# check_png FILE WIDTH HEIGHT [NAME]: fail, calling the file NAME, unless FILE's
# IHDR says WIDTH x HEIGHT, bit depth 8, colour type 6 (RGBA), and sRGB and gAMA
# chunks come before the image data.
check_png() {
    local file=$1 want_w=$2 want_h=$3 name=${4:-$1} sig ihdr w h depth ctype chunks
    sig=$(od -An -tx1 -N8 -- "$file" | tr -d ' \n')
    [[ $sig == 89504e470d0a1a0a ]] || die "$name: not a PNG (signature $sig)"
    ihdr=$(od -An -c -j12 -N4 -- "$file" | tr -d ' \n')
    [[ $ihdr == IHDR ]] || die "$name: first chunk is '$ihdr', not IHDR"
    w=$(od -An -tu4 --endian=big -j16 -N4 -- "$file" | tr -d ' ')
    h=$(od -An -tu4 --endian=big -j20 -N4 -- "$file" | tr -d ' ')
    depth=$(od -An -tu1 -j24 -N1 -- "$file" | tr -d ' ')
    ctype=$(od -An -tu1 -j25 -N1 -- "$file" | tr -d ' ')
    [[ $w == "$want_w" && $h == "$want_h" ]] || die "$name: is ${w}x${h}, want ${want_w}x${want_h}"
    [[ $depth == 8 ]] || die "$name: bit depth $depth, want 8"
    [[ $ctype == 6 ]] || die "$name: colour type $ctype, want 6 (RGBA)"
    chunks=$(png_chunks "$file")
    [[ " $chunks " == *" sRGB "*" IDAT "* ]] || die "$name: no sRGB chunk before the image data ($chunks)"
    [[ " $chunks " == *" gAMA "*" IDAT "* ]] || die "$name: no gAMA chunk before the image data ($chunks)"
}

report() {
    local file=$1 w=$2 h=$3
    printf 'wrote %s (%sx%s RGBA, %s bytes)\n' "${file#"$repo"/}" "$w" "$h" "$(stat -c %s -- "$file")"
}

"$repo/scripts/deps.sh" art
[[ -f $res/chip.svg ]] || die "missing $res/chip.svg"
[[ -f $res/icon.svg ]] || die "missing $res/icon.svg"
for picture in installer-welcome installer-header; do
    [[ -f $res/windows/$picture.svg ]] || die "missing $res/windows/$picture.svg"
done
mkdir -p -- "$res/icons"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

rsvg-convert --width="$chip_w" --height="$chip_h" --output="$work/chip.png" -- "$res/chip.svg"
finish_png "$work/chip.png" "$res/chip.png" "$chip_w" "$chip_h"
report "$res/chip.png" "$chip_w" "$chip_h"

for size in "${icon_sizes[@]}"; do
    out="$res/icons/crunchlet-$size.png"
    rsvg-convert --width="$size" --height="$size" --output="$work/icon-$size.png" -- "$res/icon.svg"
    finish_png "$work/icon-$size.png" "$out" "$size" "$size"
    report "$out" "$size" "$size"
done

# The installer's pictures, each drawn from the vector source at its scale's size (rounded to
# the nearest pixel) rather than scaled from another size.
for scale in "${installer_scales[@]}"; do
    for picture in "installer-welcome 164 314" "installer-header 150 57"; do
        read -r name base_w base_h <<<"$picture"
        w=$(((base_w * scale + 50) / 100))
        h=$(((base_h * scale + 50) / 100))
        out="$res/windows/$name-$scale.png"
        rsvg-convert --width="$w" --height="$h" --output="$work/$name-$scale.png" -- "$res/windows/$name.svg"
        finish_png "$work/$name-$scale.png" "$out" "$w" "$h"
        report "$out" "$w" "$h"
    done
done
