# panod, the display and keypad server, on the panel and keypad stand-ins.
[ -x "$BUILD/display-server/panod" ] && [ "$RUN_PHASE" = start ] || return 0
mkdir -p "$DEVICE_ROOT/usr/etc/icon" "$DEVICE_ROOT/dev"
cp "$BUILD"/display-server/icon/*.bmp "$DEVICE_ROOT/usr/etc/icon/"
start panod "$BUILD/display-server/panod"
await "${prog_pids[-1]}" "listening" test -S "$DEVICE_ROOT/tmp/panod.0"
echo "    clients connect to $DEVICE_ROOT/tmp/panod.0"
echo "    the panel's latest frame: $DEVICE_ROOT/var/panel/frame.png (its trace and state beside it;"
echo "    PANEL_KEEP_FRAMES=1 keeps every frame as frame-<n>.png)"
echo "    press keys:        DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/keyinject 1 2 3 ok"
echo "    with the fcn key:  ... keyinject press fcn '#' release fcn"
echo "    factory reset:     ... keyinject hold reset 11s  (panod reads the keypad only while a"
echo "                       client of panod is connected: vopui, started below)"
echo "    key names:         $BUILD/platform/keyinject --help"
