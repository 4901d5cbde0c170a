#!/usr/bin/env bash
# Remakes the pictures of the Linux dialogs in docs/: the prompt program of
# a native build shows each dialog on a virtual X server, as the library
# would ask it to, and ImageMagick takes the window.
#   ./run.sh screenshots [build dir]   (default build/native)
source "$(dirname "$0")/common.sh"
need_packages "${NATIVE_PACKAGES[@]}" xvfb xdotool fonts-wqy-microhei imagemagick
build=${1:-$KAVO_ROOT/build/native}
[ -x "$build/bin/kavokey-prompt" ] || quietly "$build.log" native_build "$build"
prompt=$build/bin/kavokey-prompt
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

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
