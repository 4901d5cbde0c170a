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
# A display number of its own, picked at random far above the ones
# -displayfd hands out from 0: X servers of other test runs on the machine,
# which may not see this one's lock files, then do not share its number.
display=
for _ in 1 2 3 4 5 6 7 8; do
  n=$((2000 + RANDOM % 20000))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -S "/tmp/.X11-unix/X$n" ] && DISPLAY=:$n xdotool getmouselocation >/dev/null 2>&1; then
    display=$n
    break
  fi
  kill "$xvfb" 2>/dev/null
done
[ -n "$display" ] || skip "Xvfb did not start"
mkdir -m 700 "$work/run"
export DISPLAY=:$display XDG_RUNTIME_DIR=$work/run
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE
# A sanitizer build's manager: GTK keeps its allocations to the end.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0
# Drawn by cairo: the GL renderer on llvmpipe takes tens of milliseconds a
# frame on a virtual display, which the stall measurement would count.
export GDK_BACKEND=x11 GTK_A11Y=atspi GSK_RENDERER=cairo
# A case whose window the accessibility bus lost while it still ran (exit
# 3) runs once more, on a session bus and a store of its own.
attempt() {
  mkdir -p "$work/$1"
  dbus-run-session -- "$python" "$here/cases.py" "$bin" "$case" "$work/$1" 2> >(grep -v "fd limit" >&2)
}
attempt 1
rc=$?
if [ $rc = 3 ]; then
  attempt 2
  rc=$?
fi
exit $rc
