#!/usr/bin/env bash
# Runs a command as a client of the stack started in DIR: with the
# environment its start printed, as the user it names (KAVO_STACK_RUN_AS)
# when run by root. When the stack could not start, the command does not
# run: a line "[  SKIPPED ] <why>" and success.
#   tests/stacks/run.sh DIR COMMAND [ARGUMENTS...]
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DIR COMMAND [ARGUMENTS...]" >&2; exit 2; }
dir=$1
shift
# A stack that runs but that the bridge did not reach (fixture.sh) runs the
# command anyway when KAVO_STACK_UNREACHABLE_OK is set.
if [ -s "$dir/skip" ] && ! { [ -e "$dir/unreachable" ] && [ -n "${KAVO_STACK_UNREACHABLE_OK:-}" ]; }; then
  echo "[  SKIPPED ] the stack did not start: $(cat "$dir/skip")"
  exit 0
fi
if [ ! -s "$dir/env" ]; then
  echo "no stack runs in $dir (no $dir/env)" >&2
  exit 1
fi
source "$dir/env"
if [ -n "${KAVO_STACK_RUN_AS:-}" ] && [ "$(id -u)" = 0 ]; then
  exec setpriv --reuid="$KAVO_STACK_RUN_AS" --regid="$KAVO_STACK_RUN_AS" --clear-groups "$@"
fi
exec "$@"
