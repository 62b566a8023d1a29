# vopui, the handset UI, on panod (the 50-panod piece): its daemons' socket /tmp/.vopui, the
# FIFO /etc/ipin (made here) and UDP 127.0.0.1:$VOPUI_PORT (5005); its pages from webadmin.
# voxua's line is its own (the 55-voxua piece), unless UI=linepeer gives voxua's lines to
# linepeer and the handsets of uipeer: vopui then shows its screens beside them.
[ -x "$BUILD/handset-ui/vopui" ] && [ -x "$BUILD/display-server/panod" ] || return 0
VOPUI_PORT=${VOPUI_PORT:-5005}
uses_port udp "$VOPUI_PORT" VOPUI_PORT "vopui's daemon port"
[ "$RUN_PHASE" = start ] || return 0
[ -p "$DEVICE_ROOT/etc/ipin" ] || { rm -f "$DEVICE_ROOT/etc/ipin"; mkfifo "$DEVICE_ROOT/etc/ipin"; }
mkdir -p "$DEVICE_ROOT/var/lib/vop"     # the phone book file, made at the first start
vopui_ports="5005=$VOPUI_PORT${webadmin_port:+,80=$webadmin_port}"
start vopui env DEVICE_PORTS="$vopui_ports" "$BUILD/handset-ui/vopui"
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/.vopui"
echo "    on the panel (its frame: $DEVICE_ROOT/var/panel/frame.png); its words come on"
echo "    $DEVICE_ROOT/tmp/.vopui, UDP 127.0.0.1:$VOPUI_PORT and the FIFO $DEVICE_ROOT/etc/ipin, e.g."
echo "      echo SVRD > $DEVICE_ROOT/etc/ipin   (the registered screen; RSIP the waiting one)"
[ "$UI" = vopui ] || echo "    UI=linepeer: voxua's lines are linepeer's; vopui only shows its screens"
