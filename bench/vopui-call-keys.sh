#!/usr/bin/env bash
# Key to frame in a call: vopui beside the real panod on its panel and keypad stand-ins, in a
# private device root; this script plays the SIP daemon on vopui's socket ("SVRD", a call
# from "ci(12,Bob)", "callstate 12,Bob,65": the call screen).  Two kinds of key, ROUNDS times
# each (200 by default), timed from the key byte written into the keypad FIFO to the panel
# stand-in's next frame (frame.png, so its picture encoding is in the figure):
# - the mute key (FCN, then 6): vopui toggles the mute, sends the icon and redraws the call
#   screen;
# - a digit on an input screen: the script opens a display connection of its own, which panod
#   then shows, and asks for digits on it; panod draws each digit itself and only reports it,
#   so the two side by side show vopui's share.
# After each key the screen is left to settle (no new frame for 50 ms) before the next one.
# vopui and panod are stopped by pid.  The figures go to bench/results/vopui-call-keys.md.
# RelWithDebInfo build in build/ (BUILD=... for another tree).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
rounds=${ROUNDS:-200}
out=${RESULTS:-bench/results/vopui-call-keys.md}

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

root=$(mktemp -d /tmp/vopui-call-keys-XXXXXX)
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
FCN, SIX, FIVE, RELEASE = 115, 65, 66, 128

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

def wait_log(text, times=1, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if open(log_path, errors="replace").read().count(text) >= times:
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

say("SVRD", "IDLE")
say("ci(12,Bob)", "IN RINGING STATE")
say("callstate 12,Bob,65", "IN CALLING STATE")
before = settle()

mute = []
for _ in range(rounds):
    os.write(kbd, bytes([FCN, FCN + RELEASE]))
    before = settle()
    t0 = time.perf_counter()
    os.write(kbd, bytes([SIX]))
    mute.append(next_frame(before, t0))
    os.write(kbd, bytes([SIX + RELEASE]))
    before = settle()
    drain()

def packet(kind, text):
    data = text.encode()
    return kind.encode() + b"%04d" % len(data) + data

panod = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
panod.connect(root + "/tmp/panod.0")
panod.setblocking(False)
PROMPT = "<i1\ndisp\n<MDigits\n<M                    \n"

digit = []
for i in range(rounds):
    if i % 10 == 0:                     # a fresh prompt before the field fills up
        panod.sendall(packet("i", PROMPT) + packet("S", "DTMF"))
        before = settle()
    t0 = time.perf_counter()
    os.write(kbd, bytes([FIVE]))
    digit.append(next_frame(before, t0))
    os.write(kbd, bytes([FIVE + RELEASE]))
    before = settle()
    try:
        while panod.recv(4096):         # the digits reported back
            pass
    except BlockingIOError:
        pass

def stats(took):
    took = sorted(took)
    n = len(took)
    return "%.2f %.2f %.2f" % (took[n // 2], took[int(n * 0.99) - 1 if n >= 100 else n - 1], took[-1])
print(stats(mute))
print(stats(digit))
PY
)
stop_pair
read -r mute_median mute_p99 mute_max <<<"$(echo "$figures" | sed -n 1p)"
read -r digit_median digit_p99 digit_max <<<"$(echo "$figures" | sed -n 2p)"

mkdir -p "$(dirname "$out")"
{
    echo "# vopui: key to frame in a call"
    echo
    echo "Measured by bench/vopui-call-keys.sh on $(date -u +%Y-%m-%d), RelWithDebInfo build: the"
    echo "key byte written into the keypad FIFO to the panel stand-in's next frame, $rounds keys"
    echo "each, beside the real panod, the script playing the SIP daemon."
    echo
    echo "| key | median | 99th percentile | max |"
    echo "|---|---|---|---|"
    echo "| mute (FCN 6) in a call: vopui redraws the call screen | $mute_median ms | $mute_p99 ms | $mute_max ms |"
    echo "| a digit on an input screen: panod alone draws it | $digit_median ms | $digit_p99 ms | $digit_max ms |"
    echo
    echo "Targets for the mute key: median under 10 ms, 99th percentile under 30 ms."
} >"$out"
cat "$out"
awk -v m="$mute_median" -v p="$mute_p99" 'BEGIN { exit !(m < 10 && p < 30) }'
