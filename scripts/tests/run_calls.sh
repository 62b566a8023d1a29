#!/usr/bin/env bash
# Calls both ways through the handset, as the run's hints give them.  voxua's line is vopui's
# (no linepeer); voxua registers, vopui shows its registered screen and the store says
# REGISTERED.  Out: the keys 2, then 0 0 2 once the dialling screen shows, and the pause dials
# 2002, which answers and hangs up; the handset comes back to IDLE.  In: a sipp caller rings
# the handset, whose SND key (keyinject ok) answers, and the caller's hang-up brings the idle
# screen back.  SIGTERM stops the run cleanly.
. "$(dirname "$0")/run_lib.sh" "$@"
command -v sipp >/dev/null || fail "sipp is missing: run scripts/install-deps.sh"
KEYS=$BUILD/platform/keyinject

start_run
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
grep -q '^  linepeer ' "$CONSOLE" && fail "linepeer started beside vopui's line"
wait_for "$CONSOLE" 'voxua registered with its registrar' || fail "voxua never registered"
log=$DEVICE_ROOT/var/log/vopui.log
wait_for "$log" 'Or Dial Extension Number' || fail "vopui never showed the registered screen: $(tail -n 30 "$log")"
wait_for "$DEVICE_ROOT/etc/syscfg.conf" '^GK_REG=REGISTERED$' || fail "the store does not say REGISTERED"
# the line is made from the store (--syscfg): its words go to vopui's socket
grep -qE 'send msg:.* to ui socket=[0-9]+ addr:/tmp/\.vopui$' "$DEVICE_ROOT/var/log/voxua.log" ||
    fail "voxua's line is not vopui's"
last_state() { grep -a 'load state:' "$log" | tail -n 1 | sed 's/.*load state: //'; }
wait_idle() {
    local deadline=$((SECONDS + WAIT_S))
    until [ "$(last_state)" = IDLE ]; do
        [ $SECONDS -lt $deadline ] || fail "the handset is not idle after the call: $(tail -n 30 "$log")"
        sleep 0.1
    done
}
keys() { DEVICE_ROOT=$DEVICE_ROOT "$KEYS" "$@" >>"$TEST_DIR/keys.log" 2>&1 || fail "keyinject $*: $(cat "$TEST_DIR/keys.log")"; }

# --- out: 2 takes the line, 0 0 2 on the dialling screen, the pause dials
keys 2
wait_for "$log" 'load state: AWAITING INPUT' || fail "no dialling screen: $(tail -n 30 "$log")"
keys 0 0 2
wait_for "$log" 'send to vop: 2002' || fail "2002 was not dialled: $(tail -n 30 "$log")"
msgs=$DEVICE_ROOT/var/log/callee.msg
wait_for "$msgs" '^BYE sip:1001@' || fail "the callee sent no BYE"
grep -q '^SIP/2.0 200 OK' "$msgs" || fail "the callee sent no 200"
grep -aq 'load state: IN CALLING STATE' "$log" || fail "the handset never showed the call"
wait_idle

# --- in: a call answered with the handset's SND key
calls_before=$(grep -ac 'load state: IN CALLING STATE' "$log")
pick caller_port; pick caller_media_port pair
sipp -sf "$SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml" -i 127.0.0.1 -p "$caller_port" \
    -mp "$caller_media_port" -m 1 -nostdin -timeout "${WAIT_S}s" -timeout_error \
    "127.0.0.1:$SIP_PORT" >"$TEST_DIR/caller.log" 2>&1 &
caller=$!
started+=("$caller")
wait_for "$log" 'load state: IN RINGING STATE' || fail "the handset never rang: $(tail -n 30 "$log")"
keys ok
wait_exit "$caller" || fail "the caller did not end"
[ "$exit_status" -eq 0 ] || fail "the call in failed (sipp $exit_status): $(tail -n 20 "$TEST_DIR/caller.log"); vopui: $(tail -n 30 "$log")"
# the caller's hang-up: "Call ended", then the idle screen
[ "$(grep -ac 'load state: IN CALLING STATE' "$log")" -gt "$calls_before" ] || fail "the handset never showed the call in"
wait_idle
kill -TERM "$run_pid"
wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
grep -q "exited with status\|was killed by signal" "$CONSOLE" && fail "a program was reported as gone"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: calls out to 2002 and in from sipp through the handset"
