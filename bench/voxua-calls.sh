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
#   BASE=/tmp/base-tree bench/voxua-calls.sh compare
#                                   this tree against another checkout (BASE, built into its
#                                   own build-bench/), in alternating rounds of one run:
#                                   highest rate without a failed call on 1 and 4 lines, CPU
#                                   per call at 10 and 50 calls/s, INVITE-to-180 and BYE-to-200
#                                   at 5 and 50 calls/s, memory idle, after 10,000 calls and
#                                   after a flood of 2,000 never acknowledged INVITEs (50 a
#                                   second: failed calls, log bytes, and how long after the
#                                   flood's last datagram voxua answers an OPTIONS), and the
#                                   OPTIONS answer time after a burst of 2,000 INVITEs sent as
#                                   fast as possible; figures into bench/results/voxua-compare.md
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
build_tree() {
    cmake -S "$1" -B "$1/$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPHONE_BENCH=OFF \
          --log-level=WARNING >/dev/null
    cmake --build "$1/$build" -j "${JOBS:-6}" --target voxua mgw uipeer linepeer >/dev/null
}
build_tree "$top"
bin=$top/$build
mode=${1:-}
if [ "$mode" = compare ]; then
    [ -n "${BASE:-}" ] && [ -d "$BASE" ] || { echo "compare needs BASE=<another tree>"; exit 1; }
    build_tree "$BASE"
fi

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
    # Every line is kept (no log cap): the figures are those of the work, not of dropping lines.
    echo "SIP_LOG_CAP=${LOG_CAP:-0}" >"$root/etc/syscfg.conf"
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

# ---------------------------------------------------------------- this tree against BASE

# voxua's CPU time so far, in microseconds (user + system, from /proc).
cpu_us() {
    awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000000 / hz) }' "/proc/$vpid/stat"
}

# An OPTIONS to voxua; prints the ms until its answer came (or "-" after $2 s, 20 by
# default; the probe is sent once).  With a count,
# that many INVITEs (never acknowledged) go first as fast as the socket takes them, and the
# time runs from the last of them.
options_ms() {
    python3 - "$vport" "${1:-0}" "${2:-20}" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
burst = int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("127.0.0.1", 0))
me = s.getsockname()[1]
sdp = ("v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 40000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n")
for n in range(burst):
    inv = ("INVITE sip:1001@127.0.0.1:%d SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKb%d;rport\r\n"
           "From: <sip:2002@127.0.0.1:%d>;tag=b%d\r\nTo: <sip:1001@127.0.0.1:%d>\r\n"
           "Call-ID: burst%d@127.0.0.1\r\nCSeq: 1 INVITE\r\nContact: <sip:2002@127.0.0.1:%d>\r\n"
           "Max-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
           ) % (port, me, n, me, n, port, n, me, len(sdp), sdp)
    s.sendto(inv.encode(), ("127.0.0.1", port))
msg = ("OPTIONS sip:1001@127.0.0.1:%d SIP/2.0\r\n"
       "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKopt%d\r\n"
       "From: <sip:probe@127.0.0.1:%d>;tag=p1\r\nTo: <sip:1001@127.0.0.1:%d>\r\n"
       "Call-ID: probe%d@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
       "Content-Length: 0\r\n\r\n") % (port, me, me, me, port, me)
s.settimeout(float(sys.argv[3]))
t0 = time.monotonic()
s.sendto(msg.encode(), ("127.0.0.1", port))
try:
    while True:
        data, _ = s.recvfrom(65536)
        if b"OPTIONS" in data.split(b"CSeq:", 1)[-1][:40] and data.startswith(b"SIP/2.0 200"):
            print("%.1f" % ((time.monotonic() - t0) * 1000))
            break
except socket.timeout:
    print("-")
PY
}

