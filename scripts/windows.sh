#!/usr/bin/env bash
# Builds the Windows distribution: a release cross build of the DLLs and
# tools (MinGW-w64, i686), a zip with the stripped binaries, the header and
# the import libraries, a zip of their debug information, and an NSIS
# installer. Everything lands in build/packages/windows/.
#   ./run.sh windows
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/packages.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
mingw_packages
build_openssl_mingw mingw
build_sqlite_mingw mingw
build=$KAVO_ROOT/build/packages/windows-build
quietly "$build.log" windows_build mingw "$build" -DKAVO_BUILD_TESTS=OFF
package_windows "$build" "$KAVO_ROOT/build/packages/windows"
show_windows "$KAVO_ROOT/build/packages/windows"
