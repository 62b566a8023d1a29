#!/usr/bin/env bash
# voxua taking calls, measured as whole processes on loopback: sipp calls (the caller hangs up
# at once), one handset per line answers each call and puts it down (platform/uipeer -a -e),
# the stand-in gateway carries the channels, a sipp registrar grants the registration.
#   bench/voxua-calls.sh            everything, figures into bench/results/voxua-calls.md
#   QUICK=1 bench/voxua-calls.sh    fewer calls per step (a look, not a figure to keep)
#   BEST="80 300 600" ...           takes these as the highest rates over 1, 4, 16 lines
#                                   instead of searching for them
# Figures: the highest incoming call rate with fewer than 0.1 % failed calls over 1, 4 and 16
# lines; INVITE-to-180 and BYE-to-200 latency (median, 99th percentile) at a low rate and at
# half the highest one, with the gateway answering at once and 1 and 5 ms late; resident
# memory with 1, 4, 16 and 64 idle lines and with k calls up.
#   BEST=... ONLY=memory ...         the memory figures alone
# Latencies are sipp's own message times (-trace_msg, microseconds): they include sipp's
# scheduling, which adds up to about a tenth of a millisecond.
# Builds RelWithDebInfo into build-bench/ (BUILD=... for another tree).  voxua logs every
# message, as it does on the device; the log goes to a file in the run's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${BUILD:-build-bench}
out=${RESULTS:-bench/results/voxua-calls.md}
quick=${QUICK:-0}
caller=$top/sip-daemon/tests/app/sipp/caller_hangs_up.xml
registrar_xml=$top/sip-daemon/tests/app/register/sipp/registrar_ok.xml

