#!/usr/bin/env bash
# vopui beside the real panod on its panel stand-in, each run in a private device root with
# the FIFO made, the voice DSP's stand-in and the daemons' port on a free loopback port:
# - resident anonymous memory once it has started: RUNS starts (5 by default), read from
#   /proc/<pid>/status once vopui has loaded its first state and opened the audio;
# - "RSIP" to the frame: in one more run, ROUNDS times (200 by default) a registered phone
#   ("SVRD", its screen awaited) gets the datagram "RSIP" on its socket, and the time from the
#   send to the panel stand-in's frame showing the waiting screen is taken (the frame as the
#   stand-in writes frame.png, so its picture encoding is in the figure).
# vopui and panod are stopped by pid.  The figures go to bench/results/vopui-startup.md.
# RelWithDebInfo build in build/ (BUILD=... for another tree).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-5}
rounds=${ROUNDS:-200}
out=${RESULTS:-bench/results/vopui-startup.md}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target vopui panod panod_pictures >/dev/null

free_udp_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {   # wait_for <seconds> <command...>
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}

start_pair() {   # panod and vopui in a new device root $root
    root=$(mktemp -d /tmp/vopui-startup-XXXXXX)
    mkdir -p "$root/tmp" "$root/etc" "$root/dev" "$root/usr/etc/icon"
    cp "$build"/display-server/icon/*.bmp "$root/usr/etc/icon/"
    printf '\0' >"$root/dev/vpdspctl"
    printf '\0' >"$root/dev/vpdsp"
    mkfifo "$root/etc/ipin"
    DEVICE_ROOT=$root "$build/display-server/panod" >"$root/panod.log" 2>&1 &
    panod=$!
    wait_for 60 test -S "$root/tmp/panod.0"
    DEVICE_ROOT=$root DEVICE_PORTS="5005=$(free_udp_port)" "$build/handset-ui/vopui" >"$root/vopui.log" 2>&1 &
    vopui=$!
    wait_for 60 grep -qs 'load state: START UP' "$root/vopui.log"
}

stop_pair() {
    kill -TERM "$vopui"
    wait "$vopui" || { echo "vopui did not leave with 0"; exit 1; }
    kill -TERM "$panod"
    wait "$panod" || true
    rm -rf "$root"
}

figures=()
for i in $(seq "$runs"); do
    start_pair
    wait_for 60 grep -qs 'Open audio device succeed' "$root/vopui.log"
    figures+=("$(awk '/^RssAnon:/ { print $2 }' "/proc/$vopui/status")")
    stop_pair
done

# The waiting screen's frame is the one start-up shows; each round registers, waits for a
# frame that is not it, sends RSIP and waits for it again.
start_pair
wait_for 60 grep -qs 'System Availability' "$root/vopui.log"
sleep 1
latency=$(python3 - "$root" "$rounds" <<'PY'
import os, socket, sys, time
root, rounds = sys.argv[1], int(sys.argv[2])
frame = root + "/var/panel/frame.png"
waiting = open(frame, "rb").read()
me = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
me.bind(root + "/tmp/bench.sock")
vopui = root + "/tmp/.vopui"
def wait(pred, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if pred(open(frame, "rb").read()):
                return True
        except OSError:
            pass
        time.sleep(0.0002)
    raise SystemExit("no such frame")
took = []
for _ in range(rounds):
    me.sendto(b"SVRD\0", vopui)
    wait(lambda f: f != waiting)
    time.sleep(0.05)                       # the idle screen's redraw is over
    t0 = time.perf_counter()
    me.sendto(b"RSIP", vopui)
    wait(lambda f: f == waiting)
    took.append((time.perf_counter() - t0) * 1000)
took.sort()
n = len(took)
print("%.2f %.2f %.2f" % (took[n // 2], took[int(n * 0.99) - 1 if n >= 100 else n - 1], took[-1]))
PY
)
stop_pair
read -r rsip_median rsip_p99 rsip_max <<<"$latency"

sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
mkdir -p "$(dirname "$out")"
{
    echo "# vopui start-up memory"
    echo
    echo "Measured by bench/vopui-startup.sh on $(date -u +%Y-%m-%d), RelWithDebInfo build: $runs starts"
    echo "beside the real panod; resident anonymous memory once the first state is loaded and the"
    echo "audio (the voice DSP's stand-in) is open."
    echo
    echo "- each run (kB): ${figures[*]}"
    echo "- median: $median kB (target: under 1,024 kB)"
    echo
    echo "\"RSIP\" datagram on vopui's socket to the panel stand-in's frame showing the waiting"
    echo "screen, $rounds rounds on a registered phone:"
    echo
    echo "- median: $rsip_median ms (target: under 10 ms); 99th percentile $rsip_p99 ms; max $rsip_max ms"
} >"$out"
cat "$out"
[ "$median" -lt 1024 ] && awk -v m="$rsip_median" 'BEGIN { exit !(m < 10) }'
