# The network interfaces the handset sees (its *01 and *02 read-outs, the admin menu's network
# screens): one file per interface under $DEVICE_ROOT/var/netif/ ("flags", "addr" and "mask"
# lines), made once with the loopback address the phone's programs meet on, and kept between
# runs so it can be edited.
[ "$RUN_PHASE" = start ] || return 0
mkdir -p "$DEVICE_ROOT/var/netif"
f=$DEVICE_ROOT/var/netif/eth0
[ -e "$f" ] || printf 'flags 0x43\naddr 127.0.0.1\nmask 255.0.0.0\n' >"$f"
echo "  network interfaces: $DEVICE_ROOT/var/netif/ (eth0 $(sed -n 's/^addr //p' "$f"))"
