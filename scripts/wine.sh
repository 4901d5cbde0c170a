# Wine for the Windows test run: a private prefix inside the build
# directory, no display, a persistent server for the whole run.
# Sourced after common.sh.
wine_env() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_start() {
  wine_env "$1"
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
