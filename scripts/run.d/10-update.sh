# The firmware update program stand-in, where webadmin runs it ("/usr/bin/update"): it logs its
# arguments and walks UPGRD_STAGE through CHECKING, WRITING and DONE, a second per stage
# (UPDATE_STEP_MS), or stops at ERRORSTOP when its image is no file under the device root.
if [ -x "$BUILD/platform/fwupdate" ] && [ "$RUN_PHASE" = start ]; then
    mkdir -p "$DEVICE_ROOT/usr/bin"
    ln -sf "$BUILD/platform/fwupdate" "$DEVICE_ROOT/usr/bin/update"
    echo "  update program: $DEVICE_ROOT/usr/bin/update, arguments logged in $DEVICE_ROOT/var/log/update.log"
fi
