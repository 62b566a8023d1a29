# The stand-in media gateway (platform/mgw): the gateway end of voxua's lines, on
# "/tmp/mg<n>" and TCP 127.0.0.1:6221.  Every request and reply goes to its JSON-lines log;
# fault switches go into its control FIFO, e.g. echo "fail 3 busy" > $DEVICE_ROOT/tmp/mgw.ctl
if [ -x "$BUILD/platform/mgw" ]; then
    start mgw "$BUILD/platform/mgw" -n "${LINES:-2}" -l "$LOGDIR/mgw.jsonl"
    echo "    gateway sockets $DEVICE_ROOT/tmp/mg<n> and 127.0.0.1:6221, requests in $LOGDIR/mgw.jsonl"
    echo "    switches: echo 'delay 7 3000' > $DEVICE_ROOT/tmp/mgw.ctl  (fail, unterminated, drop, pad, clear, restart)"
    for _ in $(seq 50); do                      # voxua makes lines only for sockets that exist
        [ -S "$DEVICE_ROOT/tmp/mg$(( ${LINES:-2} - 1 ))" ] && break
        sleep 0.1
    done
fi
