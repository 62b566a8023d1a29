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

# A port that is free with the one 2 above it (sipp's media takes both).
free_port_pair() {
    local port
    for _ in $(seq 200); do
        port=$(free_port) || return 1
        case "$picked" in *" $((port + 2)) "*) continue ;; esac
        if [ -z "$(ss -Hantu "sport = :$((port + 2))" 2>/dev/null)" ]; then
            picked="$picked$((port + 2)) "
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Every port the run uses, free; webadmin's too, so the run never looks for one.  (Not in
# command substitutions: `picked` must keep what each call handed out.)
export SIP_PORT REGISTRAR_PORT GATEWAY_PORT CALLEE_PORT CALLEE_MEDIA_PORT WEBADMIN_PORT VOPUI_PORT
pick() {    # pick <variable> [pair]
    local port
    if [ "${2:-}" = pair ]; then port=$(free_port_pair); else port=$(free_port); fi
    [ -n "$port" ] || fail "no free port for $1"
    printf -v "$1" %s "$port"
    picked="$picked$port "
    [ "${2:-}" = pair ] && picked="$picked$((port + 2)) "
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
