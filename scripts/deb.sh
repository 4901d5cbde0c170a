#!/usr/bin/env bash
# Builds the Debian packages from the committed tree (and any changes not
# committed yet) in a copy of their own, checks them with lintian and lists
# their files. The packages land in build/packages/deb/.
#   ./run.sh deb
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/packages.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${DEB_PACKAGES[@]}"
build_debs "$KAVO_ROOT/build/packages/deb"
show_debs "$KAVO_ROOT/build/packages/deb"
