#!/usr/bin/env bash
# UI=vopui: voxua's line goes to the handset UI instead of linepeer; voxua registers, vopui
# gets the word and shows its registered screen, the store says REGISTERED; SIGTERM stops the
# run cleanly.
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
kill -TERM "$run_pid"
wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
grep -q "exited with status\|was killed by signal" "$CONSOLE" && fail "a program was reported as gone"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: the handset UI took voxua's line and showed it registered"
