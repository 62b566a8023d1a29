#!/usr/bin/env bash
# check-levels.sh [TOP]: every quoted include of a program's sources and tests runs from a
# folder to itself or to a folder below it, as the table below orders them.
#
# A folder may include its own headers and those of the folders named on its row, and what
# those may include in turn.  A lower level that must call up gets a setter or a callback at
# start-up instead of an include.  Besides, no include reaches into another library's
# private/ folder, and every include of a source names its folder (bare names are for a tests
# folder's own fixtures).  sip-daemon/tests/common holds what the test programs share; it sits
# below every level, so any tests folder may include it.
#
# Folders of voxua must all have a row (its layout is fixed); a folder of another program
# without a row is not checked until it gets one (platform/tests, which tests every layer, has
# none).  Exit 0 when all is in order, else 1 with one
# line per offending include.
set -uo pipefail

top=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# program dir   sources   tests           folder       may include (and what those may)
read -r -d '' TABLE <<'EOF'
sip-daemon      src       tests           sipparser    base
sip-daemon      src       tests           sipstack     sipparser base
sip-daemon      src       tests           runtime      base syscfg
sip-daemon      src       tests           cipher       runtime
sip-daemon      src       tests           net          cipher runtime
sip-daemon      src       tests           agent        net cipher sipstack
sip-daemon      src       tests           signalling   agent
sip-daemon      src       tests           phone        signalling
sip-daemon      src       tests           incoming     phone
sip-daemon      src       tests           app          incoming
sip-daemon      src       tests           common       sipparser
handset-ui      src       tests           uiengine     evloop base
handset-ui      src       tests           httpc        base
handset-ui      src       tests           browser      uiengine httpc syscfg evloop base
web-admin       src       tests           util         base
web-admin       src       tests           httpd        util
web-admin       src       tests           mdb          base syscfg
web-admin       src       tests           csp          httpd mdb syscfg dsp flash
web-admin       src       tests           app          csp httpd syscfg
platform        .         -               base
platform        .         -               syscfg       base
platform        .         -               evloop       base
platform        .         -               testing      base panel
platform        .         -               fault
platform        .         -               dsp          base
platform        .         -               panel        base
platform        .         -               keypad       base
platform        .         -               syscfg-tool  syscfg
platform        .         -               uipeer       testing base
platform        .         -               flash        base
platform        .         -               netif        base
platform        .         -               mdbd         base
platform        .         -               update       base syscfg
platform        .         -               standin      evloop base
platform        .         -               voicedsp     standin evloop base
platform        .         -               codec        standin evloop base
platform        .         -               gpio         standin base
handset-ui      src       tests           audio        voicedsp codec gpio syscfg evloop base
handset-ui      src       tests           lights       audio uiengine panel
handset-ui      src       tests           vop          lights audio uiengine panel syscfg evloop base
handset-ui      src       tests           phone        vop browser lights audio uiengine httpc syscfg flash netif evloop base
EOF
STRICT_PROGRAMS="sip-daemon"          # every folder of these must have a row
TEST_ONLY_FOLDERS="testing fault common"   # what any tests folder may include besides its level

declare -A below       # "program folder" -> direct lower folders
declare -A known       # "program folder" -> 1
declare -A src_of tests_of
while read -r prog src tests folder rest; do
    [ -z "$prog" ] && continue
    below["$prog $folder"]="$rest"
    known["$prog $folder"]=1
    src_of[$prog]=$src
    tests_of[$prog]=$tests
done <<<"$TABLE"

# Folders a folder may include: itself and everything reachable below it.
allowed() {
    local prog=$1 start=$2 todo=("$2") seen=" " f n
    while [ ${#todo[@]} -gt 0 ]; do
        f=${todo[0]}
        todo=("${todo[@]:1}")
        case "$seen" in *" $f "*) continue ;; esac
        seen+="$f "
        for n in ${below["$prog $f"]-}; do
            todo+=("$n")
        done
    done
    echo "$seen"
}

fail=0
complain() {
    echo "$1"
    fail=1
}

# check_file <program> <folder> <file> <in tests: 0/1>
check_file() {
    local prog=$1 folder=$2 file=$3 in_tests=$4 ok line inc first
    ok=$(allowed "$prog" "$folder")
    [ "$in_tests" = 1 ] && ok+="$TEST_ONLY_FOLDERS "
    while IFS=: read -r line inc; do
        inc=${inc#*\"}
        inc=${inc%%\"*}
        case "$inc" in
        */private/*)
            complain "${file#$top/}:$line: \"$inc\" reaches into a library's private folder"
            continue ;;
        */*) ;;
        *)
            [ "$in_tests" = 1 ] ||
                complain "${file#$top/}:$line: \"$inc\" does not name its folder"
            continue ;;
        esac
        first=${inc%%/*}
        case "$ok" in
        *" $first "*) ;;
        *) complain "${file#$top/}:$line: $folder includes \"$inc\"; it may include only:$ok" ;;
        esac
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
}

check_tree() {
    local prog=$1 root=$2 in_tests=$3 dir folder file
    [ -d "$root" ] || return 0
    for dir in "$root"/*/; do
        [ -d "$dir" ] || continue
        folder=$(basename "$dir")
        [ "$in_tests" = 1 ] && [ "$folder" = testdata ] && continue
        if [ -z "${known["$prog $folder"]-}" ]; then
            case " $STRICT_PROGRAMS " in
            *" $prog "*) complain "$prog/${dir#$top/$prog/}: folder has no row in the level table" ;;
            esac
            continue
        fi
        while IFS= read -r -d '' file; do
            check_file "$prog" "$folder" "$file" "$in_tests"
        done < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cpp.in' \) -print0)
    done
}

for prog in "${!src_of[@]}"; do
    check_tree "$prog" "$top/$prog/${src_of[$prog]}" 0
    [ "${tests_of[$prog]}" = - ] || check_tree "$prog" "$top/$prog/${tests_of[$prog]}" 1
done

[ $fail = 0 ] && echo "includes run downwards only"
exit $fail
