#!/usr/bin/env bash
# UI=vopui: voxua's line goes to the handset UI instead of linepeer; voxua registers, vopui
# gets the word and shows its registered screen, the store says REGISTERED; a sipp caller, as
# the hints give it, rings the handset, whose SND key (keyinject ok) answers, and the caller's
# hang-up brings the idle screen back; SIGTERM stops the run cleanly.
. "$(dirname "$0")/run_lib.sh" "$@"

UI=vopui DEVICE_ROOT=$DEVICE_ROOT "$SRC/scripts/run-phone.sh" "$BUILD" >"$CONSOLE" 2>&1 &
run_pid=$!
started+=("$run_pid")
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
grep -q '^  linepeer ' "$CONSOLE" && fail "linepeer started beside vopui's line"
wait_for "$CONSOLE" 'voxua registered with its registrar' || fail "voxua never registered"
log=$DEVICE_ROOT/var/log/vopui.log
wait_for "$log" 'Or Dial Extension Number' || fail "vopui never showed the registered screen: $(tail -n 30 "$log")"
wait_for "$DEVICE_ROOT/etc/syscfg.conf" '^GK_REG=REGISTERED$' || fail "the store does not say REGISTERED"
grep -q 'line 1: UI /tmp/.vopui,' "$DEVICE_ROOT/var/log/voxua.log" || fail "voxua's line is not vopui's"

# --- a call in, answered with the handset's SND key
command -v sipp >/dev/null || fail "sipp is missing: run scripts/install-deps.sh"
pick caller_port; pick caller_media_port pair
sipp -sf "$SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml" -i 127.0.0.1 -p "$caller_port" \
    -mp "$caller_media_port" -m 1 -nostdin -timeout "${WAIT_S}s" -timeout_error \
    "127.0.0.1:$SIP_PORT" >"$TEST_DIR/caller.log" 2>&1 &
caller=$!
started+=("$caller")
wait_for "$log" 'load state: IN RINGING STATE' || fail "the handset never rang: $(tail -n 30 "$log")"
DEVICE_ROOT=$DEVICE_ROOT "$BUILD/platform/keyinject" ok >"$TEST_DIR/keys.log" 2>&1 ||
    fail "keyinject failed: $(cat "$TEST_DIR/keys.log")"
wait_exit "$caller" || fail "the caller did not end"
[ "$exit_status" -eq 0 ] || fail "the call in failed (sipp $exit_status): $(tail -n 20 "$TEST_DIR/caller.log"); vopui: $(tail -n 30 "$log")"
grep -aq 'load state: IN CALLING STATE' "$log" || fail "the handset never showed the call"
# the caller's hang-up: "Call ended", then the idle screen
last_state() { grep -a 'load state:' "$log" | tail -n 1 | sed 's/.*load state: //'; }
deadline=$((SECONDS + WAIT_S))
until [ "$(last_state)" = IDLE ]; do
    [ $SECONDS -lt $deadline ] || fail "the handset is not idle after the call: $(tail -n 30 "$log")"
    sleep 0.1
done
kill -TERM "$run_pid"
wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
grep -q "exited with status\|was killed by signal" "$CONSOLE" && fail "a program was reported as gone"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: the handset UI took voxua's line, showed it registered and answered a call"
