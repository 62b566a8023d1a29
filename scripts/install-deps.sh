#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then the npm packages of the
# browser test; does nothing when all are present.  apt-get update runs only when something
# is missing, so a ready machine starts at once.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libc-ares-dev libmxml-dev
    clang libclang-rt-14-dev
    sip-tester curl iproute2
    kamailio            # a real registrar (auth_db on db_text) for the digest tests
    stun-server         # a real STUN server for the STUN client tests
    dante-server        # a real SOCKS5 relay for the relay client tests
    gettext               # msgfmt: the build compiles the catalogues, tests their MO files
    locales             # localedef: the catalogue tests make their locales in a folder of their own
    libxml2-utils       # xmllint: the page tests check that each page is well-formed
    dnsmasq-base    # a real DNS server on loopback for voxua's resolver and SRV tests
    openssl         # an HMAC-SHA1 of its own, to check webadmin's keyed digest against
    chromium        # the headless browser of webadmin's page test
    nodejs          # runs that test's driver script
    libpng-dev          # the panel stand-in writes each frame as a picture
    xfonts-terminus     # the bitmap faces panod's glyph tables are converted from
    valgrind            # callgrind counts the SIP parser's instructions (bench/sip-parse-cost.sh)
    lighttpd apache2-utils   # the static server and ab of bench/httpd-vs-static.sh
    stress-ng           # the CPU load of scripts/test-under-load.sh
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# Debian's nodejs comes without npm; some builds of nodejs carry their own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    echo "installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's driver (playwright-core, which uses the chromium above and downloads no
# browser of its own), as the lock file pins it.
browser=web-admin/tests/browser
if [ ! -d "$browser/node_modules" ] || [ "$browser/package-lock.json" -nt "$browser/node_modules" ]; then
    echo "installing the npm packages of $browser"
    (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error) && touch "$browser/node_modules"
fi
