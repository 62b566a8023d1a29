# The service controller stand-in: logs the requests ("start reboot") written into its FIFO.
if [ -x "$BUILD/platform/svcctl" ]; then
    start svcctl "$BUILD/platform/svcctl"
    echo "    requests to $DEVICE_ROOT/tmp/svcctl are logged in $DEVICE_ROOT/tmp/svcctl.log"
fi
