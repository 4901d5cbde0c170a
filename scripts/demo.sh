#!/usr/bin/env bash
# Builds the library and shows it at work on a soft token store of its own.
# The demo needs no test packages: it builds without the test suites, in a
# directory of its own.
source "$(dirname "$0")/common.sh"
need_packages "${NATIVE_PACKAGES[@]}"
quietly "$KAVO_ROOT/build/demo.log" preset_build native "$KAVO_ROOT/build/demo" -DKAVO_BUILD_TESTS=OFF
exec "$KAVO_ROOT/scripts/demo-run.sh" "$KAVO_ROOT/build/demo/bin"
