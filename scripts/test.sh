#!/usr/bin/env bash
# Builds everything and runs every test suite: natively, natively under
# AddressSanitizer and UBSan, and the Windows cross build under Wine.
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/wine.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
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

echo "tests: $KAVO_PASSED passed, $KAVO_FAILED failed, $KAVO_SKIPPED skipped"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed runs: ${failed[*]}"
  exit 1
fi
