# panod, the display and keypad server, on the panel and keypad stand-ins.
if [ -x "$BUILD/display-server/panod" ]; then
    mkdir -p "$DEVICE_ROOT/usr/etc/icon" "$DEVICE_ROOT/dev"
    cp "$BUILD"/display-server/icon/*.bmp "$DEVICE_ROOT/usr/etc/icon/"
    start panod "$BUILD/display-server/panod"
    echo "    clients connect to $DEVICE_ROOT/tmp/panod.0"
    echo "    the panel's latest frame: $DEVICE_ROOT/var/panel/frame.png (trace and state beside it)"
    echo "    press a key: printf '\\x53' > $DEVICE_ROOT/dev/kbd"
fi
