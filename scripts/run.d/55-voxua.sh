# voxua, the SIP user agent, on loopback: user 1001 at the registrar 127.0.0.1:$REGISTRAR_PORT
# (the 20-registrar piece), SIP on 127.0.0.1:$SIP_PORT (5062); says so once it has registered.
# Its line's UI is vopui's socket (the 52-vopui piece started it): voxua then reads its
# account and line from the device's store (--syscfg), so what the admin pages save there it
# uses at its next start.  With UI=linepeer its lines are linepeer's, from its command line.
# VOXUA_ARGS replaces the whole command line.
[ -x "$BUILD/sip-daemon/voxua" ] || return 0
uses_port udp "$SIP_PORT" SIP_PORT "voxua's SIP"
[ "$RUN_PHASE" = start ] || return 0
# voxua's resolver reads the device's files: give it the host's.
[ -e "$DEVICE_ROOT/etc/hosts" ] || cp /etc/hosts "$DEVICE_ROOT/etc/hosts"
if [ ! -e "$DEVICE_ROOT/etc/resolv.conf" ]; then
    if [ -r /etc/resolv.conf ]; then cp /etc/resolv.conf "$DEVICE_ROOT/etc/resolv.conf"
    else echo "nameserver 127.0.0.1" >"$DEVICE_ROOT/etc/resolv.conf"; fi
fi
voxua_ui=()
if [ "$UI" = vopui ]; then
    # voxua makes a line only for a UI socket that exists
    [ -S "$DEVICE_ROOT/tmp/.vopui" ] || { echo "vopui is not running: build it, or run with UI=linepeer" >&2; fail_run; }
    voxua_ui=(--ui /tmp/.vopui)
fi
syscfgctl_bin=$BUILD/platform/syscfgctl
voxua_args=(-s "127.0.0.1:$REGISTRAR_PORT" -u 1001 -n "Desk 1001" --lport "$SIP_PORT" "${voxua_ui[@]}")
if [ "$UI" = vopui ] && [ -x "$syscfgctl_bin" ]; then
    # voxua reads its account from the store, where the admin pages change it.  The run writes
    # the account once, into a store that has none (a new device root, or after a factory reset).
    if [ -z "$("$syscfgctl_bin" get SIP_PROXY 2>/dev/null || true)" ]; then
        "$syscfgctl_bin" set SIP_PROXY "127.0.0.1:$REGISTRAR_PORT" SIP_CONTACT0_GROUP 0 \
            SIP_CONTACT0_DIAL_DIGITS 1001 SIP_LOCAL_PHONE_NUM 1001 SIP_LOCAL_PORT "$SIP_PORT" ||
            { echo "the account could not be written into the store" >&2; fail_run; }
        echo "  the account (1001 at 127.0.0.1:$REGISTRAR_PORT, SIP port $SIP_PORT) written into the store"
    fi
    line_ui=$("$syscfgctl_bin" get SIP_LINE0_UI 2>/dev/null || true)
    [ "$line_ui" = /tmp/.vopui ] ||
        echo "  the store's SIP_LINE0_UI is \"$line_ui\", not vopui's socket /tmp/.vopui: voxua's line has no handset" >&2
    voxua_args=(--syscfg)
fi
# shellcheck disable=SC2086
if [ -n "${VOXUA_ARGS:-}" ]; then
    start voxua "$BUILD/sip-daemon/voxua" $VOXUA_ARGS "${voxua_ui[@]}"
else
    start voxua "$BUILD/sip-daemon/voxua" "${voxua_args[@]}"
