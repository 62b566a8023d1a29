# With UI=linepeer, the UI end of voxua's lines is the stand-in platform/linepeer instead of
# vopui: a UI datagram socket per line, logging what the lines send.  LINES sets how many lines voxua gets
# (default 2; the stand-in gateway listens for as many).  A line's socket taken over by a
# handset (platform/uipeer) comes back to linepeer when that handset leaves.
[ "$UI" = linepeer ] || return 0
[ -x "$BUILD/platform/linepeer" ] && [ "$RUN_PHASE" = start ] || return 0
start linepeer "$BUILD/platform/linepeer" -n "${LINES:-2}"
echo "    UI sockets $DEVICE_ROOT/tmp/.vopui<n>"
# voxua makes lines only for sockets that exist
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/.vopui$(( ${LINES:-2} - 1 ))"
