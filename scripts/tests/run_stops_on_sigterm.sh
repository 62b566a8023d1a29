#!/usr/bin/env bash
# SIGTERM to the run: every program stops, the sockets and FIFOs go, one line says so, and the
# run exits 0 (make run then too).  voxua stops before the gateway, so it logs no restart of it.
. "$(dirname "$0")/run_lib.sh" "$@"

start_run
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
[ -n "$(endpoints_left)" ] || fail "the running phone has no sockets to check"
kill -TERM "$run_pid"

wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
[ "$(grep -c '^stopped' "$CONSOLE")" -eq 1 ] || fail "no single line said the run stopped"
grep -q "exited with status\|was killed by signal" "$CONSOLE" && fail "a program was reported as gone"
rest=$(left_over)
[ -z "$rest" ] || fail "processes left: $rest"
sockets=$(endpoints_left)
[ -z "$sockets" ] || fail "sockets or FIFOs left: $sockets"
log=$DEVICE_ROOT/var/log/voxua.log
grep -q "stop asked for: leaving" "$log" || fail "voxua did not leave on its stop"
grep -q "restart mg" "$log" && fail "voxua logged a gateway restart at the stop"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: SIGTERM stopped the run cleanly"
