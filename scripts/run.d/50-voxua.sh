# voxua, the SIP user agent, on loopback: user 1001 at the registrar 127.0.0.1:5070 (the
# 20-registrar piece), SIP on 127.0.0.1:5062; says so once it has registered.  VOXUA_ARGS
# replaces the whole command line.
if [ -x "$BUILD/sip-daemon/voxua" ]; then
    # voxua's resolver reads the device's files: give it the host's.
    [ -e "$DEVICE_ROOT/etc/hosts" ] || cp /etc/hosts "$DEVICE_ROOT/etc/hosts"
    if [ ! -e "$DEVICE_ROOT/etc/resolv.conf" ]; then
        if [ -r /etc/resolv.conf ]; then cp /etc/resolv.conf "$DEVICE_ROOT/etc/resolv.conf"
        else echo "nameserver 127.0.0.1" >"$DEVICE_ROOT/etc/resolv.conf"; fi
    fi
    # shellcheck disable=SC2086
    start voxua "$BUILD/sip-daemon/voxua" ${VOXUA_ARGS:--s 127.0.0.1:5070 -u 1001 -n "Desk 1001" --lport 5062}
    echo "    SIP on 127.0.0.1:5062 as 1001, registrar 127.0.0.1:5070"
    echo "    call it (rings the first idle line, line 2 before line 1; hangs up once answered; -d 5000"
    echo "    talks 5 s; 127.0.0.1:5070 instead goes through the registrar, to whoever registered 1001"
    echo "    there last):"
    echo "      sipp -sf $SRC/sip-daemon/tests/app/sipp/caller_hangs_up.xml -i 127.0.0.1 -p 5090 -m 1 127.0.0.1:5062"
    echo "    be a line's handset (takes its UI socket over from linepeer; one text per line typed:"
    echo "    hd lifts or answers, then a number dials it, hu hangs up; -a -e answers and hangs up by itself):"
    echo "      line 2: DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/uipeer -u /tmp/.vopui1 -t /tmp/.vopui_cli1"
    echo "      line 1: DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/uipeer"
    (   # the first 200 to a REGISTER logs the expiry granted
        for _ in $(seq 100); do
            granted=$(grep -ao 'register_expires=[0-9]*' "$LOGDIR/voxua.log" 2>/dev/null | head -n 1 || true)
            if [ -n "$granted" ]; then
                echo "  voxua registered with its registrar (expires ${granted#*=} s)"
                exit 0
            fi
            sleep 0.2
        done
        echo "  voxua has not registered yet; it keeps trying (see $LOGDIR/voxua.log)"
    ) &
    pids+=($!)
fi
