#!/usr/bin/env bash
# Starts the phone's programs on their default configuration, in a private device root, says
# what runs where, and watches them until Ctrl-C or SIGTERM.
#
#   scripts/run-phone.sh [build-dir]
#
# Each program (and the stand-ins it needs) is started by its own piece in scripts/run.d/,
# sourced in name order twice: first to name the ports it will take (`uses_port`), then, once
# every port of every piece is free, to start its programs (`start <name> <command...>`).
# A port that is taken stops the run before anything starts.  A program that exits while the
# run goes on is reported with the end of its log, and the run stops everything and exits 1.
# Ctrl-C or SIGTERM stops every program by pid (the last started first), removes the sockets
# and FIFOs of the device root and exits 0.  "start reboot" in the service controller
# stand-in's log restarts the phone's programs (see "reboot" below).
#
# The fixed ports, each replaced by its variable:
#   SIP_PORT 5062 (voxua, UDP)            REGISTRAR_PORT 5070 (kamailio, UDP)
#   GATEWAY_PORT 6221 (mgw, TCP)          CALLEE_PORT 5092 and CALLEE_MEDIA_PORT 6092 (2002, UDP)
#   WEBADMIN_PORT (TCP; by default 80 when root and free, else the first free from 8080)
#   VOPUI_PORT 5005 (vopui's daemon port, UDP)
# UI says who is voxua's line's UI: vopui, the handset UI on panod (the default), or linepeer,
# the UI stand-in whose lines the handsets of platform/uipeer take over (UI=linepeer).
set -euo pipefail
build=${1:-build}
BUILD=$(cd "$build" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
export DEVICE_ROOT=${DEVICE_ROOT:-$BUILD/device}
mkdir -p "$DEVICE_ROOT/tmp" "$DEVICE_ROOT/etc" "$DEVICE_ROOT/var/log"
DEVICE_ROOT=$(cd "$DEVICE_ROOT" && pwd)
LOGDIR=$DEVICE_ROOT/var/log

SIP_PORT=${SIP_PORT:-5062}
REGISTRAR_PORT=${REGISTRAR_PORT:-5070}
GATEWAY_PORT=${GATEWAY_PORT:-6221}
CALLEE_PORT=${CALLEE_PORT:-5092}
CALLEE_MEDIA_PORT=${CALLEE_MEDIA_PORT:-6092}
READY_S=${READY_S:-60}          # how long a program may take to be ready
UI=${UI:-vopui}
case "$UI" in
vopui | linepeer) ;;
*) echo "UI=$UI: the line's UI is vopui or linepeer" >&2; exit 1 ;;
esac

# ---------------------------------------------------------------- ports

# Who holds a local port ("kamailio (pid 123)"), as far as the system tells us.
port_holder() {    # port_holder udp|tcp <port>
    local flags=-Hlnp
    [ "$1" = udp ] && flags=-Hanup
    ss $flags "sport = :$2" 2>/dev/null |
        grep -o 'users:(("[^"]*",pid=[0-9]*' | head -n 1 |
        sed -E 's/users:\(\("([^"]*)",pid=([0-9]*)/\1 (pid \2)/' || true
}

port_taken() {     # port_taken udp|tcp <port>: some socket is bound (UDP) or listens (TCP) there
    local flags=-Hltn
    [ "$1" = udp ] && flags=-Haun
    [ -n "$(ss $flags "sport = :$2" 2>/dev/null)" ]
}

taken=0
# uses_port udp|tcp <port> <variable> <who>: in the check pass, a port this run will take.
uses_port() {
    [ "$RUN_PHASE" = check ] || return 0
    local proto=$1 port=$2 var=$3 who=$4
    if port_taken "$proto" "$port"; then
        local holder
        holder=$(port_holder "$proto" "$port")
        echo "port $proto $port ($who) is taken${holder:+ by $holder}; choose another with $var=<port> (e.g. make run $var=$((port + 100)))" >&2
        taken=1
    fi
}

# ---------------------------------------------------------------- programs

prog_pids=()                    # every program started, in order
declare -A prog_name=()
helper_pids=()                  # watchers of the console, stopped with the programs
keeper_pids=()                  # one per program: waits for it, writes down its status

RUN_STATE=$DEVICE_ROOT/run/phone   # each program's pid and, once it has ended, its status

