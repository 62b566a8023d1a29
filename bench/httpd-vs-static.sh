#!/usr/bin/env bash
# Requests per second of webadmin's HTTP library against lighttpd, serving the same 1 KiB
# static file over HTTP/1.0 without keep-alive on loopback, side by side in the same run.
#   bench/httpd-vs-static.sh [REQUESTS] [ROUNDS]     (default 5000 requests, 9 rounds)
# For one client and for eight, the two servers take turns (ab, one run each per round, the
# first server alternating).  Printed: the median rate of each, the median of the rounds'
# ratios (library / lighttpd; a round compares two runs made seconds apart, so load from
# elsewhere on the machine hits both alike), the processor time each server spent per request
# (user and system, from /proc; ab itself may be what limits the rate at eight clients, where
# this tells the servers apart), and each server's private memory afterwards.
# Builds into build-release/ (BUILD=...).  Both servers log every request to a file in the
# run's scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${1:-5000}
rounds=${2:-9}
build=${BUILD:-build-release}

for tool in lighttpd ab curl ss; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --log-level=WARNING >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target httpd_static_server >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
for i in $(seq 16); do
    printf '%063d\n' "$i"
done >"$work/root/file.html"                      # 16 lines of 64 bytes: 1 KiB

# webadmin's library: it takes a free port and says which.
"$build/bench/httpd_static_server" -r "$work/root" -p 0 >"$work/ours.out" 2>"$work/ours.log" &
pids+=($!)
ours_pid=$!
for _ in $(seq 50); do
    grep -q '^port ' "$work/ours.out" 2>/dev/null && break
    sleep 0.1
done
ours_port=$(sed -n 's/^port //p' "$work/ours.out")
[ -n "$ours_port" ] || { echo "the library's server did not start"; cat "$work/ours.log"; exit 1; }

# lighttpd: one process, no keep-alive, an access log, the same file.
light_port=
for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    if [ -z "$(ss -Htln "sport = :$p")" ]; then light_port=$p; break; fi
done
[ -n "$light_port" ] || { echo "no free port for lighttpd"; exit 1; }
cat >"$work/lighttpd.conf" <<EOF
server.document-root = "$work/root"
server.bind = "127.0.0.1"
server.port = $light_port
server.modules = ( "mod_accesslog" )
server.errorlog = "$work/lighttpd-error.log"
accesslog.filename = "$work/lighttpd-access.log"
server.max-keep-alive-requests = 0
mimetype.assign = ( ".html" => "text/html" )
EOF
lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.out" 2>&1 &
pids+=($!)
light_pid=$!

ours_url="http://127.0.0.1:$ours_port/file.html"
light_url="http://127.0.0.1:$light_port/file.html"
for url in "$ours_url" "$light_url"; do
    for _ in $(seq 50); do
        curl -sf -o /dev/null "$url" && break
        sleep 0.1
    done
    cmp -s <(curl -sf "$url") "$work/root/file.html" || { echo "$url does not serve the file"; exit 1; }
done

ticks() {   # processor time of a process so far, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

rate() {   # url concurrency requests
    local out
    out=$(ab -q -n "$3" -c "$2" "$1" 2>&1) || { echo "ab failed on $1: $out" >&2; echo 0; return; }
    if ! grep -q '^Failed requests: *0$' <<<"$out"; then
        echo "ab on $1: $(grep '^Failed requests' <<<"$out")" >&2
    fi
    awk '/^Requests per second/ { print $4 }' <<<"$out"
}

rate "$ours_url" 1 1000 >/dev/null                # warm both up
rate "$light_url" 1 1000 >/dev/null

echo "1 KiB static file, HTTP/1.0 without keep-alive, $requests requests x $rounds rounds each"
printf '%-8s %14s %14s %14s %22s\n' clients "library req/s" "lighttpd req/s" "median ratio" \
       "CPU us/req lib, light"
hz=$(getconf CLK_TCK)
for clients in 1 8; do
    ours=()
    light=()
    ours_ticks=0
    light_ticks=0
    run() {   # which
        local t0 t1
        if [ "$1" = ours ]; then
            t0=$(ticks "$ours_pid"); ours+=("$(rate "$ours_url" "$clients" "$requests")")
            t1=$(ticks "$ours_pid"); ours_ticks=$((ours_ticks + t1 - t0))
        else
            t0=$(ticks "$light_pid"); light+=("$(rate "$light_url" "$clients" "$requests")")
            t1=$(ticks "$light_pid"); light_ticks=$((light_ticks + t1 - t0))
        fi
    }
    for r in $(seq "$rounds"); do
        if [ $((r % 2)) -eq 1 ]; then
            run ours
            run light
        else
            run light
            run ours
        fi
    done
    awk -v c="$clients" -v o="${ours[*]}" -v l="${light[*]}" -v ot="$ours_ticks" \
        -v lt="$light_ticks" -v hz="$hz" -v req=$((requests * rounds)) '
        function median(v, n,    i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        BEGIN {
            n = split(o, a, " "); split(l, b, " ");
            for (i = 1; i <= n; i++) r[i] = b[i] > 0 ? a[i] / b[i] : 0
            printf "%-8s %14.0f %14.0f %14.2f %14.1f, %5.1f\n", c, median(a, n), median(b, n),
                   median(r, n), ot * 1e6 / hz / req, lt * 1e6 / hz / req
        }'
done

private_kb() {
    awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"
}
echo "private memory after the runs: library $(private_kb "$ours_pid") kB, lighttpd $(private_kb "$light_pid") kB"