command -v sipp >/dev/null || { echo "sipp is missing (scripts/install-deps.sh)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPHONE_BENCH=OFF \
      --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target voxua mgw uipeer linepeer >/dev/null
bin=$top/$build

work=$(mktemp -d /tmp/voxua-calls.XXXXXX)
pids=()
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# up LINES HANDSETS [gateway delay ms]: a fresh device root with the gateway, the handsets
# (uipeer per line, or linepeer for lines that only sit idle), the registrar and voxua,
# registered and with every line at the gateway.  Sets root, vpid, vport.
up() {
    local lines=$1 handsets=$2 delay=${3:-0} i
    root=$(mktemp -d "$work/root.XXXX")
    mkdir -p "$root/etc" "$root/tmp" "$root/var/log"
    echo "127.0.0.1 localhost" >"$root/etc/hosts"
    echo "nameserver 127.0.0.1" >"$root/etc/resolv.conf"
    local switches=()
    if [ "$delay" -gt 0 ]; then
        for code in $(seq 1 15); do switches+=(-F "delay $code $delay"); done
    fi
    DEVICE_ROOT=$root "$bin/platform/mgw" -n "$lines" -p 0 -l "$root/mgw.jsonl" -c "$root/mgw.ctl" \
        "${switches[@]}" >"$root/mgw.out" 2>&1 &
    pids+=($!)
    mkfifo "$root/hold"
    if [ "$handsets" = uipeer ]; then
        for i in $(seq 0 $((lines - 1))); do
            DEVICE_ROOT=$root "$bin/platform/uipeer" -u "/tmp/.vopui$i" -t "/tmp/.vopui_cli$i" \
                -a -e -q <>"$root/hold" >"$root/ui$i.out" 2>&1 &
            pids+=($!)
        done
    else
        DEVICE_ROOT=$root "$bin/platform/linepeer" -n "$lines" >"$root/linepeer.out" 2>&1 &
        pids+=($!)
    fi
    local reg_port
    reg_port=$(free_port)
    (cd "$root" && exec sipp -sf "$registrar_xml" -i 127.0.0.1 -p "$reg_port" -nostdin >/dev/null 2>&1) &
    pids+=($!)
    for _ in $(seq 100); do
        [ -S "$root/tmp/mg$((lines - 1))" ] && [ -S "$root/tmp/.vopui$((lines - 1))" ] && break
        sleep 0.05
    done
    vport=$(free_port)
    DEVICE_ROOT=$root "$bin/sip-daemon/voxua" -s "127.0.0.1:$reg_port" -u 1001 --noalive \
        --lport "$vport" >"$root/voxua.log" 2>&1 &
    vpid=$!
    pids+=("$vpid")
    for _ in $(seq 200); do
        if grep -aq 'register_expires=' "$root/voxua.log" &&
           [ "$(grep -c '"ev":"request","code":1,' "$root/mgw.jsonl" 2>/dev/null)" -ge "$lines" ]; then
            return 0
        fi
        sleep 0.05
    done
    echo "voxua did not come up with $lines lines; see $root/voxua.log" >&2
    exit 1
}

down() {
    stop_all
    rm -rf "$root"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$vpid/status"; }
# "rss pss anon" in kB: resident, proportional (shared pages split among their users) and
# anonymous (heap, stack, written data: what no other process can share), from smaps_rollup.
mem_kb() {
    awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Anonymous:/ { o = $2 }
         END { print r, p, o }' "/proc/$vpid/smaps_rollup"
}

# calls RATE COUNT [sipp args...]: sets ok and failed (sipp's successful and failed calls).
calls() {
    local rate=$1 count=$2
    shift 2
    local cport
    cport=$(free_port)
    (cd "$root" && timeout $((count / rate + 90)) sipp -sf "$caller" -i 127.0.0.1 -p "$cport" \
        -m "$count" -r "$rate" -timeout $((count / rate + 60))s -recv_timeout 5000 -nostdin "$@" \
        "127.0.0.1:$vport" >"$root/sipp.out" 2>&1) || true
    read -r ok failed < <(awk -F'|' '/Successful call/ { s = $3 } /Failed call/ { f = $3 }
        END { gsub(/ /, "", s); gsub(/ /, "", f); print (s == "" ? 0 : s), (f == "" ? 0 : f) }' \
        "$root/sipp.out")
}

# The latencies of a -trace_msg log: "median p99" of INVITE-to-180 and of BYE-to-200, in ms.
latencies() {
    awk '
    function secs(t,  a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    function flush() {
        if (first == "") return
        if (dir == "sent" && first ~ /^INVITE / && !(id in inv)) inv[id] = when
        else if (dir == "recv" && first ~ /^SIP\/2.0 180 / && (id in inv) && !(id in got180)) {
            got180[id] = 1; print "a", (when - inv[id]) * 1000 }
        else if (dir == "sent" && first ~ /^BYE / && !(id in bye)) bye[id] = when
        else if (dir == "recv" && first ~ /^SIP\/2.0 200 / && cseq ~ /BYE/ && (id in bye) && !(id in got200)) {
            got200[id] = 1; print "b", (when - bye[id]) * 1000 }
        first = ""; id = ""; cseq = ""
    }
    /^-----------------------------------------------/ { flush(); when = secs($3); state = 1; next }
    state == 1 && /message sent/ { dir = "sent"; state = 2; next }
    state == 1 && /message received/ { dir = "recv"; state = 2; next }
    state == 2 && NF > 0 { first = $0; state = 3; next }
    state == 3 && /^Call-ID:/ { id = $2 }
    state == 3 && /^CSeq:/ { cseq = $3 }
    END { flush() }' "$@" |
    sort -k1,1 -k2,2g |
    awk '{ v[$1, ++n[$1]] = $2 }
         END { for (k = 1; k <= 2; k++) { c = k == 1 ? "a" : "b"; m = n[c]
                 if (m == 0) { printf "- - "; continue }
                 med = v[c, int((m + 1) / 2)]; p99 = v[c, int(m * 0.99 + 0.999)]
                 printf "%.3f %.3f ", med, p99 } print "" }'
}

# The highest rate with fewer than 0.1 % failures over LINES lines, into best_rate: doubling,
# then halving the gap.  Each step runs on a fresh voxua, so one step's leftovers do not slow
# the next.  (Functions that start processes run in this shell, never in $(...), so the trap
# stops whatever is running when the script is interrupted.)
highest_rate() {
    local lines=$1 good=0 bad=0 rate=20 steps=0 n
    while :; do
        n=$(( rate * (quick == 1 ? 3 : 10) )); [ "$n" -lt $((quick == 1 ? 300 : 1000)) ] && n=$((quick == 1 ? 300 : 1000))
        up "$lines" uipeer
        calls "$rate" "$n"
        down
        echo "  $lines lines, $rate calls/s: $ok ok, $failed failed" >&2
        if [ $((failed * 1000)) -lt "$n" ] && [ "$ok" -gt 0 ]; then good=$rate; else bad=$rate; fi
        steps=$((steps + 1))
        if [ "$bad" -eq 0 ]; then
            rate=$((rate * 2))
            [ "$rate" -gt 4000 ] && break
        else
            [ $((bad - good)) -le $(( good / 10 > 2 ? good / 10 : 2 )) ] && break
            rate=$(( (good + bad) / 2 ))
        fi
        [ "$steps" -ge 12 ] && break
    done
    best_rate=$good
}

# latency_at RATE COUNT DELAY: sets lat to "median p99 median p99" (INVITE-180, BYE-200) on
# one line, and ok and failed.
latency_at() {
    local rate=$1 count=$2 delay=$3
    up 1 uipeer "$delay"
    calls "$rate" "$count" -trace_msg
    lat=$(latencies "$root"/*_messages.log)
    down
}

mkdir -p "$(dirname "$out")"
{
    echo "# voxua taking calls"
    echo
    echo "Measured by bench/voxua-calls.sh on $(date -u +%Y-%m-%d), $(nproc) cores"
    echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), RelWithDebInfo build,"
    echo "loopback, sipp $(sipp -v 2>/dev/null | grep -o 'v[0-9][^ ]*' | head -1) as the caller, one uipeer handset per line."
    [ "$quick" = 1 ] && echo "QUICK run: few calls per step, figures are rough."
    echo
} >"$out.new"

[ "${ONLY:-}" = memory ] && BEST=${BEST:-"0 0 0"}
echo "highest call rate..." >&2
declare -A best
read -r -a given <<<"${BEST:-}"
i=0
for lines in 1 4 16; do
    if [ ${#given[@]} -eq 3 ]; then best_rate=${given[$i]}; else highest_rate "$lines"; fi
    best[$lines]=$best_rate
    i=$((i + 1))
done
{
    echo "## Highest incoming call rate with fewer than 0.1 % failed calls"
    echo
    echo "| lines | calls/s |"
    echo "|------:|--------:|"
    for lines in 1 4 16; do echo "| $lines | ${best[$lines]} |"; done
    echo
} >>"$out.new"

if [ "${ONLY:-}" != memory ]; then
echo "latency..." >&2
low=5
half=$(( best[1] / 2 )); [ "$half" -lt 1 ] && half=1
{
    echo "## Latency on one line (ms: median / 99th percentile)"
    echo
    echo "| gateway reply delay | calls/s | INVITE to 180 | BYE to 200 | calls ok / failed |"
    echo "|---:|---:|---:|---:|---:|"
} >>"$out.new"
for delay in 0 1 5; do
    for rate in "$low" "$half"; do
        count=$(( rate * (quick == 1 ? 5 : 20) )); [ "$count" -lt 100 ] && count=100
        latency_at "$rate" "$count" "$delay"
        read -r a50 a99 b50 b99 <<<"$lat"
        echo "| $delay ms | $rate | $a50 / $a99 | $b50 / $b99 | $ok / $failed |" >>"$out.new"
        echo "  delay $delay ms, $rate calls/s: INVITE-180 $a50/$a99 ms, BYE-200 $b50/$b99 ms" >&2
    done
done
echo >>"$out.new"
fi

echo "memory..." >&2
{
    echo "## Resident memory (kB)"
    echo
    echo "Rss counts every page mapped in, the C and C++ libraries' shared pages too; Pss splits"
    echo "shared pages among the processes using them; anonymous is voxua's own heap, stack and"
    echo "written data, which no other process shares."
    echo
    echo "| idle lines | Rss | Pss | anonymous |"
    echo "|---:|---:|---:|---:|"
} >>"$out.new"
declare -A idle
for lines in 1 4 16 64; do
    up "$lines" linepeer
    sleep 1
    read -r r p o < <(mem_kb)
    idle[$lines]=$r
    down
    echo "| $lines | $r | $p | $o |" >>"$out.new"
done
per_line=$(( (idle[64] - idle[4]) / 60 ))
echo >>"$out.new"
echo "About $per_line kB per line (from 4 to 64 lines)." >>"$out.new"
echo >>"$out.new"
{
    echo "| calls up (16 lines) | Rss | anonymous |"
    echo "|---:|---:|---:|"
} >>"$out.new"
declare -A held
for k in 0 4 8 16; do
    up 16 uipeer
    if [ "$k" -gt 0 ]; then
        cport=$(free_port)
        (cd "$root" && exec sipp -sf "$caller" -i 127.0.0.1 -p "$cport" -m "$k" -r 50 -d 20000 \
            -nostdin "127.0.0.1:$vport" >"$root/held.out" 2>&1) &
        pids+=($!)
        sleep 3
    else
        sleep 1
    fi
    read -r r p o < <(mem_kb)
    held[$k]=$r
    down
    echo "| $k | $r | $o |" >>"$out.new"
done
per_call=$(( (held[16] - held[0]) / 16 ))
{
    echo
    echo "About $per_call kB per call up (from 0 to 16 calls)."
    echo
    echo "Goals: INVITE to 180 under 1 ms at a low rate; under 2.3 MB (2355 kB) resident with 4 idle lines."
} >>"$out.new"
mv "$out.new" "$out"
cat "$out"
