# The record database daemon stand-in: tables in memory on /tmp/mdb.str, every request logged
# in hex.  The pages' call list reads the table "calls".
[ -x "$BUILD/platform/mdbd" ] && [ "$RUN_PHASE" = start ] || return 0
start mdbd "$BUILD/platform/mdbd"
echo "    records on $DEVICE_ROOT/tmp/mdb.str, requests in $DEVICE_ROOT/tmp/mdb.str.log"
