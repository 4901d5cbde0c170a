#!/usr/bin/env bash
# Remakes the pictures of the dialogs in docs/, each on a virtual X server,
# where ImageMagick takes the picture. Both come from a soft token store of
# two tokens, so that the token dialog's rows are in the order a real run
# lists them, and no row is selected, as when the dialog opens.
# - Linux: a real run of the tools of a native build (the library starts
#   its prompt program) under a window manager (metacity), the window
#   taken with its frame and title bar.
# - Windows: the DLL's dialogs, from the same templates and code, under
#   Wine with the display set-up of the Windows dialog tests
#   (scripts/wine.sh) on a small screen, taken whole: the picture shows
#   where the dialog opens on it.
#   ./run.sh screenshots [native build dir [MinGW build dir]]
#   (defaults build/native and build/mingw)
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/wine.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${WINE_DISPLAY_PACKAGES[@]}" imagemagick metacity x11-utils
build=${1:-$KAVO_ROOT/build/native}
mingw=${2:-$KAVO_ROOT/build/mingw}
[ -x "$build/bin/kavokey-prompt" ] || quietly "$build.log" preset_build native "$build"
bin=$build/bin
work=$(mktemp -d)
trap '[ -z "${WINEPREFIX:-}" ] || wine_display_stop; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

# The tokens: slot 1 "KAVO TEST", slot 2 "BACKUP", both initialised (with
# one PIN for every question, in whatever order they are asked).
# make_store <kavotoken command...>
make_store() {
  local slot label
  "$@" create >/dev/null
  "$@" add-slot 2 >/dev/null
  for slot in 1 2; do
    label=$([ "$slot" = 1 ] && echo "KAVO TEST" || echo "BACKUP")
    "$@" set "$slot" "serial=KV2026000000000$slot" >/dev/null
    printf '%s\n' 12345678 12345678 12345678 12345678 | "$@" init "$slot" "$label" >/dev/null
  done
}

# ---- Linux -------------------------------------------------------------

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 10 display <&"$fd" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$display
# No session of its own: the window manager and the prompt run without a
# session bus, as on a plain X display.
unset DBUS_SESSION_BUS_ADDRESS
metacity --sm-disable >/dev/null 2>&1 &
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

export KAVO_SOFTTOKEN_DIR=$work/store
mkdir -p "$KAVO_SOFTTOKEN_DIR"
make_store "$bin/kavotoken"

# The window manager's frame around a window: the child of the root window
# that holds it.
frame_of() {
  local window=$1 parent
  while parent=$(xwininfo -id "$window" -tree | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
    [ -n "$parent" ] && ! xwininfo -id "$parent" | grep -q '(the root window)'; do
    window=$parent
  done
  echo "$window"
}

# shot <file> <title> <keys> <kavokey arguments...>: the window of a run of
# kavokey after the keys, then the dialog is cancelled.
shot() {
  local out=$1 title=$2 keys=$3 window pid
  shift 3
  "$bin/kavokey" "$@" >/dev/null 2>&1 &
  pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1)
  [ -n "$window" ] || { echo "the dialog for $out did not show"; exit 1; }
  xdotool windowfocus --sync "$window"
  [ -z "$keys" ] || xdotool $keys
  sleep 0.7
  import -window "$(frame_of "$window")" "$out"
  xdotool key Escape
  wait "$pid" 2>/dev/null || true
  echo "made $out"
}

shot "$KAVO_ROOT/docs/pin-dialog-linux.png" "验证PIN码" "type 12345" \
  file-create --private "--label=KAVO TEST" secret 4
shot "$KAVO_ROOT/docs/token-dialog-linux.png" "选择令牌设备" "" params

# kavokey-manager's main views, made by its window tests' driver on a
# virtual X server of its own (tests/manager/window/cases.py, "screenshots").
need_packages python3-pyatspi at-spi2-core dbus-daemon xdotool
[ -x "$build/bin/kavokey-manager" ] || quietly "$build.log" preset_build native "$build"
KAVOMGR_SHOTS_DIR="$KAVO_ROOT/docs" "$KAVO_ROOT/tests/manager/window/run-case.sh" "$build/bin" screenshots |
  grep '^made ' || { echo "the manager's pictures were not made"; exit 1; }

# ---- Windows -----------------------------------------------------------

# windialog_show prints the dialog's place on the screen once it is in
# front ("x y width height"); under Wine's desktop the dialog is no X
# window of its own. Its rows are given in the order the DLL's slot list
# has them, as kavokey.exe cards lists them.
if [ ! -f "$mingw/bin/windialog_show.exe" ]; then
  mingw_packages
  quietly "$mingw.log" windows_build mingw "$mingw"
fi
show=$mingw/bin/windialog_show.exe
wine_display_start "$mingw/wine" 640x480
KAVO_SOFTTOKEN_DIR=$(winepath -w "$work/winstore")
export KAVO_SOFTTOKEN_DIR
mkdir -p "$work/winstore"
make_store wine "$mingw/bin/kavotoken.exe"
rows=()
while read -r slot label; do
  rows+=("$(hex "$label"):$(hex "KV2026000000000$slot")")
done < <(wine "$mingw/bin/kavokey.exe" cards | tr -d '\r' | sed -n 's/^ *[0-9]*: slot \([0-9]*\), label "\(.*\)"$/\1 \2/p')
[ ${#rows[@]} = 2 ] || { echo "kavokey.exe cards did not list the two tokens"; exit 1; }

# wine_shot <file> <keys> <windialog_show arguments...>: the whole screen.
wine_shot() {
  local out=$1 keys=$2 pid rect="" i
  shift 2
  : >"$work/rect"
  wine "$show" "$@" >"$work/rect" 2>/dev/null &
  pid=$!
  for i in $(seq 300); do
    rect=$(head -n 1 "$work/rect" | tr -d '\r')
    [ -n "$rect" ] && break
    sleep 0.1
  done
  [ -n "$rect" ] || { echo "the dialog for $out did not show"; exit 1; }
  [ -z "$keys" ] || xdotool $keys
  sleep 0.7
  import -window root "$out"
  xdotool key Escape
  wait "$pid" 2>/dev/null || true
  echo "made $out (the dialog at $rect)"
}

wine_shot "$KAVO_ROOT/docs/pin-dialog-windows.png" "type 12345" pin "$(hex '设备卷标 KAVO TEST')"
wine_shot "$KAVO_ROOT/docs/token-dialog-windows.png" "" token "${rows[@]}"

# kavokey-manager's window on a store of two tokens: the screen's picture
# trimmed to the window, the only one on Wine's desktop.
mgrstore=$work/manager-store
mkdir -p "$mgrstore"
(
  export KAVO_SOFTTOKEN_DIR
  KAVO_SOFTTOKEN_DIR=$(winepath -w "$mgrstore")
  kt=$mingw/bin/kavotoken.exe
  wine "$kt" create --empty >/dev/null
  for s in 1 2; do wine "$kt" add-slot $s >/dev/null; done
  wine "$kt" set 1 serial=KV20260000000001 >/dev/null
  wine "$kt" set 2 serial=KV20260000000002 >/dev/null
  printf '13579135\n13579135\n246810\n246810\n' | wine "$kt" init 1 "KAVO TEST" >/dev/null
  printf '13579135\n13579135\n246810\n246810\n' | wine "$kt" init 2 BACKUP >/dev/null
  wine "$mingw/bin/kavokey-manager.exe" &
  pid=$!
  sleep 4
  import -window root png:- | convert - -trim +repage "$KAVO_ROOT/docs/manager-windows.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
)
echo "made $KAVO_ROOT/docs/manager-windows.png"
