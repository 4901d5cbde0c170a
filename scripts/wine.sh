# Wine for the Windows test run: a private prefix inside the build
# directory, no display, a persistent server for the whole run. The
# prefix's architecture is KAVO_WINE_ARCH: win32 (the default, the 32-bit
# build's prefix) or win64 (the 64-bit build's, which runs 32-bit programs
# too), as the toolchain files set it for the tests.
# Sourced after common.sh.
KAVO_WINE_ARCH=${KAVO_WINE_ARCH:-win32}
wine_env() {
  export WINEPREFIX=$1 WINEARCH=$KAVO_WINE_ARCH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# wine_start <prefix> [X display]: without a display (the usual run) no
# window can be made, so a dialog is one that could not be created and
# nothing can wait on a window nobody sees. The server's desktop belongs
# to the display it was started with.
wine_start() {
  wine_env "$1"
  if [ -n "${2:-}" ]; then export DISPLAY=$2; else unset DISPLAY; fi
  unset WAYLAND_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local log=$WINEPREFIX.log
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >"$log" 2>&1 || { tail -n 20 "$log"; echo "wineboot failed"; exit 1; }
  fi
  # The server wineboot started ends on its own; the persistent one then
  # serves every test program of the run.
  wineserver -w
  wineserver -p
  # The first program brings up Wine's own services; later ones started in
  # parallel then find them running.
  wine cmd.exe /c exit >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
}

# The display stage: the dialogs' tests on an X server of their own (Xvfb
# on a free display number, so that other X servers of the machine are
# left alone), with the dialog font mapped to a CJK font so that the
# Chinese texts show. Needs WINE_DISPLAY_PACKAGES.
WINE_DISPLAY_PACKAGES=(xvfb xdotool fonts-wqy-microhei)
KAVO_XVFB_PID=
wine_display_start() {  # wine_display_start <prefix> [screen size, default 1024x768]
  local fdfile number="" i size=${2:-1024x768}
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
  KAVO_XVFB_PID=$!
  for i in $(seq 100); do
    number=$(head -n1 "$fdfile")
    [ -n "$number" ] && break
    sleep 0.1
  done
  rm -f "$fdfile"
  [ -n "$number" ] || { echo "Xvfb did not start"; return 1; }
  wine_start "$1" ":$number"
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' font
  for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine reg add "$key" /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
  done
  # Wine's own desktop window, the size of the screen: Wine draws the
  # windows' frames and captions itself and gives the keyboard to its
  # foreground window, as Windows does, with no window manager needed.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d "$size" /f \
    >/dev/null 2>&1
  # The desktop is made when the server's first program starts.
  wine_stop
  wine_start "$1" ":$number"
}

wine_display_stop() {
  wine_stop
  if [ -n "$KAVO_XVFB_PID" ]; then
    kill "$KAVO_XVFB_PID" 2>/dev/null || true
    wait "$KAVO_XVFB_PID" 2>/dev/null || true
    KAVO_XVFB_PID=
  fi
  unset DISPLAY
}
