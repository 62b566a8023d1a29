#!/usr/bin/env bash
# A port of the run held by another program: the run names the port, its holder and the
# variable that moves it, exits non-zero, and has started nothing.  Once for a TCP listener on
# the gateway's port, once for a UDP socket on the registrar's.
. "$(dirname "$0")/run_lib.sh" "$@"
command -v sipp >/dev/null || fail "sipp is missing: run scripts/install-deps.sh"

for held in "tcp GATEWAY_PORT" "udp REGISTRAR_PORT"; do
    read -r proto var <<<"$held"
    port=${!var}
    # sipp as the holder: over TCP it listens on its port, over UDP it binds it.
    transport=u1
    [ "$proto" = tcp ] && transport=t1
    pick holder_media_port pair
    sipp -sn uas -i 127.0.0.1 -p "$port" -t "$transport" -mp "$holder_media_port" -nostdin \
        >"$TEST_DIR/holder.log" 2>&1 &
    holder=$!
    started+=("$holder")
    flags=-Haun
    [ "$proto" = tcp ] && flags=-Hltn
    deadline=$((SECONDS + WAIT_S))
    until [ -n "$(ss $flags "sport = :$port")" ]; do
        [ $SECONDS -lt $deadline ] || fail "sipp never held $proto $port"
        sleep 0.1
    done

    start_run
    wait_exit "$run_pid" || fail "the run with $proto $port held has not ended"
    [ "$exit_status" -ne 0 ] || fail "the run with $proto $port held exited 0"
    grep -q "port $proto $port .*taken by sipp (pid $holder)" "$CONSOLE" ||
        fail "the run did not name $proto $port and its holder"
    grep -q "$var=" "$CONSOLE" || fail "the run did not name $var"
    grep -q "^device root:" "$CONSOLE" && fail "the run went on after the check"
    [ -z "$(ls -A "$DEVICE_ROOT/var/log")" ] || fail "programs were started: $(ls "$DEVICE_ROOT/var/log")"
    rest=$(left_over)
    [ -z "$rest" ] || fail "processes left: $rest"

    kill -TERM "$holder"
    wait_exit "$holder" || fail "sipp did not stop"
    echo "ok: $proto $port ($var) held"
done
