#!/usr/bin/env bash
# Builds everything and runs every test suite.
source "$(dirname "$0")/common.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
native_build "$KAVO_ROOT/build/native"
ctest --test-dir "$KAVO_ROOT/build/native" --output-on-failure -j "$JOBS"
