#!/usr/bin/env bash
# Builds everything and runs every test suite: natively, natively under
# AddressSanitizer and UBSan, and the Windows cross build under Wine.
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/wine.sh"
source "$KAVO_ROOT/scripts/packages.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEB_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
mingw_packages
build_openssl_mingw
build_sqlite_mingw

build=$KAVO_ROOT/build
failed=()

# The Windows build comes first: the native export test reads its DLL.
quietly "$build/mingw.log" mingw_build "$build/mingw"
quietly "$build/native.log" native_build "$build/native" -DKAVO_WINDOWS_BUILD_DIR="$build/mingw"
run_ctest native "$build/native" || failed+=(native)

sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
quietly "$build/asan.log" native_build "$build/asan" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan "$build/asan" || failed+=(asan)

wine_start "$build/mingw/wine"
# One test at a time: the Windows debug output channel (DBWIN_BUFFER and
# its events) is one per session, so test programs listening to their
# traces at the same time would take each other's messages.
run_ctest wine "$build/mingw" 1 || failed+=(wine)
wine_stop

# The distributions as users install them: the Debian packages (built from
# the tree by dpkg-buildpackage) in a fresh Debian 12 root, and the Windows
# zip and installer (made from the Windows build above) under Wine.
package_test() {  # package_test <name> <command...>
  local log=$build/packages/$1-test.log
  mkdir -p "$build/packages"
  if "${@:2}" >"$log" 2>&1; then
    KAVO_PASSED=$((KAVO_PASSED + 1))
    echo "$1 package test: passed"
  else
    KAVO_FAILED=$((KAVO_FAILED + 1))
    cat "$log"
    echo "$1 package test: failed"
    failed+=("$1-package")
  fi
}
package_test deb "$KAVO_ROOT/scripts/package-test.sh" deb "$build/packages/deb"
package_test windows "$KAVO_ROOT/scripts/package-test.sh" windows "$build/mingw" "$build/packages/windows"

echo "tests: $KAVO_PASSED passed, $KAVO_FAILED failed, $KAVO_SKIPPED skipped"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed runs: ${failed[*]}"
  exit 1
fi
