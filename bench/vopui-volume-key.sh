#!/usr/bin/env bash
# Key to frame for the first volume key in a call: vopui beside the real panod on its panel and
# keypad stand-ins, in a private device root; this script plays the SIP daemon on vopui's
# socket ("SVRD", a call from "ci(12,Bob)", "callstate 12,Bob,65": the call screen).  Each
# round starts on the call screen with only vopui's own display connection open; the left or
# right key (in turn, so the level stays in the middle) then opens a second connection to
# panod and draws the volume screen on it.  Timed from the key byte written into the keypad
# FIFO to the panel stand-in's next frame (frame.png, so its picture encoding is in the
# figure), ROUNDS times (100 by default).  A "callstate" word then redraws the call screen,
# which closes the second connection, and the panel is left to settle (no new frame for 50 ms).
# vopui and panod are stopped by pid.  The figures go to bench/results/vopui-volume-key.md.
# RelWithDebInfo build in build/ (BUILD=... for another tree).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
rounds=${ROUNDS:-100}
out=${RESULTS:-bench/results/vopui-volume-key.md}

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

root=$(mktemp -d /tmp/vopui-volume-key-XXXXXX)
mkdir -p "$root/tmp" "$root/etc" "$root/dev" "$root/usr/etc/icon"
cp "$build"/display-server/icon/*.bmp "$root/usr/etc/icon/"
printf '\0' >"$root/dev/vpdspctl"
printf '\0' >"$root/dev/vpdsp"
mkfifo "$root/etc/ipin"
DEVICE_ROOT=$root "$build/display-server/panod" >"$root/panod.log" 2>&1 &
panod=$!
wait_for 60 test -S "$root/tmp/panod.0"
wait_for 60 test -p "$root/dev/kbd"
DEVICE_ROOT=$root DEVICE_PORTS="5005=$(free_udp_port)" "$build/handset-ui/vopui" >"$root/vopui.log" 2>&1 &
vopui=$!
wait_for 60 grep -qs 'load state: START UP' "$root/vopui.log"

stop_pair() {
    kill -TERM "$vopui"
    wait "$vopui" || { echo "vopui did not leave with 0"; exit 1; }
    kill -TERM "$panod"
    wait "$panod" || true
    rm -rf "$root"
}

figures=$(python3 - "$root" "$rounds" <<'PY' || { echo "failed; root kept: $root" >&2; tail -30 "$root/vopui.log" >&2; kill -TERM "$vopui" "$panod"; exit 1; }
import os, socket, sys, time
root, rounds = sys.argv[1], int(sys.argv[2])
frame_path = root + "/var/panel/frame.png"
log_path = root + "/vopui.log"
me = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
me.bind(root + "/tmp/bench.sock")
me.setblocking(False)
vopui = root + "/tmp/.vopui"
kbd = os.open(root + "/dev/kbd", os.O_WRONLY)
RIGHT, LEFT, RELEASE = 113, 114, 128

def frame():
    while True:
        try:
            return open(frame_path, "rb").read()
        except OSError:
            time.sleep(0.0002)

def drain():
    try:
        while True:
            me.recv(2048)
    except BlockingIOError:
        pass

def log_count(text):
    return open(log_path, errors="replace").read().count(text)

def wait_log(text, times=1, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if log_count(text) >= times:
            return
        time.sleep(0.01)
    raise SystemExit("vopui never logged " + text)

def settle(quiet=0.05, limit=30.0):
    """The frame once no new one has come for `quiet` seconds."""
    end = time.monotonic() + limit
    last, since = frame(), time.monotonic()
    while time.monotonic() < end:
        f = frame()
        if f != last:
            last, since = f, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return last
        time.sleep(0.0005)
    raise SystemExit("the panel never settled")

def next_frame(before, t0, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if frame() != before:
            return (time.perf_counter() - t0) * 1000
        time.sleep(0.0002)
    raise SystemExit("no new frame")

def say(word, state=None, times=1):
    me.sendto(word.encode(), vopui)
    if state:
        wait_log("load state: " + state, times)

def call_screen():
    """The call screen drawn again, on channel 1 alone."""
    n = log_count("change_channel 1")
    say("callstate 12,Bob,65")
    wait_log("change_channel 1", n + 1)
    drain()
    return settle()

say("SVRD", "IDLE")
say("ci(12,Bob)", "IN RINGING STATE")
say("callstate 12,Bob,65", "IN CALLING STATE")
before = call_screen()

took = []
for i in range(rounds):
    key = RIGHT if i % 2 == 0 else LEFT
    opened = log_count("change_channel 2")
    t0 = time.perf_counter()
    os.write(kbd, bytes([key]))
    took.append(next_frame(before, t0))
    os.write(kbd, bytes([key + RELEASE]))
    wait_log("change_channel 2", opened + 1)
    settle()
    before = call_screen()

took = sorted(took)
n = len(took)
print("%.2f %.2f %.2f" % (took[n // 2], took[int(n * 0.99) - 1 if n >= 100 else n - 1], took[-1]))
PY
)
stop_pair
read -r median p99 worst <<<"$figures"

mkdir -p "$(dirname "$out")"
{
    echo "# vopui: the first volume key in a call, key to frame"
    echo
    echo "Measured by bench/vopui-volume-key.sh on $(date -u +%Y-%m-%d), RelWithDebInfo build: the"
    echo "key byte written into the keypad FIFO to the panel stand-in's next frame, $rounds keys,"
    echo "each opening the second display connection that covers the call screen, beside the real"
    echo "panod, the script playing the SIP daemon."
    echo
    echo "| key | median | 99th percentile | max |"
    echo "|---|---|---|---|"
    echo "| left/right in a call: a new panod connection and the volume screen on it | $median ms | $p99 ms | $worst ms |"
    echo
    echo "Target: median under 15 ms."
} >"$out"
cat "$out"
awk -v m="$median" 'BEGIN { exit !(m < 15) }'
