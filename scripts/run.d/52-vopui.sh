# vopui, the handset UI, on panod (the 50-panod piece): its daemons' socket /tmp/.vopui, the
# FIFO /etc/ipin (made here) and UDP 127.0.0.1:$VOPUI_PORT (5005); its pages from webadmin.
# UI=vopui gives voxua's line to it (the 55-voxua piece, and no linepeer); otherwise voxua's
# lines stay with linepeer and the handsets of uipeer, and vopui shows its screens beside them.
[ -x "$BUILD/handset-ui/vopui" ] && [ -x "$BUILD/display-server/panod" ] || return 0
VOPUI_PORT=${VOPUI_PORT:-5005}
uses_port udp "$VOPUI_PORT" VOPUI_PORT "vopui's daemon port"
[ "$RUN_PHASE" = start ] || return 0
[ -p "$DEVICE_ROOT/etc/ipin" ] || { rm -f "$DEVICE_ROOT/etc/ipin"; mkfifo "$DEVICE_ROOT/etc/ipin"; }
vopui_ports="5005=$VOPUI_PORT${webadmin_port:+,80=$webadmin_port}"
start vopui env DEVICE_PORTS="$vopui_ports" "$BUILD/handset-ui/vopui"
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/.vopui"
echo "    on the panel (its frame: $DEVICE_ROOT/var/panel/frame.png); its words come on"
echo "    $DEVICE_ROOT/tmp/.vopui, UDP 127.0.0.1:$VOPUI_PORT and the FIFO $DEVICE_ROOT/etc/ipin, e.g."
echo "      echo SVRD > $DEVICE_ROOT/etc/ipin   (the registered screen; RSIP the waiting one)"
if [ "${UI:-}" != vopui ]; then
    echo "    voxua's lines stay with linepeer and uipeer; UI=vopui (make run UI=vopui) gives"
    echo "    voxua's line to vopui instead (it registers and answers calls; dialling out is not built yet)"
fi
