#!/usr/bin/env bash
# vopui's resident anonymous memory once it has started: RUNS starts (5 by default) of vopui
# beside the real panod on its panel stand-in, each in a private device root with the FIFO
# made and the daemons' port on a free loopback port; read from /proc/<pid>/status once vopui
# has loaded its first state, then vopui and panod are stopped by pid.  The figures go to
# bench/results/vopui-startup.md.  RelWithDebInfo build in build/ (BUILD=... for another tree).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-5}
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

figures=()
for i in $(seq "$runs"); do
    root=$(mktemp -d /tmp/vopui-startup-XXXXXX)
    mkdir -p "$root/tmp" "$root/etc" "$root/dev" "$root/usr/etc/icon"
    cp "$build"/display-server/icon/*.bmp "$root/usr/etc/icon/"
    mkfifo "$root/etc/ipin"
    DEVICE_ROOT=$root "$build/display-server/panod" >"$root/panod.log" 2>&1 &
    panod=$!
    wait_for 60 test -S "$root/tmp/panod.0"
    DEVICE_ROOT=$root DEVICE_PORTS="5005=$(free_udp_port)" "$build/handset-ui/vopui" >"$root/vopui.log" 2>&1 &
    vopui=$!
    wait_for 60 grep -qs 'load state: START UP' "$root/vopui.log"
    figures+=("$(awk '/^RssAnon:/ { print $2 }' "/proc/$vopui/status")")
    kill -TERM "$vopui"
    wait "$vopui" || { echo "vopui did not leave with 0"; exit 1; }
    kill -TERM "$panod"
    wait "$panod" || true
    rm -rf "$root"
done

sorted=$(printf '%s\n' "${figures[@]}" | sort -n)
median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
mkdir -p "$(dirname "$out")"
{
    echo "# vopui start-up memory"
    echo
    echo "Measured by bench/vopui-startup.sh on $(date -u +%Y-%m-%d), RelWithDebInfo build: $runs starts"
    echo "beside the real panod; resident anonymous memory once the first state is loaded."
    echo
    echo "- each run (kB): ${figures[*]}"
    echo "- median: $median kB (target: under 1,024 kB)"
} >"$out"
cat "$out"
[ "$median" -lt 1024 ]
