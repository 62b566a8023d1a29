#!/usr/bin/env bash
# Regenerates panod's glyph tables in src/fonts/ from the Terminus Font bitmaps of the Debian
# package xfonts-terminus (SIL Open Font License 1.1; the note is src/fonts/LICENSE.fonts).
#   make-fonts.sh <fontconv binary> [output folder]
# The three cells: 6x11 is the 6x12 face with its top row dropped (only accents of capitals
# reach it), 8x16 as it stands, 12x22 the 11x22 face with a blank column on the right.
set -euo pipefail
conv=$1
out=${2:-$(cd "$(dirname "$0")/.." && pwd)/src/fonts}
dir=/usr/share/fonts/X11/misc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

one() {    # one <face> <symbol> <name> <width> <height> <top> <file>
    gzip -dc "$dir/ter-$1_iso-8859-1.pcf.gz" >"$tmp/$1.pcf"
    "$conv" "$tmp/$1.pcf" "$2" "$3" "$4" "$5" "$6" >"$out/$7"
}
one u12n font_small  ProFont6x11 6  11 1 font_small.cpp
one u16n font_middle SUN8x16     8  16 0 font_middle.cpp
one u22n font_large  SUN12x22    12 22 0 font_large.cpp