# Waits, at most $1 seconds, until voxua holds nothing of the traffic before it: no client or
# INVITE server transaction, no resend or rerecv copy, and no more non-INVITE server
# transactions (and finished ones) than this wait's own probes can account for.  A probe is an
# OPTIONS every $probe_every seconds (PROBE_EVERY, 4 by default), standing for the traffic a phone always gets (expired
# copies are purged when a datagram arrives); each leaves a finished server transaction for
# 32 s, so those of the last 33 s are counted.  Once settled it waits one more hand-back of
# the allocator's (5 s) and reads the lists again.  Sets alive to what was listed when it
# returned ("settled after N s" or "not settled in N s", then the lists line's counts and heap).
probe_every=${PROBE_EVERY:-4}
settle() {
    local i t probes=() recent p line st=0 waited
    for i in $(seq "$1"); do
        if [ $(( (i - 1) % probe_every )) -eq 0 ]; then
            options_ms 0 2 >/dev/null
            probes+=("$SECONDS")
        fi
        kill -USR1 "$vpid"
        sleep 1
        recent=0
        for t in "${probes[@]}"; do [ $(( SECONDS - t )) -le 33 ] && recent=$((recent + 1)); done
        line=$(grep -a 'lists:' "$root/voxua.log" | tail -1)
        if awk -v n="$recent" '{
                for (f = 1; f <= NF; f++) { split($f, kv, "="); v[kv[1]] = kv[2] }
                exit !(v["ict"] == 0 && v["ist"] == 0 && v["nict"] == 0 && v["resend"] == 0 &&
                       v["rerecv"] == 0 && v["nist"] <= n && v["finished"] <= n) }' <<<"${line#*lists: }"
        then
            st=1
            break
        fi
    done
    waited=$i
    if [ "$st" = 1 ]; then
        sleep 5
        kill -USR1 "$vpid"
        sleep 1
        line=$(grep -a 'lists:' "$root/voxua.log" | tail -1)
        alive="settled after $waited s (+6 s):"
    else
        alive="not settled in $waited s:"
    fi
    alive="$alive $(sed -e 's/.*lists: //' -e 's/ timers=[0-9]*//' -e 's/ socks=[0-9]*//' \
                        -e 's/ pending=[0-9]* sessions=[0-9]*//' <<<"$line")"
    return 0
}

# mem_detail PREFIX: where the resident memory is, for a look by hand: PREFIX.smaps (voxua's
# mappings) and PREFIX.malloc (the allocator's own account, from malloc_stats through gdb,
# which voxua writes to its standard error, and the lists line after it).
mem_detail() {
    mkdir -p "$(dirname "$1")"
    cp "/proc/$vpid/smaps" "$1.smaps"
    local from
    from=$(stat -c %s "$root/voxua.log")
    gdb -p "$vpid" -batch -ex 'call (void) malloc_stats()' -ex 'call (int) fflush(0)' >/dev/null 2>&1 || true
    kill -USR1 "$vpid"
    sleep 1
    tail -c +$((from + 1)) "$root/voxua.log" >"$1.malloc"
}

