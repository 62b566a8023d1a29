# The service controller stand-in: logs the requests ("start reboot") written into its FIFO.
[ -x "$BUILD/platform/svcctl" ] && [ "$RUN_PHASE" = start ] || return 0
start svcctl "$BUILD/platform/svcctl"
echo "    requests to $DEVICE_ROOT/tmp/svcctl are logged in $DEVICE_ROOT/tmp/svcctl.log"
