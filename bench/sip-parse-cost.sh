#!/usr/bin/env bash
# Instructions and heap allocations per message of the SIP parser, and of parsing then
# writing, over the bench messages in turn (valgrind's callgrind on a Release build).
#   bench/sip-parse-cost.sh [ROUNDS]     (default 20 rounds of the six messages)
# Builds into build-release/ (BUILD=... to choose another tree).  Each count covers what the
# daemon does with one datagram: init, parse (and write), free.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
build=${BUILD:-build-release}
data=bench/data/sip-bench

command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/install-deps.sh)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target sip_parse_cost >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$data"/*.sip)
messages=$((rounds * ${#files[@]}))

echo "${#files[@]} messages x $rounds rounds ($data)"
for mode in parse print; do
    allocs=$(valgrind --tool=callgrind --callgrind-out-file="$work/$mode.%p" \
                 "$build/bench/sip_parse_cost" "$mode" "$rounds" "${files[@]}" 2>"$work/$mode.log" |
             sed -n 's/.*allocations\/message //p')
    dump=$(grep -l '^desc: Trigger: Client Request: measured' "$work/$mode".* | head -1)
    total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$dump")
    [ -n "$total" ] || total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$dump")
    label=$([ "$mode" = parse ] && echo "parse" || echo "parse and print")
    printf '%-16s %8d instructions/message  %6s allocations/message\n' \
           "$label" $((total / messages)) "$allocs"
done
