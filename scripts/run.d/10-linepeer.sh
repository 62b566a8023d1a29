# The far ends of voxua's lines: a UI datagram socket and a media-gateway socket per line
# (platform/linepeer), until the handset UI and the stand-in gateway run here.  It logs what
# the lines send them.  LINES sets how many lines voxua gets (default 2).
if [ -x "$BUILD/platform/linepeer" ]; then
    start linepeer "$BUILD/platform/linepeer" -n "${LINES:-2}"
    echo "    UI sockets $DEVICE_ROOT/tmp/.vopui<n>, gateway sockets $DEVICE_ROOT/tmp/mg<n>"
    for _ in $(seq 50); do                      # voxua makes lines only for sockets that exist
        [ -S "$DEVICE_ROOT/tmp/mg$(( ${LINES:-2} - 1 ))" ] && break
        sleep 0.1
    done
fi