# start <name> <command> [args...]: runs in the background, output in $LOGDIR/<name>.log.
# The program has its own session, so Ctrl-C reaches the run alone, which stops the programs
# in order.  A small keeper waits for it and writes down its exit status (the shell would
# print its own line for a program killed by a signal).
start() {
    local name=$1; shift
    local pidfile=$RUN_STATE/$name.pid
    rm -f "$pidfile" "$RUN_STATE/$name.status"
    (
        trap : INT TERM                 # the keeper outlives its program
        setsid "$@" >"$LOGDIR/$name.log" 2>&1 </dev/null &
        pid=$!
        echo "$pid" >"$pidfile.new" && mv "$pidfile.new" "$pidfile"
        while :; do
            rc=0
            wait "$pid" || rc=$?
            kill -0 "$pid" 2>/dev/null || break
        done
        echo "$rc" >"$RUN_STATE/$name.status"
    ) 2>/dev/null &
    keeper_pids+=($!)
    until [ -s "$pidfile" ]; do sleep 0.01; done
    local pid
    pid=$(cat "$pidfile")
    prog_pids+=("$pid")
    prog_name[$pid]=$name
    echo "  $name (pid $pid): log $LOGDIR/$name.log"
}

summary_lines=()               # what runs where, said once the run is up (`summary <line>`)
summary() {
    [ -e "$RUN_STATE/running" ] || summary_lines+=("$1")
}

# Tells that a program has gone, with its status and the end of its log.
report_exit() {    # report_exit <pid>
    local pid=$1 rc='?'
    local name=${prog_name[$pid]}
    local deadline=$((SECONDS + 10))
    while [ ! -s "$RUN_STATE/$name.status" ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.05
    done
    [ -s "$RUN_STATE/$name.status" ] && rc=$(cat "$RUN_STATE/$name.status")
    if [ "$rc" != "?" ] && [ "$rc" -gt 128 ]; then
        echo "$name (pid $pid) was killed by signal $((rc - 128)); the end of $LOGDIR/$name.log:" >&2
    else
        echo "$name (pid $pid) exited with status $rc; the end of $LOGDIR/$name.log:" >&2
    fi
    tail -n 15 "$LOGDIR/$name.log" 2>/dev/null | sed 's/^/    /' >&2
}

# The first started program that has gone, or nothing.
gone_program() {
    local pid
    for pid in "${prog_pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "$pid"; return; }
    done
}

# await <pid> <what> <command...>: waits until the command succeeds, while the program runs.
# A program that exits or is not ready after READY_S seconds stops the run.
await() {
    local pid=$1 what=$2; shift 2
    local deadline=$((SECONDS + READY_S))
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            report_exit "$pid"
            fail_run
        fi
        if [ $SECONDS -ge $deadline ]; then
            echo "${prog_name[$pid]} (pid $pid) is not $what after $READY_S s; the end of $LOGDIR/${prog_name[$pid]}.log:" >&2
            tail -n 15 "$LOGDIR/${prog_name[$pid]}.log" 2>/dev/null | sed 's/^/    /' >&2
            fail_run
        fi
        sleep 0.1
    done
}

# Removes the sockets and FIFOs of the device root: what the programs listened on, and what
# a program killed before its clean-up left behind.
remove_endpoints() {
    find "$DEVICE_ROOT" \( -type s -o -type p \) -delete 2>/dev/null || true
}

# Stops every program by pid, the last started first (the phone before the stand-ins it uses).
stop_all() {
    trap '' INT TERM
    local pid i
    for pid in "${helper_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for ((i = ${#prog_pids[@]} - 1; i >= 0; i--)); do
        pid=${prog_pids[i]}
        kill -0 "$pid" 2>/dev/null || continue
        kill -TERM "$pid" 2>/dev/null || true
        local deadline=$((SECONDS + 10))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "${prog_name[$pid]} (pid $pid) did not stop on SIGTERM; killed" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    wait 2>/dev/null || true
    remove_endpoints
    rm -rf "$RUN_STATE"
    rm -f "$DEVICE_ROOT/run.pid"
}

fail_run() {
    stop_all
    echo "the run stopped: see above" >&2
    exit 1
}

on_stop_signal() {
    stop_all
    echo "stopped: every program ended, sockets and FIFOs removed"
    exit 0
}

# ---------------------------------------------------------------- reboot

# The service controller stand-in only logs "start reboot" (the admin pages' reboot writes it);
# the run does the reboot: it stops the phone's programs (those of the 5x pieces) by pid, the
# last started first, and starts them again in their order by sourcing their pieces again.
# After a factory reset (the first flash partition zeroed) the store is first put back to its
# factory values, and the partitions read as erased flash again.
SVCCTL_LOG=$DEVICE_ROOT/tmp/svcctl.log
phone_from=0                    # index in prog_pids of the first of the phone's programs
reboots_seen=0

reboot_requests() {
    local n
    n=$(grep -ac 'start reboot' "$SVCCTL_LOG" 2>/dev/null || true)
    echo "${n:-0}"
}

# stop_program <pid>: SIGTERM, SIGKILL after 10 s; logs how it ended.
stop_program() {
    local pid=$1 name=${prog_name[$1]}
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + 10))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "  $name (pid $pid) did not stop on SIGTERM; killed"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    deadline=$((SECONDS + 10))
    while [ ! -s "$RUN_STATE/$name.status" ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.05
    done
    echo "  $name (pid $pid) exited with status $(cat "$RUN_STATE/$name.status" 2>/dev/null || echo '?')"
}

