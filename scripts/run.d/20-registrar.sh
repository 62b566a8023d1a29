# A SIP registrar and proxy on loopback for the phone to register with: kamailio on
# 127.0.0.1:$REGISTRAR_PORT (5070), taking any number without a password and keeping the
# bindings in memory, so a second phone or softphone registered there can reach 1001 and be
# reached.  Its configuration is written to $DEVICE_ROOT/etc/kamailio.cfg; REGISTER=none leaves it out.
KAMAILIO=${KAMAILIO:-/usr/sbin/kamailio}
if [ "${REGISTER:-kamailio}" != none ]; then
    if [ -x "$KAMAILIO" ] && [ "$RUN_PHASE" = check ]; then
        uses_port udp "$REGISTRAR_PORT" REGISTRAR_PORT "the registrar"
    elif [ -x "$KAMAILIO" ]; then
        mkdir -p "$DEVICE_ROOT/run/kamailio"
        cat >"$DEVICE_ROOT/etc/kamailio.cfg" <<CFG
#!KAMAILIO
debug=2
log_stderror=yes
fork=yes
children=2
disable_tcp=yes
auto_aliases=no
listen=udp:127.0.0.1:$REGISTRAR_PORT

mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "xlog.so"

modparam("usrloc", "db_mode", 0)

request_route {
    if (!mf_process_maxfwd_header("10")) {
        sl_send_reply("483", "Too Many Hops");
        exit;
    }
    if (method == "REGISTER") {
        if (!save("location"))
            sl_reply_error();
        else
            xlog("L_INFO", "registered \$tU at \$ct\\n");
        exit;
    }
    if (loose_route()) {
        t_relay();
        exit;
    }
    if (method == "SUBSCRIBE" || method == "OPTIONS") {
        sl_send_reply("200", "OK");
        exit;
    }
    if (!lookup("location")) {
        sl_send_reply("404", "Not Found");
        exit;
    }
    record_route();
    t_relay();
}
CFG
        start kamailio "$KAMAILIO" -f "$DEVICE_ROOT/etc/kamailio.cfg" -DD -E -Y "$DEVICE_ROOT/run/kamailio" -m 32 -M 8
        await "${prog_pids[-1]}" "listening on UDP $REGISTRAR_PORT" port_taken udp "$REGISTRAR_PORT"
        echo "    registrar and proxy on 127.0.0.1:$REGISTRAR_PORT (any number, no password)"
    elif [ "$RUN_PHASE" = start ]; then
        echo "  no registrar: $KAMAILIO is missing (scripts/install-deps.sh installs it)"
    fi
fi
