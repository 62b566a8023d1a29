#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
# apt-get update runs only when something is missing, so a ready machine starts at once.
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libc-ares-dev libmxml-dev
    clang libclang-rt-14-dev
    sip-tester curl iproute2
    stun-server         # a real STUN server for the STUN client tests
    dante-server        # a real SOCKS5 relay for the relay client tests
    gettext               # msgfmt: webadmin's catalogue tests compile their MO files
    dnsmasq-base    # a real DNS server on loopback for voxua's resolver and SRV tests
    libpng-dev          # the panel stand-in writes each frame as a picture
    xfonts-terminus     # the bitmap faces panod's glyph tables are converted from
    valgrind            # callgrind counts the SIP parser's instructions (bench/sip-parse-cost.sh)
    lighttpd apache2-utils   # the static server and ab of bench/httpd-vs-static.sh
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
