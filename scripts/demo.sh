#!/usr/bin/env bash
# Builds the library and shows it at work on a soft token store of its own.
source "$(dirname "$0")/common.sh"
need_packages "${NATIVE_PACKAGES[@]}"
native_build "$KAVO_ROOT/build/native"
exec "$KAVO_ROOT/scripts/demo-run.sh" "$KAVO_ROOT/build/native/bin"
