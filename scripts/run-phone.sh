#!/usr/bin/env bash
# Starts the phone's programs on their default configuration, in a private device root.
set -euo pipefail
build=${1:-build}
root=${DEVICE_ROOT:-$PWD/$build/device}
mkdir -p "$root/tmp" "$root/etc"
export DEVICE_ROOT=$root

started=0
for prog in "$build/web-admin/webadmin" "$build/display-server/panod" \
            "$build/sip-daemon/voxua" "$build/handset-ui/vopui"; do
    [ -x "$prog" ] || continue
    echo "starting $(basename "$prog")"
    "$prog" &
    started=1
done
if [ "$started" = 0 ]; then
    echo "no program of the phone is built yet"
    exit 1
fi
trap 'kill $(jobs -p) 2>/dev/null' EXIT INT TERM
wait
