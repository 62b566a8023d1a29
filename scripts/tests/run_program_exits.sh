#!/usr/bin/env bash
# A program of the run that dies (the stand-in gateway, killed): the run says which one, with
# its status and the end of its log, stops the others, removes its sockets and FIFOs, and
# exits non-zero.
. "$(dirname "$0")/run_lib.sh" "$@"

start_run
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
mgw=$(program_pid mgw)
[ -n "$mgw" ] || fail "the console gave no pid for mgw"
kill -KILL "$mgw"

wait_exit "$run_pid" || fail "the run goes on without its gateway"
[ "$exit_status" -ne 0 ] || fail "the run exited 0 after its gateway died"
grep -q "^mgw (pid $mgw) was killed by signal 9; the end of .*mgw.log:" "$CONSOLE" ||
    fail "the run did not say that mgw was killed"
grep -q "^    mgw: " "$CONSOLE" || fail "the end of mgw's log was not shown"
rest=$(left_over)
[ -z "$rest" ] || fail "processes left: $rest"
sockets=$(endpoints_left)
[ -z "$sockets" ] || fail "sockets or FIFOs left: $sockets"
echo "ok: the run stopped when its gateway died"
