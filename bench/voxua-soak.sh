#!/usr/bin/env bash
# The long soak of voxua: CALLS calls (10,000 by default) through one voxua at RATE calls/s
# (25), sipp calling and the UI harness answering each call and hanging up at its end, after a
# warm-up of a minute's calls.  Once the leftovers of the last calls have run out, voxua's heap
# in use, open descriptors and list lengths must be back at their level before the run (the
# resident size is shown beside them); the figures go to bench/results/voxua-soak.md.  It is
# the CI soak test (SoakProcess.CallsLeaveItAsTheyFoundIt) with the long run's numbers, on a
# RelWithDebInfo build in build/ (BUILD=... for another tree).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
calls=${CALLS:-10000}
rate=${RATE:-25}
out=${RESULTS:-bench/results/voxua-soak.md}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target app_tests voxua mgw >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
VOXUA_SOAK_CALLS=$calls VOXUA_SOAK_RATE=$rate VOXUA_SOAK_WARMUP=$((rate * 60)) \
    "$build/sip-daemon/app_tests" --gtest_filter='SoakProcess.*' >"$log" 2>&1 || status=$?
mkdir -p "$(dirname "$out")"
{
    echo "# voxua soak"
    echo
    echo "Measured by bench/voxua-soak.sh on $(date -u +%Y-%m-%d), RelWithDebInfo build, loopback;"
    echo "$((rate * 60)) calls of warm-up, then $calls calls at $rate calls/s through one line."
    echo "\"before\" is read after the warm-up's leftovers ran out, \"after\" once the run's did."
    echo
    echo '```'
    grep -a '^soak: ' "$log" | sed 's/^soak: //'
    echo '```'
    echo
    if [ "$status" -eq 0 ]; then
        echo "Back at the baseline: yes (heap in use within 16 kB; descriptors, timers and sockets"
        echo "equal; every transaction, resend and rerecv list and every line's calls empty).  The"
        echo "resident size is shown only: the allocator keeps freed pages for reuse."
    else
        echo "Back at the baseline: NO (the test failed; its output follows)."
        echo
        echo '```'
        grep -a -B2 -A12 'Failure' "$log" | head -80
        echo '```'
    fi
} >"$out"
cat "$out"
exit "$status"
