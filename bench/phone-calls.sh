#!/usr/bin/env bash
# 100 calls through the whole phone (bench/phone_calls_bench.cpp): every call answered, vopui's
# heap in use after the first 10 calls and after all 100 (its SIGUSR1 line), and its resident
# anonymous memory at the end.  Targets: the heap back within 16 KiB of its level after 10
# calls, RssAnon under 1.5 MB.  RelWithDebInfo build in build/ (BUILD=... for another tree);
# the figures go to bench/results/phone-calls.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
out=${RESULTS:-bench/results/phone-calls.md}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target phone_calls_bench >/dev/null
log=$(mktemp /tmp/phone-calls-XXXXXX.log)
status=0
"$build/bench/phone_calls_bench" >"$log" 2>&1 || status=$?
{
    echo "# 100 calls through the whole phone"
    echo
    echo "$(date -u +%Y-%m-%d), $(git rev-parse --short HEAD), $(nproc) cores, RelWithDebInfo."
    echo "A sipp caller through kamailio, SND by keyinject, the caller's BYE, back to IDLE; all four"
    echo "programs with their stand-ins in a private device root and network namespace."
    echo
    grep -E '^(calls answered|vopui heap|vopui RssAnon)' "$log" | sed 's/^/- /'
    echo
    echo "Targets: every call answered; the heap within 16 KiB (16384 bytes) of its level after 10"
    echo "calls; RssAnon under 1.5 MB."
} >"$out"
cat "$out"
[ "$status" = 0 ] || { echo "the run failed; its log: $log" >&2; exit 1; }
rm -f "$log"
