# The flash partitions a factory reset erases: files of a fixed size, made once (0xFF, as
# erased flash reads) and kept between runs.
[ "$RUN_PHASE" = start ] || return 0
mkdir -p "$DEVICE_ROOT/dev"
for part in fla5 fla6 fla7; do
    f=$DEVICE_ROOT/dev/$part
    [ -e "$f" ] || head -c 65536 /dev/zero | tr '\0' '\377' >"$f"
done
echo "  flash partitions: $DEVICE_ROOT/dev/fla5 .. fla7 (64 KiB each)"