fi
voxua_pid=${prog_pids[-1]}
await "$voxua_pid" "listening on UDP $SIP_PORT" port_taken udp "$SIP_PORT"
# A line takes calls once its gateway has described itself, a second or so after the start.
voxua_lines_ready() {
    local made ready
    # a line made from the command line, or from the store
    made=$(grep -acE 'phone_make_lines\(\):.* line [0-9]+: UI |make_lines\(\):.* line ui ' "$LOGDIR/voxua.log" || true)
    ready=$(grep -ac 'line [0-9]*: gateway .* ready' "$LOGDIR/voxua.log" || true)
    [ "$made" -gt 0 ] && [ "$ready" -ge "$made" ]
}
[ -n "${VOXUA_ARGS:-}" ] || await "$voxua_pid" "ready on its lines' gateway" voxua_lines_ready
uipeer_cmd="DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/uipeer"
keys="DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/keyinject"
if [ "$UI" = vopui ]; then
    cat <<HINTS
    SIP on 127.0.0.1:$SIP_PORT as 1001, registrar 127.0.0.1:$REGISTRAR_PORT; its line's UI is
    vopui: the panel shows the registered screen once voxua has registered
    call out: the first digit takes the line and opens the dialling screen, the rest of the
    number follows once it shows, and a pause of a few seconds dials (2002 rings a second,
    answers, talks 3 s, hangs up):
      $keys 2
      $keys 0 0 2
    call in: the handset rings until its SND key (ok) answers; END (esc) declines, or ends a
    call once answered:
      sipp -sf $SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml -i 127.0.0.1 -p 5090 -m 1 127.0.0.1:$SIP_PORT
      $keys ok
    (-d 5000 on sipp talks 5 s; 127.0.0.1:$REGISTRAR_PORT instead of :$SIP_PORT goes through the
    registrar, to whoever registered 1001 there last)
HINTS
else
cat <<HINTS
    SIP on 127.0.0.1:$SIP_PORT as 1001, registrar 127.0.0.1:$REGISTRAR_PORT
    be a line's handset (takes the line's UI socket over from linepeer, gives it back when it
    leaves; each line typed is one text: hd lifts the handset or answers, digits then # dial,
    hu hangs up; the line stays off-hook until hu):
      line 1: $uipeer_cmd
      line 2: $uipeer_cmd -u /tmp/.vopui1 -t /tmp/.vopui_cli1
    call out: lift, dial 2002 (rings a second, answers, talks 3 s, hangs up; then type hu):
      (echo hd; echo 2002#; cat) | $uipeer_cmd
    call in (rings the first idle line, line 2 before line 1; the caller hears it ring (180)
    until a handset answers with hd, for 180 s at most; then they talk until the caller hangs
    up, with this scenario at once):
      $uipeer_cmd -u /tmp/.vopui1 -t /tmp/.vopui_cli1 -a -e   (answers every call, puts the handset down when it ends)
      sipp -sf $SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml -i 127.0.0.1 -p 5090 -m 1 127.0.0.1:$SIP_PORT
    (-d 5000 on sipp talks 5 s; 127.0.0.1:$REGISTRAR_PORT instead of :$SIP_PORT goes through the
    registrar, to whoever registered 1001 there last)
HINTS
fi
if [ "$UI" = vopui ]; then
    summary "call the phone (1001), answered with keyinject ok: sipp -sf $SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml -i 127.0.0.1 -p 5090 -m 1 127.0.0.1:$SIP_PORT"
fi
(   # the first 200 to a REGISTER logs the expiry granted; said once the run is up, and
    # only while voxua runs
    deadline=$((SECONDS + 20))
    while kill -0 "$voxua_pid" 2>/dev/null; do
        if [ ! -e "$RUN_STATE/running" ]; then
            sleep 0.2
            continue
        fi
        granted=$(grep -ao 'register_expires=[0-9]*' "$LOGDIR/voxua.log" 2>/dev/null | head -n 1 || true)
        if [ -n "$granted" ]; then
            echo "  voxua registered with its registrar (expires ${granted#*=} s)"
            exit 0
        fi
        if [ $SECONDS -ge $deadline ]; then
            echo "  voxua has not registered yet; it keeps trying (see $LOGDIR/voxua.log)"
            deadline=$((SECONDS + 1000000))
        fi
        sleep 0.2
    done
) &
helper_pids+=($!)
