# A number to call: 2002, registered at the registrar and answered by sipp with the scenario
# scripts/sipp/callee.xml (rings a second, answers, talks CALLEE_TALK_MS, 3000 by default,
# hangs up), on 127.0.0.1:$CALLEE_PORT (5092), its media ports $CALLEE_MEDIA_PORT (6092) and
# 2 above.
# Every SIP message it sends and receives goes to $LOGDIR/callee.msg.
SIPP=${SIPP:-/usr/bin/sipp}
[ "${REGISTER:-kamailio}" != none ] && [ -x "$SIPP" ] && [ -x "${KAMAILIO:-/usr/sbin/kamailio}" ] || return 0
uses_port udp "$CALLEE_PORT" CALLEE_PORT "the callee 2002"
uses_port udp "$CALLEE_MEDIA_PORT" CALLEE_MEDIA_PORT "the callee's media"
uses_port udp "$((CALLEE_MEDIA_PORT + 2))" CALLEE_MEDIA_PORT "the callee's media, 2 above it"
[ "$RUN_PHASE" = start ] || return 0
callee_sipp=("$SIPP" -i 127.0.0.1 -p "$CALLEE_PORT" -mp "$CALLEE_MEDIA_PORT" -s 2002 -nostdin)
# The registration first, from the port the callee answers on, so its contact is the callee's.
if ! "${callee_sipp[@]}" -sf "$SRC/scripts/sipp/register.xml" -m 1 -timeout "${READY_S}s" -timeout_error \
        "127.0.0.1:$REGISTRAR_PORT" >"$LOGDIR/callee-register.log" 2>&1; then
    echo "2002 could not register at 127.0.0.1:$REGISTRAR_PORT; the end of $LOGDIR/callee-register.log:" >&2
    tail -n 15 "$LOGDIR/callee-register.log" | sed 's/^/    /' >&2
    fail_run
fi
start callee "${callee_sipp[@]}" -sf "$SRC/scripts/sipp/callee.xml" -d "${CALLEE_TALK_MS:-3000}" \
    -trace_msg -message_file "$LOGDIR/callee.msg"
await "${prog_pids[-1]}" "listening on UDP $CALLEE_PORT" port_taken udp "$CALLEE_PORT"
echo "    2002 registered at 127.0.0.1:$REGISTRAR_PORT, answers on 127.0.0.1:$CALLEE_PORT, its messages in $LOGDIR/callee.msg"
summary "2002 (keys 2, then 0 0 2) answers the phone's calls, as the run started it: sipp ${callee_sipp[*]:1} -sf $SRC/scripts/sipp/callee.xml 127.0.0.1:$REGISTRAR_PORT"
