# The process supervisor's FIFO: the service controller stand-in again, on "/var/minderd".  It
# logs what webadmin writes before a reboot ("killall watchdog").
[ -x "$BUILD/platform/svcctl" ] && [ "$RUN_PHASE" = start ] || return 0
start minderd "$BUILD/platform/svcctl" --fifo /var/minderd
echo "    requests to $DEVICE_ROOT/var/minderd are logged in $DEVICE_ROOT/var/minderd.log"
