# The service controller stand-in: logs the requests ("start reboot") written into its FIFO.
# The run watches that log and does the reboot itself (run-phone.sh); each run starts a new log.
[ -x "$BUILD/platform/svcctl" ] && [ "$RUN_PHASE" = start ] || return 0
rm -f "$DEVICE_ROOT/tmp/svcctl.log"
start svcctl "$BUILD/platform/svcctl"
echo "    requests to $DEVICE_ROOT/tmp/svcctl are logged in $DEVICE_ROOT/tmp/svcctl.log"
