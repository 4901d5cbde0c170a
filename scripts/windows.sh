#!/usr/bin/env bash
# Builds the Windows distribution: release cross builds of the DLLs and
# tools for 32-bit and 64-bit Windows (MinGW-w64, i686 and x86_64), a zip
# of each with the stripped binaries, the header and the import libraries,
# a zip of each one's debug information, and one NSIS installer holding
# both. Every binary and the installer are signed when KAVO_SIGN_CERT and
# KAVO_SIGN_KEY name a certificate and its key (scripts/packages.sh,
# windows_sign). Everything lands in build/packages/windows/.
#   ./run.sh windows
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/packages.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
mingw_packages
build=$KAVO_ROOT/build/packages/windows-build
for preset in mingw mingw64; do
  quietly "$build-$preset.log" windows_build $preset "$build-$preset" -DKAVO_BUILD_TESTS=OFF
done
package_windows "$build-mingw" "$build-mingw64" "$KAVO_ROOT/build/packages/windows"
show_windows "$KAVO_ROOT/build/packages/windows"
