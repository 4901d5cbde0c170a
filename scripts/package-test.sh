#!/usr/bin/env bash
# The package tests, each on distribution files already built:
#   scripts/package-test.sh deb <dir of .deb files>
#       installs them in a fresh Debian 12 root (tests/package/deb-test.sh)
#   scripts/package-test.sh windows <dir of the zip and installer> <Wine prefix>
#       the zip's callers and the installer under Wine
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/freshroot.sh"
source "$KAVO_ROOT/scripts/wine.sh"
source "$KAVO_ROOT/scripts/packages.sh"
case "${1:-}" in
  deb) deb_package_test "$2" ;;
  windows)
    mkdir -p "$3"
    wine_start "$(cd "$3" && pwd)"
    trap wine_stop EXIT
    windows_package_test "$2"
    ;;
  *) echo "usage: $0 deb <dir> | windows <dir> <wine prefix>" >&2; exit 2 ;;
esac
