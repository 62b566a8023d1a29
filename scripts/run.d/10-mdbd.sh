# The record database daemon stand-in: tables in memory on /tmp/mdb.str, every request logged
# in hex.  The pages' call list reads the table "calls".
if [ -x "$BUILD/platform/mdbd" ]; then
    start mdbd "$BUILD/platform/mdbd"
    echo "    records on $DEVICE_ROOT/tmp/mdb.str, requests in $DEVICE_ROOT/tmp/mdb.str.log"
fi
