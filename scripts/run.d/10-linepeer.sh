# The UI end of voxua's lines (platform/linepeer), until the handset UI runs here: a UI
# datagram socket per line, logging what the lines send.  LINES sets how many lines voxua gets
# (default 2; the stand-in gateway listens for as many).  A line's socket taken over by a
# handset (platform/uipeer) comes back to linepeer when that handset leaves.  With UI=vopui
# voxua's line goes to vopui (the 52-vopui piece) and linepeer is left out.
[ "${UI:-}" != vopui ] || return 0
[ -x "$BUILD/platform/linepeer" ] && [ "$RUN_PHASE" = start ] || return 0
start linepeer "$BUILD/platform/linepeer" -n "${LINES:-2}"
echo "    UI sockets $DEVICE_ROOT/tmp/.vopui<n>"
# voxua makes lines only for sockets that exist
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/.vopui$(( ${LINES:-2} - 1 ))"
