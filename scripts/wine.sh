# Wine for the Windows test run: a private prefix inside the build
# directory, no display, a persistent server for the whole run.
# Sourced after common.sh.
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_start() {
  wine_env "$1"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
  fi
  wineserver -p
  # The first program brings up Wine's own services; later ones started in
  # parallel then find them running.
  wine cmd.exe /c exit >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
}
