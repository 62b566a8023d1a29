#!/usr/bin/env bash
# Starts the phone's programs on their default configuration, in a private device root, and
# says what runs where.  Each program (and the stand-ins it needs) is started by its own piece
# in scripts/run.d/, sourced in name order; a piece calls `start <name> <command...>` for every
# process it starts, so Ctrl-C stops them all.
set -euo pipefail
build=${1:-build}
BUILD=$(cd "$build" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
export DEVICE_ROOT=${DEVICE_ROOT:-$BUILD/device}
mkdir -p "$DEVICE_ROOT/tmp" "$DEVICE_ROOT/etc" "$DEVICE_ROOT/var/log"
LOGDIR=$DEVICE_ROOT/var/log

pids=()
start() {    # start <name> <command> [args...]: runs in the background, output in $LOGDIR/<name>.log
    local name=$1; shift
    "$@" >"$LOGDIR/$name.log" 2>&1 &
    pids+=($!)
    echo "  $name (pid $!): log $LOGDIR/$name.log"
}
stop_all() {
    trap - EXIT INT TERM
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null || true
}
trap stop_all EXIT INT TERM

echo "device root: $DEVICE_ROOT"
for piece in "$SRC"/scripts/run.d/*.sh; do
    [ -e "$piece" ] || continue
    # shellcheck source=/dev/null
    . "$piece"
done
if [ ${#pids[@]} -eq 0 ]; then
    echo "no program of the phone is built yet"
    exit 1
fi
echo "running; Ctrl-C stops everything"
wait
