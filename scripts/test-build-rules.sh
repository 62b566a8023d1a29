#!/usr/bin/env bash
# test-build-rules.sh [TOP]: the build's own rules refuse the mistakes they are there for.
# A throw-away project in a temporary folder uses cmake/phone.cmake as the tree does:
#   - a DEPS name that is no target stops the configuration;
#   - a library folder without sources still defines a target others can depend on;
#   - a private header builds for its own library and is "no such file" for a dependant;
#   - phone_refuse_link stops the configuration when a target links the refused library;
# and scripts/check-levels.sh refuses an include that runs upwards.
# Exit 0 when every rule holds; otherwise the first broken one is named and the exit is 1.
set -uo pipefail

top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

broken() {
    echo "rule broken: $1"
    [ -f "$work/log" ] && tail -20 "$work/log"
    exit 1
}

# project <extra CMake lines>: writes the throw-away project around a fixed set of folders.
project() {
    rm -rf "$work/p" "$work/b"
    mkdir -p "$work/p/src/lower/private/lower" "$work/p/src/empty" "$work/p/src/upper"
    cat >"$work/p/src/lower/lower.h" <<'EOF'
#pragma once
int lower_value(void);
EOF
    cat >"$work/p/src/lower/private/lower/lower_private.h" <<'EOF'
#pragma once
constexpr int LOWER_SECRET = 7;
EOF
    cat >"$work/p/src/lower/lower.cpp" <<'EOF'
#include "lower/lower.h"
#include "lower/lower_private.h"
int lower_value(void) { return LOWER_SECRET; }
EOF
    cat >"$work/p/src/upper/upper.cpp" <<'EOF'
#include "lower/lower.h"
int upper_value(void) { return lower_value() + 1; }
EOF
    cat >"$work/p/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(rules CXX)
include($top/cmake/phone.cmake)
set(SRC \${CMAKE_CURRENT_SOURCE_DIR}/src)
phone_library(lower DIR \${SRC}/lower ROOT \${SRC})
phone_library(empty DIR \${SRC}/empty ROOT \${SRC} DEPS lower)
phone_library(upper DIR \${SRC}/upper ROOT \${SRC} DEPS empty)
$1
EOF
}

configure() {
    cmake -S "$work/p" -B "$work/b" >"$work/log" 2>&1
}

project ""
configure || broken "a project with an empty library folder configures"
cmake --build "$work/b" --target upper >"$work/log" 2>&1 ||
    broken "a library reaches the one below through an empty folder's target, and its own private header"

project "phone_library(typo DIR \${SRC}/upper ROOT \${SRC} DEPS lowr)"
configure && broken "an unknown DEPS name stops the configuration"
grep -q "unknown dependency 'lowr'" "$work/log" || broken "the refusal names the unknown dependency"

project ""
echo '#include "lower/lower_private.h"' >>"$work/p/src/upper/upper.cpp"
configure || broken "the project configures"
cmake --build "$work/b" --target upper >"$work/log" 2>&1 &&
    broken "a dependant cannot include another library's private header"
grep -q "lower/lower_private.h: No such file" "$work/log" || broken "the dependant fails for want of the header"

project "phone_refuse_link(lower \"not here\")"
configure && broken "phone_refuse_link refuses a target that links the library through another"
grep -q "links lower: not here" "$work/log" || broken "the refusal says which target and why"

# The level check, on a tree of one voxua folder.
rm -f "$work/log"
mkdir -p "$work/t/sip-daemon/src/runtime"
echo '#include "base/ptime.h"' >"$work/t/sip-daemon/src/runtime/ok.cpp"
"$top/scripts/check-levels.sh" "$work/t" >"$work/log" || broken "an include of a lower level passes"
echo '#include "sipstack/ksip.h"' >"$work/t/sip-daemon/src/runtime/up.cpp"
"$top/scripts/check-levels.sh" "$work/t" >"$work/log" && broken "an include of a higher level fails"
grep -q 'up.cpp:1: runtime includes "sipstack/ksip.h"' "$work/log" || broken "the failure names the include"

echo "build rules hold"
