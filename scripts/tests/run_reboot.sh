#!/usr/bin/env bash
# The reboot the admin pages ask for ("start reboot" to the service controller stand-in): the
# run stops the phone's programs by pid, the last started first, and starts them again in
# their order; voxua then registers with what the store holds (a number set with syscfgctl).
# After a factory reset (the flash partition zeroed) the store holds its factory values, with
# the run's account written again, and the partition reads as erased flash.
. "$(dirname "$0")/run_lib.sh" "$@"

KAMAILIO_LOG=$DEVICE_ROOT/var/log/kamailio.log
PHONE=(panod webadmin vopui voxua)     # the phone's programs in their start order

cfg() { DEVICE_ROOT=$DEVICE_ROOT "$BUILD/platform/syscfgctl" "$@"; }

# Every pid the console gave the program, in order.
pids_of() {
    sed -nE "s/^  $1 \(pid ([0-9]+)\): log .*/\1/p" "$CONSOLE"
}

# reboot <n>: asks for the n-th reboot and waits until the run says it is done.
reboot() {
    timeout 10 sh -c "printf 'start reboot\n' >'$DEVICE_ROOT/tmp/svcctl'" ||
        fail "could not write to the service controller's FIFO"
    local deadline=$((SECONDS + WAIT_S))
    until [ "$(grep -c '^reboot: done' "$CONSOLE")" -ge "$1" ]; do
        [ $SECONDS -lt $deadline ] || fail "reboot $1 never finished"
        sleep 0.1
    done
}

# The console from the n-th "reboot: stopping" line to its "reboot: done".
reboot_text() {
    awk -v n="$1" '/^reboot: stopping/ { k++ } k == n { print } k == n && /^reboot: done/ { exit }' "$CONSOLE"
}

# check_order <n>: the n-th reboot's exits came last-started first, its starts in the start
# order, each with a new pid, and every old pid has gone.
check_order() {
    local text exits starts want_exits want_starts p
    text=$(reboot_text "$1")
    exits=$(sed -nE 's/^  ([a-z]+) \(pid [0-9]+\) exited with status 0$/\1/p' <<<"$text" | tr '\n' ' ')
    starts=$(sed -nE 's/^  ([a-z]+) \(pid [0-9]+\): log .*/\1/p' <<<"$text" | tr '\n' ' ')
    want_starts="${PHONE[*]} "
    want_exits=$(printf '%s\n' "${PHONE[@]}" | tac | tr '\n' ' ')
    [ "$exits" = "$want_exits" ] || fail "reboot $1: the exits were '$exits', not '$want_exits'"
    [ "$starts" = "$want_starts" ] || fail "reboot $1: the starts were '$starts', not '$want_starts'"
    for p in "${PHONE[@]}"; do
        local all old new
        all=$(pids_of "$p")
        old=$(sed -n "${1}p" <<<"$all")
        new=$(sed -n "$(($1 + 1))p" <<<"$all")
        [ -n "$new" ] && [ "$new" != "$old" ] || fail "reboot $1: $p has no new pid"
        kill -0 "$old" 2>/dev/null && fail "reboot $1: $p's old pid $old still runs"
        kill -0 "$new" 2>/dev/null || fail "reboot $1: $p (pid $new) is not running"
    done
    # the stand-ins stayed
    [ "$(pids_of mgw | wc -l)" -eq 1 ] || fail "reboot $1 restarted a stand-in"
    return 0
}

start_run
wait_for "$CONSOLE" '^running; Ctrl-C stops everything' || fail "the run never said it was running"
wait_for "$KAMAILIO_LOG" 'registered 1001 at <sip:1001@127\.0\.0\.1:'"$SIP_PORT"'>' ||
    fail "voxua never registered 1001 from the store"
[ "$(cfg get SIP_PROXY)" = "127.0.0.1:$REGISTRAR_PORT" ] || fail "the store's SIP_PROXY is not the run's registrar"
[ "$(cfg get SIP_LOCAL_PORT)" = "$SIP_PORT" ] || fail "the store's SIP_LOCAL_PORT is not the run's"
[ "$(cfg get SIP_LOCAL_PHONE_NUM)" = 1001 ] || fail "the store's SIP_LOCAL_PHONE_NUM is not 1001"
grep -q -- '--syscfg' "/proc/$(pids_of voxua | head -n 1)/cmdline" 2>/dev/null ||
    fail "voxua was not started on the store"

# 1. A setting written into the store is what voxua uses after the reboot.
cfg set SIP_CONTACT0_DIAL_DIGITS 1003 >/dev/null || fail "syscfgctl set failed"
reboot 1
check_order 1
grep -q '^reboot: factory reset' "$CONSOLE" && fail "a plain reboot reset the store"
wait_for "$KAMAILIO_LOG" 'registered 1003 at <sip:1003@127\.0\.0\.1:'"$SIP_PORT"'>' ||
    fail "after the reboot, voxua's REGISTER did not carry 1003"

# 2. A factory reset: the flash partition zeroed as the admin pages' reset does, then a reboot.
cfg set ADMIN_PASSWORD changed LANG de_DE >/dev/null || fail "syscfgctl set failed"
head -c "$(stat -c %s "$DEVICE_ROOT/dev/fla5")" /dev/zero >"$DEVICE_ROOT/dev/fla5.zero" &&
    mv "$DEVICE_ROOT/dev/fla5.zero" "$DEVICE_ROOT/dev/fla5"
reboot 2
check_order 2
reboot_text 2 | grep -q '^reboot: factory reset' || fail "the zeroed flash did not reset the store"
account=" SIP_PROXY SIP_CONTACT0_GROUP SIP_CONTACT0_DIAL_DIGITS SIP_LOCAL_PHONE_NUM SIP_LOCAL_PORT "
factory=$(cfg factory | grep -E '^[A-Z0-9_]+=') || fail "no factory values"
while IFS= read -r line; do
    key=${line%%=*}
    case "$account" in *" $key "*) continue ;; esac
    [ "$(cfg get "$key")" = "${line#*=}" ] || fail "after the factory reset $key is '$(cfg get "$key")', not '${line#*=}'"
done <<<"$factory"
[ "$(cfg get ADMIN_PASSWORD)" != changed ] || fail "the changed password survived the factory reset"
[ "$(cfg get SIP_CONTACT0_DIAL_DIGITS)" = 1001 ] || fail "the run's account was not written again"
[ -z "$(tr -d '\377' <"$DEVICE_ROOT/dev/fla5" | head -c 1)" ] && [ -s "$DEVICE_ROOT/dev/fla5" ] ||
    fail "the flash partition does not read as erased after the reset"
# the last registration is 1001 again (1003 came before it)
deadline=$((SECONDS + WAIT_S))
until grep -E 'registered 100[13] at' "$KAMAILIO_LOG" | tail -n 1 | grep -q 'registered 1001 at'; do
    [ $SECONDS -lt $deadline ] || fail "after the factory reset voxua did not register 1001 again"
    sleep 0.1
done

kill -TERM "$run_pid"
wait_exit "$run_pid" || fail "the run did not stop on SIGTERM"
[ "$exit_status" -eq 0 ] || fail "the run exited $exit_status on SIGTERM"
rest=$(left_over)
[ -z "$rest" ] || fail "processes left: $rest"
sockets=$(endpoints_left)
[ -z "$sockets" ] || fail "sockets or FIFOs left: $sockets"
reports=$(sanitizer_reports)
[ -z "$reports" ] || fail "sanitizer reports in $reports: $(cat $reports)"
echo "ok: two reboots restarted the phone in order, the second after a factory reset"
