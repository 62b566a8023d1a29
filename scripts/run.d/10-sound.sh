# The handset's sound and light drivers.  Their stand-ins live inside the program that opens
# them (vopui), so nothing starts here: this puts the device nodes and the /usr/au sounds in
# place and says where each stand-in keeps its logs and takes its switches.
if [ -d "$BUILD/platform/au" ] && [ "$RUN_PHASE" = start ]; then
    mkdir -p "$DEVICE_ROOT/dev" "$DEVICE_ROOT/usr/au"
    cp -r "$BUILD"/platform/au/. "$DEVICE_ROOT/usr/au/"
    touch "$DEVICE_ROOT/dev/vpdspctl" "$DEVICE_ROOT/dev/vpdsp" "$DEVICE_ROOT/dev/gpio"
    echo "  sounds in $DEVICE_ROOT/usr/au; voice DSP nodes $DEVICE_ROOT/dev/vpdspctl and vpdsp"
    echo "    DSP requests $DEVICE_ROOT/var/vpdsp/ctl.log, frames played voice.log and voice.wav"
    echo "    switches: echo 'pin 34 0' > $DEVICE_ROOT/tmp/vpdsp.ctl  (e6, ef, raw, dtmf-ms, fail, clear)"
    echo "    without the DSP (rm $DEVICE_ROOT/dev/vpdspctl; touch $DEVICE_ROOT/dev/audio) the EP7211"
    echo "    codec serves: $DEVICE_ROOT/var/audio/log; GPIO pins and LEDs $DEVICE_ROOT/var/gpio/"
    echo "    (LED states with their times in leds); the text panel's icons $DEVICE_ROOT/var/panel/icons"
fi
