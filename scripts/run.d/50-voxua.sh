# voxua, the SIP user agent, on loopback: user 1001 at the registrar 127.0.0.1:5070, SIP on
# 127.0.0.1:5062.  Nothing answers at 5070 yet, so it keeps trying.  VOXUA_ARGS replaces the
# whole command line.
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
fi
