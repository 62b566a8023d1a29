# Shared by the tests of scripts/run-phone.sh: a private device root, free loopback ports,
# the run in the background with its console in a file, waits on what the console or a log
# shows, and the clean-up of everything the test started, by pid.
#
#   . run_lib.sh <source dir> <build dir>
set -uo pipefail
SRC=$1
BUILD=$2
WAIT_S=${WAIT_S:-120}           # generous: the machine may be busy

TEST_DIR=$(mktemp -d /tmp/runtest.XXXXXX)
DEVICE_ROOT=$TEST_DIR/dev   # given to what the test starts, not to the test itself
mkdir -p "$DEVICE_ROOT"
CONSOLE=$TEST_DIR/console
started=()                      # pids this test started

cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${started[@]}"; do
        local deadline=$((SECONDS + 30))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$TEST_DIR"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    if [ -f "$CONSOLE" ]; then
        echo "--- the run's console:"
        cat "$CONSOLE"
    fi
    exit 1
}

# Ports come from the same range and the same locks as the C++ tests' (platform/testing/
# test_ports.cpp): the 12,000 ports below the kernel's ephemeral range, each held by a lock file
# in /tmp/phone-test-ports for the life of this script, so no test running beside this one is
# given a port the run is about to bind.  Called directly, never in a command substitution: the
# lock's descriptor and `picked` must stay in this shell.
PORT_LOCKS=/tmp/phone-test-ports
read -r eph_low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || eph_low=32768
[ "${eph_low:-0}" -gt 2048 ] || eph_low=32768
port_low=$((eph_low - 12000 > 1024 ? eph_low - 12000 : 1025))
port_high=$((eph_low - 1))
picked=" "
port_free() {      # port_free <port>: nothing bound there, not handed out here before
    case "$picked" in *" $1 "*) return 1 ;; esac
    [ -z "$(ss -Hantu "sport = :$1" 2>/dev/null)" ]
}
port_lock() {      # port_lock <port>: takes its lock for the life of this shell
    local fd
    mkdir -p "$PORT_LOCKS" 2>/dev/null && chmod 0777 "$PORT_LOCKS" 2>/dev/null
    exec {fd}>>"$PORT_LOCKS/$1" || return 1
    flock -n "$fd" && return 0
    exec {fd}>&-
    return 1
}
# free_port [pair]: sets got_port to a free port (with pair: the one 2 above it free too, for
# sipp's media).
free_port() {
    local port
    for _ in $(seq 400); do
        port=$((port_low + (RANDOM * 32768 + RANDOM) % (port_high - port_low - 1)))
        port_free "$port" || continue
        if [ "${1:-}" = pair ]; then
            port_free $((port + 2)) || continue
            port_lock $((port + 2)) || continue
        fi
        port_lock "$port" || continue
        port_free "$port" || continue
        got_port=$port
        return 0
    done
    return 1
}

# Every port the run uses, free; webadmin's too, so the run never looks for one.
export SIP_PORT REGISTRAR_PORT GATEWAY_PORT CALLEE_PORT CALLEE_MEDIA_PORT WEBADMIN_PORT VOPUI_PORT
pick() {    # pick <variable> [pair]
    got_port=
    free_port "${2:-}" || fail "no free port for $1"
    printf -v "$1" %s "$got_port"
    picked="$picked$got_port "
    [ "${2:-}" = pair ] && picked="$picked$((got_port + 2)) "
    return 0
}
pick SIP_PORT; pick REGISTRAR_PORT; pick GATEWAY_PORT; pick CALLEE_PORT
pick CALLEE_MEDIA_PORT pair; pick WEBADMIN_PORT; pick VOPUI_PORT

# Starts the run in the background; its pid in $run_pid.
start_run() {
    DEVICE_ROOT=$DEVICE_ROOT "$SRC/scripts/run-phone.sh" "$BUILD" >"$CONSOLE" 2>&1 &
    run_pid=$!
    started+=("$run_pid")
}

# wait_for <file> <extended regex> [seconds]: until a line of the file matches; 0, or 1 at the
# deadline.
wait_for() {
    local file=$1 pattern=$2 deadline=$((SECONDS + ${3:-$WAIT_S}))
    until grep -Eq -- "$pattern" "$file" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# wait_exit <pid> [seconds]: until the process has ended; its status in $exit_status, 0, or 1
# at the deadline.
wait_exit() {
    local pid=$1 deadline=$((SECONDS + ${2:-$WAIT_S}))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
    exit_status=0
    wait "$pid" 2>/dev/null || exit_status=$?
}

# wait_bound <device path> <pid>: until that process has a socket bound at the path.
wait_bound() {
    local path=$DEVICE_ROOT$1 pid=$2 deadline=$((SECONDS + WAIT_S))
    until ss -Hxap 2>/dev/null | grep -F " $path " | grep -q "pid=$pid,"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# The pid the console gave a program ("  mgw (pid 123): log ...").
program_pid() {
    sed -nE "s/^  $1 \(pid ([0-9]+)\).*/\1/p" "$CONSOLE" | head -n 1
}

# The processes still running with this test's device root in their environment.
left_over() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}; pid=${pid%/environ}
        if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "DEVICE_ROOT=$DEVICE_ROOT"; then
            echo "$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
        fi
    done
}

# The sanitizer reports in the programs' logs (a build with -DPHONE_SANITIZE=ON).
sanitizer_reports() {
    grep -l -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$DEVICE_ROOT"/var/log/*.log 2>/dev/null
}

# The sockets and FIFOs under the device root.
endpoints_left() {
    find "$DEVICE_ROOT" \( -type s -o -type p \) 2>/dev/null
}
