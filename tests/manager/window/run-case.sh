#!/usr/bin/env bash
# Runs one case of the manager's window tests: a virtual X server, a D-Bus
# session of the case's own (where the accessibility bus starts), a private
# runtime directory (so the slot notices and the prompt program's traces are
# the case's alone), then the case itself (cases.py), which drives the real
# window through the accessibility tree. Skips, saying why, where the
# display or the accessibility stack cannot start.
#   run-case.sh BIN_DIR CASE
set -u
bin=$1 case=$2
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "[  SKIPPED ] $*"; exit 0; }
python=/usr/bin/python3
command -v Xvfb >/dev/null || skip "no Xvfb"
command -v dbus-run-session >/dev/null || skip "no dbus-run-session"
command -v xdotool >/dev/null || skip "no xdotool"
[ -x "$bin/kavokey-manager" ] || skip "kavokey-manager not built (no GTK 4)"
"$python" -c 'import pyatspi' 2>/dev/null || skip "no python3-pyatspi"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no at-spi2-core"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 10 display <&"$fd" || skip "Xvfb did not start"
mkdir -m 700 "$work/run"
export DISPLAY=:$display XDG_RUNTIME_DIR=$work/run
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE
# A sanitizer build's manager: GTK keeps its allocations to the end.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0
export GDK_BACKEND=x11 GTK_A11Y=atspi
dbus-run-session -- "$python" "$here/cases.py" "$bin" "$case" "$work" 2> >(grep -v "fd limit" >&2)
