# Shared by the stack scripts (sourced): the stack's directory, the
# environment a client needs, skipping when the stack cannot start, free
# ports and waiting for processes.
#
# Each stack script takes
#   start DIR   start the stack in DIR (made, or empty), with one token
#               labelled $KAVO_STACK_LABEL ("KAVO TEST") and the PINs
#               $KAVO_STACK_SO_PIN / $KAVO_STACK_USER_PIN; prints the
#               environment a client needs as `export NAME=value` lines (for
#               eval) and keeps them in DIR/env. When the stack cannot start
#               here it prints "# skip: <why>", keeps the reason in DIR/skip
#               and exits 77.
#   stop DIR    stop every process the start left running and remove DIR.
#   token DIR CASE LABEL SO-PIN USER-PIN
#               a fresh token for one test case in the directory CASE, on the
#               running stack; prints NAME=value lines (one each, the value as
#               it is) that the case sets in its environment.
set -euo pipefail

KAVO_STACK_LABEL=${KAVO_STACK_LABEL:-KAVO TEST}
KAVO_STACK_SO_PIN=${KAVO_STACK_SO_PIN:-13579135}
KAVO_STACK_USER_PIN=${KAVO_STACK_USER_PIN:-246810}
STACKS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The first existing file of those given.
first_file() {
  local f
  for f in "$@"; do
    [ -e "$f" ] && { printf '%s\n' "$f"; return 0; }
  done
  return 1
}

# stack_new DIR: DIR made (or already empty) and absolute, in $dir.
stack_new() {
  mkdir -p "$1"
  dir=$(cd "$1" && pwd)
  if [ -n "$(ls -A "$dir")" ]; then
    echo "stack directory $dir is not empty" >&2
    exit 1
  fi
  : >"$dir/env"
}

# emit NAME VALUE: one variable of the client's environment.
emit() {
  local line
  line=$(printf 'export %s=%q' "$1" "$2")
  printf '%s\n' "$line" >>"$dir/env"
  printf '%s\n' "$line"
}

# emit_token: the token's label and PINs, for the client.
emit_token() {
  emit KAVO_STACK_LABEL "$KAVO_STACK_LABEL"
  emit KAVO_STACK_SO_PIN "$KAVO_STACK_SO_PIN"
  emit KAVO_STACK_USER_PIN "$KAVO_STACK_USER_PIN"
}

# skip_stack WHY: the stack cannot start here.
skip_stack() {
  printf '%s\n' "$1" >"$dir/skip"
  printf '# skip: %s\n' "$1"
  exit 77
}

# need_commands CMD...: skips naming the first missing command.
need_commands() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 || skip_stack "$c is not installed"
  done
}

# port_free PORT: nothing listens on 127.0.0.1:PORT.
port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# alive PID: the process runs (a zombie waiting for its parent does not).
alive() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# wait_gone PID SECONDS: waits for the process to end; true when it did.
wait_gone() {
  local pid=$1 tries=$(($2 * 20))
  while alive "$pid"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.05
  done
}

# stop_pidfile FILE: ends the process named in FILE (TERM, then KILL).
stop_pidfile() {
  [ -s "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  if alive "$pid"; then
    kill "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || { kill -9 "$pid" 2>/dev/null || true; wait_gone "$pid" 2 || true; }
  fi
  rm -f "$1"
}

# stack_main "$@": dispatches to stack_start / stack_stop / stack_token.
stack_main() {
  local verb=${1:-}
  case $verb in
    start)
      [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }
      stack_new "$2"
      # Who the stack is, for the test suites (tests/support/TestStore.h).
      emit KAVO_STACK_NAME "$STACK_NAME"
      emit KAVO_STACK_SCRIPT "$STACKS_DIR/$(basename "$0")"
      emit KAVO_STACK_DIR "$dir"
      stack_start
      ;;
    stop)
      [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
      [ -d "$2" ] || exit 0
      dir=$(cd "$2" && pwd)
      stack_stop
      [ -n "${KAVO_STACK_KEEP:-}" ] || rm -rf "$dir"
      ;;
    token)
      [ $# -eq 6 ] || { echo "usage: $0 token DIR CASE LABEL SO-PIN USER-PIN" >&2; exit 2; }
      dir=$(cd "$2" && pwd)
      mkdir -p "$3"
      stack_token "$(cd "$3" && pwd)" "$4" "$5" "$6"
      ;;
    *)
      echo "usage: $0 start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN" >&2
      exit 2
      ;;
  esac
}