flash_zeroed() {   # the first flash partition holds only zero bytes
    local f=$DEVICE_ROOT/dev/fla5
    [ -s "$f" ] && [ -z "$(tr -d '\0' <"$f" | head -c 1)" ]
}

reboot_phone() {
    echo "reboot: stopping the phone's programs"
    local i pid
    for ((i = ${#prog_pids[@]} - 1; i >= phone_from; i--)); do
        pid=${prog_pids[i]}
        stop_program "$pid"
        unset "prog_name[$pid]"
    done
    prog_pids=("${prog_pids[@]:0:phone_from}")
    remove_phone_endpoints
    if flash_zeroed; then
        "$BUILD/platform/syscfgctl" reset ||
            { echo "reboot: the store could not be reset" >&2; fail_run; }
        local part size
        for part in "$DEVICE_ROOT"/dev/fla5 "$DEVICE_ROOT"/dev/fla6 "$DEVICE_ROOT"/dev/fla7; do
            [ -e "$part" ] || continue
            size=$(stat -c %s "$part")
            head -c "$size" /dev/zero | tr '\0' '\377' >"$part.new" && mv "$part.new" "$part"
        done
        echo "reboot: factory reset, the store holds its factory values again"
    fi
    echo "reboot: starting the phone's programs"
    RUN_PHASE=start
    for piece in "${phone_pieces[@]}"; do
        # shellcheck source=/dev/null
        . "$piece"
    done
    echo "reboot: done; running"
}

# The sockets and FIFOs the phone's programs leave when stopped: those of the stand-ins stay.
remove_phone_endpoints() {
    local path
    for path in "$DEVICE_ROOT"/tmp/panod.0 "$DEVICE_ROOT"/tmp/.vopui "$DEVICE_ROOT"/tmp/.vopui_cli* \
        "$DEVICE_ROOT"/tmp/.mg_cli* "$DEVICE_ROOT"/tmp/vpdsp.ctl "$DEVICE_ROOT"/dev/kbd; do
        if [ -S "$path" ] || [ -p "$path" ]; then rm -f "$path"; fi
    done
    return 0
}

# ---------------------------------------------------------------- the run

# One run per device root: a second one would take the first one's sockets over.
exec 9>"$DEVICE_ROOT/run.lock"
if ! flock -n 9; then
    echo "another run uses $DEVICE_ROOT (pid $(cat "$DEVICE_ROOT/run.pid" 2>/dev/null || echo '?')); stop it first, or give this one its own DEVICE_ROOT" >&2
    exit 1
fi

RUN_PHASE=check
for piece in "$SRC"/scripts/run.d/*.sh; do
    [ -e "$piece" ] || continue
    # shellcheck source=/dev/null
    . "$piece"
done
if [ $taken -ne 0 ]; then
    echo "nothing started" >&2
    exit 1
fi

echo $$ >"$DEVICE_ROOT/run.pid"
rm -rf "$RUN_STATE"
mkdir -p "$RUN_STATE"
remove_endpoints                # what an earlier run that was killed left behind
trap on_stop_signal INT TERM
trap 'stop_all' EXIT

echo "device root: $DEVICE_ROOT"
RUN_PHASE=start
phone_pieces=()
for piece in "$SRC"/scripts/run.d/*.sh; do
    [ -e "$piece" ] || continue
    case ${piece##*/} in
    5*) [ ${#phone_pieces[@]} -gt 0 ] || phone_from=${#prog_pids[@]}
        phone_pieces+=("$piece") ;;
    esac
    # shellcheck source=/dev/null
    . "$piece"
done
if [ ${#prog_pids[@]} -eq 0 ]; then
    echo "no program of the phone is built yet" >&2
    exit 1
fi
gone=$(gone_program)
if [ -n "$gone" ]; then
    report_exit "$gone"
    fail_run
fi
: >"$RUN_STATE/running"           # the pieces' watchers speak from here on
reboots_seen=$(reboot_requests)
if [ ${#summary_lines[@]} -gt 0 ]; then
    echo "what runs where:"
    printf '  %s\n' "${summary_lines[@]}"
fi
echo "running; Ctrl-C stops everything"

# Watches the programs: the first one that exits stops the run.  A reboot request restarts
# the phone's programs.
while :; do
    gone=$(gone_program)
    if [ -n "$gone" ]; then
        report_exit "$gone"
        fail_run
    fi
    requests=$(reboot_requests)
    if [ "$requests" -gt "$reboots_seen" ]; then
        reboots_seen=$requests
        reboot_phone
        reboots_seen=$(reboot_requests)    # one reboot for requests that came meanwhile
    fi
    sleep 0.2
done
