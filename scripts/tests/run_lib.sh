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

# A loopback port free for UDP and TCP, not handed out before in this test.
picked=" "
free_port() {
    local port
    for _ in $(seq 200); do
        port=$((20000 + RANDOM % 10000))
        case "$picked" in *" $port "*) continue ;; esac
        if [ -z "$(ss -Hantu "sport = :$port" 2>/dev/null)" ]; then
            picked="$picked$port "
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Every port the run uses, free; webadmin's too, so the run never looks for one.
export SIP_PORT REGISTRAR_PORT GATEWAY_PORT CALLEE_PORT CALLEE_MEDIA_PORT WEBADMIN_PORT
SIP_PORT=$(free_port) && REGISTRAR_PORT=$(free_port) && GATEWAY_PORT=$(free_port) &&
    CALLEE_PORT=$(free_port) && CALLEE_MEDIA_PORT=$(free_port) && WEBADMIN_PORT=$(free_port) ||
    fail "no free ports"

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

# The sockets and FIFOs under the device root.
endpoints_left() {
    find "$DEVICE_ROOT" \( -type s -o -type p \) 2>/dev/null
}
