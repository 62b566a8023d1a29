# The UI end of voxua's lines (platform/linepeer), until the handset UI runs here: a UI
# datagram socket per line, logging what the lines send.  LINES sets how many lines voxua gets
# (default 2; the stand-in gateway listens for as many).
if [ -x "$BUILD/platform/linepeer" ]; then
    start linepeer "$BUILD/platform/linepeer" -n "${LINES:-2}"
    echo "    UI sockets $DEVICE_ROOT/tmp/.vopui<n>"
    for _ in $(seq 50); do                      # voxua makes lines only for sockets that exist
        [ -S "$DEVICE_ROOT/tmp/.vopui$(( ${LINES:-2} - 1 ))" ] && break
        sleep 0.1
    done
fi
