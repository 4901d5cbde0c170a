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
    build_debs "$2"
    deb_package_test "$2"
    ;;
  windows)
    package_windows "$2" "$3"
    wine_start "$(cd "$2" && pwd)/wine"
    trap wine_stop EXIT
    windows_package_test "$3"
    ;;
  *) echo "usage: $0 deb <out dir> | windows <MinGW build dir> <out dir>" >&2; exit 2 ;;
esac
