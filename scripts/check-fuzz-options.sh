#!/usr/bin/env bash
# check-fuzz-options.sh [TOP]: every fuzz target names the largest input its protocol allows
# in fuzz/corpus/<name>.options, which CI's fuzz stage reads; finding a missing one here, in
# make test, is cheaper than at the end of a CI run.
set -uo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
rc=0
for src in "$top"/fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" _fuzz.cpp)
    opts="$top/fuzz/corpus/$name.options"
    if ! grep -q '^-max_len=' "$opts" 2>/dev/null; then
        echo "fuzz target $name: $opts has no -max_len line"
        rc=1
    fi
done
[ $rc = 0 ] && echo "every fuzz target has its options"
exit $rc
