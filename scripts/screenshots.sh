#!/usr/bin/env bash
# Remakes the pictures of the dialogs in docs/, each on a virtual X server,
# where ImageMagick takes the window: on Linux the prompt program of a
# native build shows each dialog as the library would ask it to; on Windows
# the DLL's dialogs, from the same templates and code, under Wine with the
# display set-up of the Windows dialog tests (scripts/wine.sh).
#   ./run.sh screenshots [native build dir [MinGW build dir]]
#   (defaults build/native and build/mingw)
source "$(dirname "$0")/common.sh"
source "$KAVO_ROOT/scripts/mingw.sh"
source "$KAVO_ROOT/scripts/wine.sh"
need_packages "${NATIVE_PACKAGES[@]}" "${WINE_DISPLAY_PACKAGES[@]}" imagemagick
build=${1:-$KAVO_ROOT/build/native}
mingw=${2:-$KAVO_ROOT/build/mingw}
[ -x "$build/bin/kavokey-prompt" ] || quietly "$build.log" native_build "$build"
prompt=$build/bin/kavokey-prompt
work=$(mktemp -d)
trap '[ -z "${WINEPREFIX:-}" ] || wine_display_stop; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
read -r -t 10 display <&"$fd" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$display

# shot <file> <request lines> <keys>: the window of one run of the program,
# after the keys, then the run is cancelled.
shot() {
  local out=$1 requests=$2 keys=$3 window pid
  mkfifo "$work/in"
  "$prompt" <"$work/in" >/dev/null &
  pid=$!
  exec {in}>"$work/in"
  printf '%b' "$requests" >&"$in"
  window=$(timeout 10 xdotool search --sync --onlyvisible --class kavokey-prompt | head -n 1)
  xdotool windowfocus --sync "$window"
  [ -z "$keys" ] || xdotool $keys
  sleep 0.5
  import -window "$window" "$out"
  xdotool key --window "$window" Escape
  exec {in}>&-
  wait "$pid" 2>/dev/null || true
  rm -f "$work/in"
  echo "made $out"
}

shot "$KAVO_ROOT/docs/pin-dialog-linux.png" "PIN $(hex '设备卷标 KAVO TEST')\n" "type 12345"
shot "$KAVO_ROOT/docs/token-dialog-linux.png" \
  "TOKEN\nROWS $(hex 'KAVO TEST'):$(hex 'KV20260000000001') $(hex 'BACKUP'):$(hex 'KV20260000000002')\n" \
  "key Tab Tab End Home"

# kavokey-manager's main views, made by its window tests' driver on a
# virtual X server of its own (tests/manager/window/cases.py, "screenshots").
need_packages python3-pyatspi at-spi2-core dbus-daemon xdotool
[ -x "$build/bin/kavokey-manager" ] || quietly "$build.log" native_build "$build"
KAVOMGR_SHOTS_DIR="$KAVO_ROOT/docs" "$KAVO_ROOT/tests/manager/window/run-case.sh" "$build/bin" screenshots |
  grep '^made ' || { echo "the manager's pictures were not made"; exit 1; }

# The Windows pictures. windialog_show prints the dialog's place on the
# screen once it is in front ("x y width height"): under Wine's desktop the
# dialog is no X window of its own, so the picture is cut from the screen.
if [ ! -f "$mingw/bin/windialog_show.exe" ]; then
  mingw_packages
  build_openssl_mingw
  build_sqlite_mingw
  quietly "$mingw.log" mingw_build "$mingw"
fi
show=$mingw/bin/windialog_show.exe
wine_display_start "$mingw/wine"

# wine_shot <file> <keys> <windialog_show arguments...>
wine_shot() {
  local out=$1 keys=$2 pid rect="" x y w h i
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
  read -r x y w h <<<"$rect"
  [ -z "$keys" ] || xdotool $keys
  sleep 0.5
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
  xdotool key Escape
  wait "$pid" 2>/dev/null || true
  echo "made $out"
}

wine_shot "$KAVO_ROOT/docs/pin-dialog-windows.png" "type 12345" pin "$(hex '设备卷标 KAVO TEST')"
wine_shot "$KAVO_ROOT/docs/token-dialog-windows.png" "key Tab Tab End Home" token \
  "$(hex 'KAVO TEST'):$(hex 'KV20260000000001')" "$(hex 'BACKUP'):$(hex 'KV20260000000002')"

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
  printf '13579135\n246810\n' | wine "$kt" init 1 "KAVO TEST" >/dev/null
  printf '13579135\n246810\n' | wine "$kt" init 2 BACKUP >/dev/null
  wine "$mingw/bin/kavokey-manager.exe" &
  pid=$!
  sleep 4
  import -window root png:- | convert - -trim +repage "$KAVO_ROOT/docs/manager-windows.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
)
echo "made $KAVO_ROOT/docs/manager-windows.png"
