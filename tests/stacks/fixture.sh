#!/usr/bin/env bash
# The CTest fixture of a token stack: `start` stops what a run that was
# killed may have left in DIR, then starts the stack there; a stack that
# cannot start here is reported as skipped (and its cases skip through
# run.sh). `stop` stops it and removes DIR.
#
# With a KAVOKEY program after DIR, the start also asks it for the cards
# through the bridge (KAVOKEY_MODULE): where the stack's token is not among
# them, the bridge cannot use the module yet, and the cases skip with
# REASON and what kavokey said.
#   tests/stacks/fixture.sh start|stop STACK-SCRIPT DIR [KAVOKEY REASON]
set -euo pipefail
[ $# -eq 3 ] || [ $# -eq 5 ] || { echo "usage: $0 start|stop STACK-SCRIPT DIR [KAVOKEY REASON]" >&2; exit 2; }
verb=$1 script=$2 dir=$3 kavokey=${4:-} reason=${5:-}
case $verb in
  start)
    "$script" stop "$dir"
    rc=0
    out=$("$script" start "$dir") || rc=$?
    if [ $rc -eq 77 ]; then
      echo "[  SKIPPED ] $(cat "$dir/skip")"
      exit 0
    fi
    [ $rc -eq 0 ] || { echo "$out"; echo "the stack did not start (exit $rc)" >&2; exit 1; }
    echo "$out"
    if [ -n "$kavokey" ]; then
      cards=$("$(dirname "$0")/run.sh" "$dir" "$kavokey" cards 2>&1) || true
      label=$(source "$dir/env" && echo "$KAVO_STACK_LABEL")
      if ! grep -qF "label \"$label\"" <<<"$cards"; then
        printf '%s (kavokey cards: %s)\n' "$reason" "$(tr '\n' ' ' <<<"$cards")" >"$dir/skip"
        # The stack runs: the token table still tries it (run.sh with
        # KAVO_STACK_UNREACHABLE_OK=1).
        : >"$dir/unreachable"
        echo "[  SKIPPED ] $(cat "$dir/skip")"
        exit 0
      fi
    fi
    echo "started in $dir"
    ;;
  stop)
    "$script" stop "$dir"
    echo "stopped"
    ;;
  *)
    echo "usage: $0 start|stop STACK-SCRIPT DIR" >&2
    exit 2
    ;;
esac
