# panod, the display and keypad server, on the panel and keypad stand-ins.
if [ -x "$BUILD/display-server/panod" ]; then
    mkdir -p "$DEVICE_ROOT/usr/etc/icon" "$DEVICE_ROOT/dev"
    cp "$BUILD"/display-server/icon/*.bmp "$DEVICE_ROOT/usr/etc/icon/"
    start panod "$BUILD/display-server/panod"
    echo "    clients connect to $DEVICE_ROOT/tmp/panod.0"
    echo "    the panel's latest frame: $DEVICE_ROOT/var/panel/frame.png (trace and state beside it)"
    echo "    press keys:        DEVICE_ROOT=$DEVICE_ROOT $BUILD/platform/keyinject 1 2 3 ok"
    echo "    with the fcn key:  ... keyinject press fcn '#' release fcn"
    echo "    factory reset:     ... keyinject hold reset 11s"
    echo "    key names:         $BUILD/platform/keyinject --help"
fi
