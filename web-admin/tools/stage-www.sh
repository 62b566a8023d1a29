#!/bin/sh
# Stages the web root as the device gets it, twice: <out>/www with the pages as files, and
# <out>/www-packed with each page directory written into an archive beside it by htapack
# (<dir>.hta; the directory stays, empty, so that "../<dir>" paths still resolve).  The
# handset's pages under pages/ stay files in both.
#     stage-www.sh <source web root> <htapack> <out>
set -eu
src=$1 htapack=$2 out=$3
rm -rf "$out/www.new" "$out/www-packed.new"
mkdir -p "$out"
cp -R "$src" "$out/www.new"
cp -R "$src" "$out/www-packed.new"
for d in admin device include; do
    # the members in name order, so the archive is the same from one build to the next
    files=$(find "$src/$d" -maxdepth 1 -type f | LC_ALL=C sort)
    # shellcheck disable=SC2086
    "$htapack" "$out/www-packed.new/$d.hta" $files
    rm -f "$out/www-packed.new/$d"/*
done
rm -rf "$out/www" "$out/www-packed"
mv "$out/www.new" "$out/www"
mv "$out/www-packed.new" "$out/www-packed"
