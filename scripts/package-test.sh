#!/usr/bin/env bash
# The package tests (./run.sh test runs both after the suites):
#   scripts/package-test.sh deb <out dir>
#       builds the Debian packages into <out dir> and installs them in a
#       fresh Debian 12 root (tests/package/deb-test.sh)
#   scripts/package-test.sh windows <32-bit MinGW build dir> <64-bit MinGW build dir> <out dir>
#       makes the zips and the installer from those builds into <out dir>,
#       signed with a throwaway certificate, checks the signatures and
#       tests the packages under Wine, in the 64-bit build's Wine prefix
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/freshroot.sh"
source "$KAVO_ROOT/scripts/wine.sh"
source "$KAVO_ROOT/scripts/packages.sh"
case "${1:-}" in
  deb)
    start=$SECONDS
    build_debs "$2"
    echo "packages built in $((SECONDS - start))s"
    start=$SECONDS
    deb_package_test "$2"
    echo "package test in the fresh root: $((SECONDS - start))s"
    ;;
  windows)
    start=$SECONDS
    windows_test_certificate "$4.cert"
    package_windows "$2" "$3" "$4"
    windows_verify_signatures "$4" "$4.cert/cert.pem"
    echo "zips and installer made and signed in $((SECONDS - start))s"
    KAVO_WINE_ARCH=win64
    wine_start "$(cd "$3" && pwd)/wine"
    trap wine_stop EXIT
    windows_package_test "$4"
    ;;
  *) echo "usage: $0 deb <out dir> | windows <MinGW build dir> <MinGW64 build dir> <out dir>" >&2; exit 2 ;;
esac
