# The stand-in media gateway (platform/mgw): the gateway end of voxua's lines, on
# "/tmp/mg<n>" and TCP 127.0.0.1:$GATEWAY_PORT (6221).  Every request and reply goes to its
# JSON-lines log; fault switches go into its control FIFO, e.g.
# echo "fail 3 busy" > $DEVICE_ROOT/tmp/mgw.ctl
[ -x "$BUILD/platform/mgw" ] || return 0
uses_port tcp "$GATEWAY_PORT" GATEWAY_PORT "the stand-in media gateway"
[ "$RUN_PHASE" = start ] || return 0
start mgw "$BUILD/platform/mgw" -n "${LINES:-2}" -p "127.0.0.1:$GATEWAY_PORT" -l "$LOGDIR/mgw.jsonl"
echo "    gateway sockets $DEVICE_ROOT/tmp/mg<n> and 127.0.0.1:$GATEWAY_PORT, requests in $LOGDIR/mgw.jsonl"
echo "    switches: echo 'delay 7 3000' > $DEVICE_ROOT/tmp/mgw.ctl  (fail, unterminated, drop, pad, clear, restart)"
# voxua makes lines only for sockets that exist
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/mg$(( ${LINES:-2} - 1 ))"
