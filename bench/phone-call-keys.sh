#!/usr/bin/env bash
# Key to frame in a call with the whole phone running (bench/phone_call_keys_bench.cpp): the
# figure of bench/vopui-call-keys.sh, where the script plays the SIP daemon, taken again with
# kamailio, a sipp caller, panod, webadmin, vopui and voxua, the call answered by SND.  So that
# both figures see the same machine, bench/vopui-call-keys.sh runs first, just before (its own
# results file is left as it is); BESIDE=recorded puts bench/results/vopui-call-keys.md beside
# instead.  The results go to bench/results/phone-call-keys.md.  ROUNDS keys of each kind (200
# by default); RelWithDebInfo build in build/ (BUILD=... for another tree).  Targets for the
# mute key, as before: median under 10 ms, 99th percentile under 30 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
out=${RESULTS:-bench/results/phone-call-keys.md}
rounds=${ROUNDS:-200}
before=bench/results/vopui-call-keys.md
beside="recorded in $before"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target phone_call_keys_bench >/dev/null
log=$(mktemp /tmp/phone-call-keys-XXXXXX.log)
if [ "${BESIDE:-again}" != recorded ]; then
    before=$(mktemp /tmp/vopui-call-keys-XXXXXX.md)
    beside="bench/vopui-call-keys.sh run just before"
    BUILD=$build ROUNDS=$rounds RESULTS=$before bench/vopui-call-keys.sh >/dev/null ||
        [ -s "$before" ] || { echo "bench/vopui-call-keys.sh failed" >&2; exit 1; }
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
ROUNDS=$rounds "$build/bench/phone_call_keys_bench" >"$log" 2>&1 || status=$?
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
[ "$status" = 0 ] || { echo "the run failed; its log: $log" >&2; exit 1; }
read -r _ mute_median mute_p99 mute_max <<<"$(grep '^mute ' "$log")"
read -r _ digit_median digit_p99 digit_max <<<"$(grep '^digit ' "$log")"
seen=$(grep '^mute keys seen by vopui' "$log" | sed 's/^mute keys seen by vopui: //')
old() {   # old <row prefix>: "median / 99th / max" of that row of the earlier figure
    grep -F "| $1" "$before" | awk -F'|' '{ for (i = 3; i <= 5; i++) gsub(/ |ms/, "", $i); print $3 " / " $4 " / " $5 " ms" }'
}
{
    echo "# Key to frame in a call, the whole phone running"
    echo
    echo "Measured by bench/phone-call-keys.sh on $(date -u +%Y-%m-%d), $(git rev-parse --short HEAD),"
    echo "RelWithDebInfo build, $(nproc) cores shared with other work (load average $load_before"
    echo "before the run, $load_after after it). The key byte written into the keypad FIFO to the"
    echo "panel stand-in's next frame, $rounds keys of each kind, the screen left to settle"
    echo "(no new frame for 50 ms) between keys, as bench/vopui-call-keys.sh measures. Here the"
    echo "call is real: kamailio as the registrar, a sipp caller answered by SND, voxua, vopui,"
    echo "panod and webadmin with their stand-ins in a private device root and network namespace."
    echo "The mute keys vopui saw: $seen."
    echo
    echo "| key | whole phone: median / 99th percentile / max | vopui and panod, the daemon scripted ($beside) |"
    echo "|---|---|---|"
    echo "| mute (FCN 6) in a call: vopui redraws the call screen | $mute_median / $mute_p99 / $mute_max ms | $(old mute) |"
    echo "| a digit on an input screen: panod alone draws it | $digit_median / $digit_p99 / $digit_max ms | $(old 'a digit') |"
    echo
    echo "Targets for the mute key: median under 10 ms, 99th percentile under 30 ms."
} >"$out"
cat "$out"
rm -f "$log"
[ "${BESIDE:-again}" = recorded ] || rm -f "$before"
awk -v m="$mute_median" -v p="$mute_p99" 'BEGIN { exit !(m < 10 && p < 30) }'
