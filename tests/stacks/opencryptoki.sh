#!/usr/bin/env bash
# openCryptoki's soft token (Debian opencryptoki): the slot daemon pkcsslotd
# runs as root, and its configuration and state live in system paths
# (/etc/opencryptoki, /var/lib/opencryptoki/swtok, /dev/shm), so there is
# one stack a machine. The start writes a configuration with the soft
# token alone (slot 3; the system's file is kept in DIR and put back by the
# stop), resets the token's state and starts the daemon; the stop ends it
# and resets the state again. PINs are 4 to 8 characters. A fresh token for
# a case is a reset and a new start (a few hundredths of a second), so the
# cases of this stack run one at a time.
#   tests/stacks/opencryptoki.sh start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN
source "$(dirname "${BASH_SOURCE[0]}")/stack-lib.sh"
STACK_NAME=${STACK_NAME:-openCryptoki}

CONF=/etc/opencryptoki/opencryptoki.conf
STATE=/var/lib/opencryptoki/swtok
DAEMON_PID=/var/run/pkcsslotd.pid
OWNER=/run/lock/kavokey-opencryptoki.owner
SLOT=3
# The SO PIN of a token that has never been initialised.
DEFAULT_SO_PIN=87654321

module() {
  first_file /usr/lib/x86_64-linux-gnu/pkcs11/libopencryptoki.so /usr/lib/*/pkcs11/libopencryptoki.so
}

reset_state() {
  rm -rf "$STATE/NVTOK.DAT" "$STATE"/MK_* "$STATE"/TOK_OBJ/* /dev/shm/var.lib.opencryptoki.swtok*
}

daemon_pid() {
  local pid
  [ -s "$DAEMON_PID" ] || return 1
  pid=$(cat "$DAEMON_PID")
  alive "$pid" && printf '%s\n' "$pid"
}

# The daemon forks and returns before its child has written the pid file
# and opened the socket the module connects to: both are waited for.
start_daemon() {
  rm -f "$DAEMON_PID" /var/run/pkcsslotd.socket
  # Not with the start's lock open (fd 9): the daemon would hold it.
  pkcsslotd 9>&-
  local pid tries=100
  until pid=$(daemon_pid) && [ -S /var/run/pkcsslotd.socket ]; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || { echo "pkcsslotd did not start" >&2; return 1; }
    sleep 0.02
  done
  echo "$pid" >"$dir/pkcsslotd.pid"
}

stop_daemon() {
  stop_pidfile "$dir/pkcsslotd.pid"
  rm -f "$DAEMON_PID" /var/run/pkcsslotd.socket
}

# init_token LABEL SO USER: the token initialised from its first state.
init_token() {
  local lib=$1 out
  shift
  if ! out=$({
    pkcs11-tool --module "$lib" --slot $SLOT --init-token --label "$1" --so-pin $DEFAULT_SO_PIN &&
      pkcs11-tool --module "$lib" --slot $SLOT --login --login-type so --so-pin $DEFAULT_SO_PIN \
        --change-pin --new-pin "$2" &&
      pkcs11-tool --module "$lib" --slot $SLOT --init-pin --so-pin "$2" --pin "$3"
  } 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
}

stack_start() {
  [ "$(id -u)" = 0 ] || skip_stack "openCryptoki's slot daemon pkcsslotd needs root"
  need_commands pkcsslotd pkcs11-tool
  local lib
  lib=$(module) || skip_stack "libopencryptoki.so is not installed"
  [ -f "$CONF" ] && [ -d "$STATE" ] || skip_stack "openCryptoki's $CONF or $STATE is missing"
  exec 9>/run/lock/kavokey-opencryptoki.lock
  flock -w 30 9 || skip_stack "another start of openCryptoki holds its lock"
  local owner
  owner=$(cat "$OWNER" 2>/dev/null || true)
  if [ -n "$owner" ] && [ "$owner" != "$dir" ] && [ -s "$owner/opencryptoki.conf.system" ]; then
    skip_stack "openCryptoki is taken by the stack in $owner (tests/stacks/opencryptoki.sh stop $owner gives it back)"
  fi
  if daemon_pid >/dev/null; then
    skip_stack "pkcsslotd runs already (the system's own, or another run's: $(cat "$OWNER" 2>/dev/null || echo unknown)); openCryptoki has one state a machine"
  fi
  echo "$dir" >"$OWNER"
  cp -p "$CONF" "$dir/opencryptoki.conf.system"
  trap 'stack_stop' ERR
  printf 'version opencryptoki-3.1\nslot %s\n{\nstdll = libpkcs11_sw.so\n}\n' $SLOT >"$CONF"
  reset_state
  start_daemon
  init_token "$lib" "$KAVO_STACK_LABEL" "$KAVO_STACK_SO_PIN" "$KAVO_STACK_USER_PIN"
  trap - ERR
  emit KAVO_STACK_MODULE "$lib"
  emit KAVOBRIDGE_TARGET "$lib"
  emit_token
}

# Only a stack that took openCryptoki (its start kept the system's
# configuration in DIR) touches the daemon and the system's files.
stack_stop() {
  [ -s "$dir/opencryptoki.conf.system" ] || return 0
  stop_daemon
  reset_state
  cp -p "$dir/opencryptoki.conf.system" "$CONF"
  rm -f "$dir/opencryptoki.conf.system"
  [ "$(cat "$OWNER" 2>/dev/null)" != "$dir" ] || rm -f "$OWNER"
}

stack_token() {
  local lib
  lib=$(module)
  [ -s "$dir/opencryptoki.conf.system" ] || { echo "no openCryptoki stack of ours in $dir" >&2; exit 1; }
  stop_daemon
  reset_state
  start_daemon
  init_token "$lib" "$2" "$3" "$4"
}

stack_main "$@"
