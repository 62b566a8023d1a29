#!/bin/sh
# The compiled catalogues as the system library reads them (vopui's dcgettext): a locale made
# with localedef in a folder of the test's own (LOCPATH, no root needed), then translated
# texts of both domains, and the size limit webadmin's own reader keeps.
# With the web root as well, every text the pages translate must be in each catalogue of theirs.
#     catalogues_test.sh <compiled locale folder> [<web root> <messages .po>...]
set -u
locale_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for name in zh_CN en_US; do
    if ! localedef -i "$name" -f UTF-8 "$work/$name" >"$work/localedef.log" 2>&1; then
        echo "localedef $name failed:"; cat "$work/localedef.log"; exit 1
    fi
done
# lang domain text want
check() {
    got=$(env -i PATH="$PATH" LOCPATH="$work" LC_ALL="$1" TEXTDOMAINDIR="$locale_dir" \
          gettext -d "$2" -- "$3"; echo x)
    got=${got%x}
    if [ "$got" != "$4" ]; then
        printf '%s %s "%s": got "%s", want "%s"\n' "$1" "$2" "$3" "$got" "$4"
        failed=1
    fi
}
nl='
'
check zh_CN vopui "MUTE ON" "静音"
check zh_CN vopui "INCOMING CALL:${nl}" "来电：${nl}"
check zh_CN vopui "<R<Z1: Earpiece Volume Level" "<R<Z1: 听筒音量"
check zh_CN messages "Phone status" "话机状态"
check en_US vopui "MUTE ON" "MUTE ON"
check en_US messages "Phone status" "Phone status"
check zh_CN vopui "not in the catalogue" "not in the catalogue"
for mo in "$locale_dir"/*/LC_MESSAGES/*.mo; do
    size=$(wc -c <"$mo")
    if [ "$size" -gt 65536 ]; then
        echo "$mo: $size bytes, more than webadmin reads"; failed=1
    fi
done
for lang in en_US zh_CN; do
    [ "$(cat "$locale_dir/$lang/HTTP_CHARSET")" = "utf-8" ] || { echo "$lang: HTTP_CHARSET"; failed=1; }
done
if [ $# -gt 1 ]; then
    www=$1
    shift
    # the texts in double quotes inside $( ): "$(\"Save\")" and "# \"ringer\")"
    grep -rhoE '\$\("[^"]*"\)|# "[^"]*"' "$www" | sed -E 's/^\$\("//; s/"\)$//; s/^# "//; s/"$//' |
        sort -u >"$work/texts"
    for po in "$@"; do
        while IFS= read -r text; do
            grep -qxF "msgid \"$text\"" "$po" || { echo "$po: no entry for \"$text\""; failed=1; }
        done <"$work/texts"
    done
fi
[ $failed -eq 0 ] && echo "catalogues translate as expected"
exit $failed
