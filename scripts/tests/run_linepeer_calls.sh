#!/usr/bin/env bash
# UI=linepeer: calls both ways, as the run's hints give them: from line 1's handset (uipeer)
# to 2002, which answers and hangs up; linepeer takes the line back once that handset has gone;
# then a sipp caller to 1001, answered by a handset on line 2 that answers by itself (-a -e)
# with no input at all.
. "$(dirname "$0")/run_lib.sh" "$@"
export UI=linepeer
command -v sipp >/dev/null || fail "sipp is missing: run scripts/install-deps.sh"
UIPEER=$BUILD/platform/uipeer

start_run
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
wait_for "$CONSOLE" 'voxua registered with its registrar' || fail "voxua never registered"

# --- out: lift, dial 2002, the callee answers and hangs up
mkfifo "$TEST_DIR/typed"
DEVICE_ROOT=$DEVICE_ROOT "$UIPEER" <"$TEST_DIR/typed" >"$TEST_DIR/line1" 2>&1 &
handset=$!
started+=("$handset")
exec 7>"$TEST_DIR/typed"
echo hd >&7
wait_for "$TEST_DIR/line1" '^\+[0-9]+ dial$' || fail "no dial tone on line 1: $(cat "$TEST_DIR/line1")"
echo '2002#' >&7
wait_for "$TEST_DIR/line1" '^\+[0-9]+ CONNECTED$' || fail "2002 never answered: $(cat "$TEST_DIR/line1")"
wait_for "$TEST_DIR/line1" '^\+[0-9]+ display CALL END$' || fail "2002 never hung up: $(cat "$TEST_DIR/line1")"
msgs=$DEVICE_ROOT/var/log/callee.msg
grep -q '^SIP/2.0 200 OK' "$msgs" || fail "the callee sent no 200"
grep -q '^BYE sip:1001@' "$msgs" || fail "the callee sent no BYE"
echo hu >&7
wait_for "$TEST_DIR/line1" '^\+[0-9]+ idle$' || fail "line 1 is not idle after hu: $(cat "$TEST_DIR/line1")"
exec 7>&-                                       # end of input: the handset leaves
wait_exit "$handset" || fail "uipeer did not leave at the end of its input"
[ "$exit_status" -eq 0 ] || fail "uipeer left with status $exit_status"
wait_for "$DEVICE_ROOT/var/log/linepeer.log" '^line 0: UI .* taken back$' ||
    fail "linepeer did not take line 1's UI back"
wait_bound /tmp/.vopui0 "$(program_pid linepeer)" || fail "line 1's UI is not linepeer's again"

# --- in: a handset on line 2 that answers by itself stays after the end of its input
DEVICE_ROOT=$DEVICE_ROOT "$UIPEER" -u /tmp/.vopui1 -t /tmp/.vopui_cli1 -a -e </dev/null \
    >"$TEST_DIR/line2" 2>&1 &
answerer=$!
started+=("$answerer")
wait_bound /tmp/.vopui1 "$answerer" || fail "the handset of line 2 never bound its socket"
pick caller_port; pick caller_media_port pair
sipp -sf "$SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml" -i 127.0.0.1 -p "$caller_port" \
    -mp "$caller_media_port" -m 1 -nostdin -timeout "${WAIT_S}s" -timeout_error \
    "127.0.0.1:$SIP_PORT" >"$TEST_DIR/caller.log" 2>&1 &
caller=$!
started+=("$caller")
wait_exit "$caller" || fail "the caller did not end"
[ "$exit_status" -eq 0 ] || fail "the call in failed (sipp $exit_status): $(tail -n 20 "$TEST_DIR/caller.log"); line 2: $(cat "$TEST_DIR/line2")"
kill -0 "$answerer" 2>/dev/null || fail "uipeer -a left at the end of its input"
kill -TERM "$answerer"
wait_exit "$answerer" || fail "uipeer -a did not stop on SIGTERM"
kill -TERM "$run_pid"
wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: calls out to 2002 and in from sipp"
