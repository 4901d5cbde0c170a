#!/usr/bin/env bash
# The package tests (./run.sh test runs both after the suites):
#   scripts/package-test.sh deb <out dir>
#       builds the Debian packages into <out dir> and installs them in a
#       fresh Debian 12 root (tests/package/deb-test.sh)
#   scripts/package-test.sh windows <MinGW build dir> <out dir>
#       makes the zip and the installer from that build into <out dir> and
#       tests them under Wine, in the build's Wine prefix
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
    package_windows "$2" "$3"
    echo "zip and installer made in $((SECONDS - start))s"
    wine_start "$(cd "$2" && pwd)/wine"
    trap wine_stop EXIT
    windows_package_test "$3"
    ;;
  *) echo "usage: $0 deb <out dir> | windows <MinGW build dir> <out dir>" >&2; exit 2 ;;
esac