compare() {
    local out=${RESULTS:-bench/results/voxua-compare.md} v rate lines n c0 c1
    declare -A fig
    local trees=(base new)
    declare -A tree_bin=([base]="$BASE/$build" [new]="$top/$build")
    local memory_only=0
    [ "${ONLY:-}" = memory ] && memory_only=1
    for v in "${trees[@]}"; do
        [ "$memory_only" = 1 ] && break
        bin=${tree_bin[$v]}
        for lines in 1 4; do
            highest_rate "$lines"
            fig[$v,rate$lines]=$best_rate
            echo "$v: $lines lines: $best_rate calls/s" >&2
        done
    done
    for round in 1 2; do
        [ "$memory_only" = 1 ] && break
        for v in "${trees[@]}"; do
            bin=${tree_bin[$v]}
            for rate in 10 50; do
                n=$(( rate * (quick == 1 ? 10 : 30) ))
                up 1 uipeer
                c0=$(cpu_us)
                calls "$rate" "$n"
                c1=$(cpu_us)
                down
                fig[$v,cpu$rate,$round]=$(( ok > 0 ? (c1 - c0) / ok : 0 ))
                echo "$v round $round: $rate calls/s: $(( ok > 0 ? (c1 - c0) / ok : 0 )) us a call ($ok ok, $failed failed)" >&2
            done
            for rate in 5 50; do
                n=$(( rate * (quick == 1 ? 10 : 20) ))
                latency_at "$rate" "$n" 0
                fig[$v,lat$rate,$round]=$lat
                echo "$v round $round: $rate calls/s: $lat ($ok ok, $failed failed)" >&2
            done
        done
    done
    for v in "${trees[@]}"; do
        bin=${tree_bin[$v]}
        up 4 uipeer
        sleep 1
        fig[$v,idle]=$(mem_kb)
        n=$(( quick == 1 ? 1000 : 10000 ))
        calls 80 "$n"
        settle 60
        fig[$v,after]="$(mem_kb) ($ok ok, $failed failed)"
        fig[$v,after_alive]=$alive
        down
        up 1 uipeer
        sleep 1
        fig[$v,fidle]=$(mem_kb)
        local before
        before=$(stat -c %s "$root/voxua.log")
        local cport
        cport=$(free_port)
        (cd "$root" && timeout 200 sipp -sf "$top/sip-daemon/tests/app/sipp/caller_never_acks.xml" \
            -i 127.0.0.1 -p "$cport" -m 2000 -r 50 -timeout 120s -recv_timeout 10000 -nostdin \
            "127.0.0.1:$vport" >"$root/flood.out" 2>&1) || true
        fig[$v,opt]=$(options_ms)
        read -r fok ffailed < <(awk -F'|' '/Successful call/ { s = $3 } /Failed call/ { f = $3 }
            END { gsub(/ /, "", s); gsub(/ /, "", f); print (s == "" ? 0 : s), (f == "" ? 0 : f) }' \
            "$root/flood.out")
        settle 90
        fig[$v,flog]=$(( $(stat -c %s "$root/voxua.log") - before ))
        fig[$v,fcalls]="$fok / $ffailed"
        fig[$v,fafter]=$(mem_kb)
        fig[$v,fafter_alive]=$alive
        [ -n "${MEM_DETAIL:-}" ] && mem_detail "$MEM_DETAIL/$v-flood"
        down
        up 1 uipeer
        sleep 1
        fig[$v,burst]=$(options_ms 2000)
        settle 90
        fig[$v,bafter]=$(mem_kb)
        fig[$v,bafter_alive]=$alive
        down
        echo "$v: memory idle ${fig[$v,idle]}, after calls ${fig[$v,after]}, flood: ${fig[$v,fcalls]}, log ${fig[$v,flog]} B, OPTIONS ${fig[$v,opt]} ms, after ${fig[$v,fafter]}" >&2
    done
    {
        echo "# voxua against its base"
        echo
        echo "Measured by \`bench/voxua-calls.sh compare\` on $(date -u +%Y-%m-%d), $(nproc) cores"
        echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), RelWithDebInfo builds,"
        echo "loopback, sipp as the caller, one uipeer handset per line answering at once."
        echo "base: $BASE; new: this tree.  Rounds alternate base and new; the memory phases run"
        echo "base's first, then new's."
        [ "$quick" = 1 ] && echo "QUICK run: few calls per step, figures are rough."
        echo
        [ "$memory_only" = 1 ] && echo "Memory figures only (ONLY=memory)."
        echo
        echo "Each memory figure after traffic is read once voxua holds nothing of that traffic"
        echo "(no client or INVITE server transaction, no resend or rerecv copy, no more non-INVITE"
        echo "server and finished transactions than the bench's own OPTIONS probes, one every"
        echo "$probe_every s, of the last 33 s), then 6 s later (one more of voxua's hand-backs"
        echo "to the system); the rows \"alive\" give what voxua listed when the memory was read"
        echo "(heap: bytes in use by the allocator's count)."
        echo
        echo "| figure | base | new |"
        echo "|---|---:|---:|"
        [ "$memory_only" = 0 ] && for lines in 1 4; do
            echo "| highest rate without a failed call, $lines line(s) (calls/s) | ${fig[base,rate$lines]} | ${fig[new,rate$lines]} |"
        done
        [ "$memory_only" = 0 ] && for rate in 10 50; do
            for round in 1 2; do
                echo "| CPU per call at $rate calls/s, round $round (µs) | ${fig[base,cpu$rate,$round]} | ${fig[new,cpu$rate,$round]} |"
            done
        done
        [ "$memory_only" = 0 ] && for rate in 5 50; do
            for round in 1 2; do
                read -r a b c d <<<"${fig[base,lat$rate,$round]}"
                read -r e f g h <<<"${fig[new,lat$rate,$round]}"
                echo "| INVITE to 180 at $rate calls/s, round $round (ms, median / p99) | $a / $b | $e / $f |"
                echo "| BYE to 200 at $rate calls/s, round $round (ms, median / p99) | $c / $d | $g / $h |"
            done
        done
        echo "| memory idle, 4 lines (kB: Rss Pss anonymous) | ${fig[base,idle]} | ${fig[new,idle]} |"
        echo "| memory after $(( quick == 1 ? 1000 : 10000 )) calls at 80 calls/s on 4 lines | ${fig[base,after]} | ${fig[new,after]} |"
        echo "| alive when read | ${fig[base,after_alive]} | ${fig[new,after_alive]} |"
        echo "| memory idle before the flood | ${fig[base,fidle]} | ${fig[new,fidle]} |"
        echo "| flood of 2,000 never acknowledged INVITEs at 50/s: final answers / calls failed | ${fig[base,fcalls]} | ${fig[new,fcalls]} |"
        echo "| log bytes written by the flood | ${fig[base,flog]} | ${fig[new,flog]} |"
        echo "| OPTIONS answered after the flood's last datagram (ms) | ${fig[base,opt]} | ${fig[new,opt]} |"
        echo "| memory after the flood | ${fig[base,fafter]} | ${fig[new,fafter]} |"
        echo "| alive when read | ${fig[base,fafter_alive]} | ${fig[new,fafter_alive]} |"
        echo "| a burst of 2,000 INVITEs as fast as the socket takes them: OPTIONS answered after the last (ms) | ${fig[base,burst]} | ${fig[new,burst]} |"
        echo "| memory after the burst | ${fig[base,bafter]} | ${fig[new,bafter]} |"
        echo "| alive when read | ${fig[base,bafter_alive]} | ${fig[new,bafter_alive]} |"
    } >"$out"
    cat "$out"
}

if [ "$mode" = compare ]; then
    compare
    exit 0
fi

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
