#!/usr/bin/env bash
# Builds everything and runs every test suite: natively, natively under
# AddressSanitizer and UBSan, the load test under ThreadSanitizer, and the
# 32-bit and 64-bit Windows cross builds under Wine, their dialogs on a
# virtual X server.
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/wine.sh"
source "$KAVO_ROOT/scripts/packages.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEB_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" \
  "${WINE_DISPLAY_PACKAGES[@]}"
mingw_packages
for preset in mingw mingw64; do
  build_openssl_mingw $preset
  build_sqlite_mingw $preset
done

build=$KAVO_ROOT/build
failed=()

# The Windows builds come first: the native export test reads their DLLs.
quietly "$build/mingw.log" windows_build mingw "$build/mingw"
quietly "$build/mingw64.log" windows_build mingw64 "$build/mingw64"
quietly "$build/native.log" preset_build native "$build/native" -DKAVO_WINDOWS_BUILD_DIR="$build/mingw" \
  -DKAVO_WINDOWS64_BUILD_DIR="$build/mingw64"
run_ctest native "$build/native" || failed+=(native)

quietly "$build/asan.log" preset_build asan "$build/asan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan "$build/asan" || failed+=(asan)

# The load test's short run under ThreadSanitizer: only what it needs is
# built (the tsan build preset's targets), in a build of its own. A race
# reported in any of its processes makes that process exit with 66, and so
# the test fail.
quietly "$build/tsan.log" preset_build tsan "$build/tsan"
# ThreadSanitizer cannot place its shadow memory on kernels that randomise
# more than 30 bits of the address space: its programs then run without
# address randomisation (inherited by every process they start), where the
# system allows that.
tsan_wrap=
"$build/tsan/bin/load_test" --help >/dev/null 2>&1 || tsan_wrap="setarch $(uname -m) -R"
if $tsan_wrap "$build/tsan/bin/load_test" --help >/dev/null 2>&1; then
  TSAN_OPTIONS=halt_on_error=0:exitcode=66 KAVO_CTEST_WRAP=$tsan_wrap \
    run_ctest tsan "$build/tsan" 1 -L load_test || failed+=(tsan)
else
  echo "tsan: 0 passed, 0 failed, 1 skipped (ThreadSanitizer programs cannot start on this" \
    "kernel: sysctl vm.mmap_rnd_bits=28 lets them)"
  KAVO_SKIPPED=$((KAVO_SKIPPED + 1))
fi

wine_start "$build/mingw/wine"
# One test at a time: the Windows debug output channel (DBWIN_BUFFER and
# its events) is one per session, so test programs listening to their
# traces at the same time would take each other's messages.
run_ctest wine "$build/mingw" 1 -LE '^display$' || failed+=(wine)
wine_stop

# The Windows dialogs as real windows: the same prefix again, now on a
# virtual X server of its own with a CJK font for the dialogs' texts. One
# at a time too: the cases share the screen, the keyboard and the pointer.
trap wine_display_stop EXIT
wine_display_start "$build/mingw/wine"
run_ctest wine-display "$build/mingw" 1 -L '^display$' || failed+=(wine-display)
wine_display_stop
trap - EXIT

# The 64-bit Windows build under 64-bit Wine: the suites of the two stages
# above, without and then with a display, in a 64-bit prefix of its own.
wine64_stage() {
  local KAVO_WINE_ARCH=win64
  wine_start "$build/mingw64/wine"
  run_ctest wine64 "$build/mingw64" 1 -LE '^display$' || failed+=(wine64)
  wine_stop
  trap wine_display_stop EXIT
  wine_display_start "$build/mingw64/wine"
  run_ctest wine64-display "$build/mingw64" 1 -L '^display$' || failed+=(wine64-display)
  wine_display_stop
  trap - EXIT
}
wine64_stage

# The fuzz targets (tests/fuzz), each for a few seconds on its seeds and a
# few thousand new inputs, so that a crash in any of them fails the run.
# ./run.sh fuzz runs them longer and reports their coverage.
source "$KAVO_ROOT/scripts/fuzzing.sh"
need_packages "${FUZZ_PACKAGES[@]}"
quietly "$build/fuzz.log" fuzz_build "$build/fuzz"
fuzz_passed=0 fuzz_failed=0
for t in "${FUZZ_TARGETS[@]}"; do
  if fuzz_run "$build/fuzz" "$t" "${KAVO_FUZZ_SECONDS:-6}" "$build/fuzz-test"; then
    fuzz_passed=$((fuzz_passed + 1))
  else
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
KAVO_PASSED=$((KAVO_PASSED + fuzz_passed))
KAVO_FAILED=$((KAVO_FAILED + fuzz_failed))
echo "fuzz: $fuzz_passed passed, $fuzz_failed failed, 0 skipped"
[ $fuzz_failed -eq 0 ] || failed+=(fuzz)

# The distributions as users install them: the Debian packages (built from
# the tree by dpkg-buildpackage) in a fresh Debian 12 root, and the Windows
# zips and installer (made from the Windows builds above) under Wine.
package_test() {  # package_test <name> <command...>
  local log=$build/packages/$1-test.log start=$SECONDS
  mkdir -p "$build/packages"
  if "${@:2}" >"$log" 2>&1; then
    KAVO_PASSED=$((KAVO_PASSED + 1))
    echo "$1 package test: passed ($((SECONDS - start))s)"
  else
    KAVO_FAILED=$((KAVO_FAILED + 1))
    cat "$log"
    echo "$1 package test: failed ($((SECONDS - start))s)"
    failed+=("$1-package")
  fi
}
package_test deb "$KAVO_ROOT/scripts/package-test.sh" deb "$build/packages/deb"
package_test windows "$KAVO_ROOT/scripts/package-test.sh" windows "$build/mingw" "$build/mingw64" \
  "$build/packages/windows"

echo "tests: $KAVO_PASSED passed, $KAVO_FAILED failed, $KAVO_SKIPPED skipped"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed runs: ${failed[*]}"
  exit 1
fi
