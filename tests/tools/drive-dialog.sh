#!/usr/bin/env bash
# drive-dialog.sh TITLE ACTIONS COMMAND...
# Runs COMMAND on the X display of $DISPLAY, waits for the dialog titled
# TITLE and acts on it as a user would: ACTIONS is a list of "type:TEXT"
# and "key:NAME" words, sent to the dialog with xdotool. The command's
# output is this script's; its exit code too, or 90 when no dialog
# appeared, 124 when the command did not end after the actions. Every wait
# is bounded.
set -u
title=$1 actions=$2
shift 2
# A background command would read /dev/null: it keeps this standard input.
timeout 15 "$@" <&0 &
command=$!
window=
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$command" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  kill "$command" 2>/dev/null
  wait "$command"
  exit 90
fi
sleep 0.3  # the window takes keys once GTK has shown it
for action in $actions; do
  case $action in
    type:*) xdotool type --window "$window" "${action#type:}" 2>/dev/null ;;
    key:*) xdotool key --window "$window" "${action#key:}" 2>/dev/null ;;
  esac
  sleep 0.1
done
wait "$command"
