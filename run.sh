#!/usr/bin/env bash
# The project's entry points on a Debian 12 machine:
#   ./run.sh demo   install what is missing, build, run the kavokey demo
#   ./run.sh test   install what is missing, build everything, run every test
# and deb, windows, screenshots (scripts/help.sh lists them). Anything else,
# --help among it, prints the usage line.
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-help}" in
  demo | test | deb | windows | screenshots) exec scripts/"$1".sh "${@:2}" ;;
  help | -h | --help) exec scripts/help.sh ;;
  *)
    echo "./run.sh: unknown word '$1'" >&2
    scripts/help.sh >&2
    exit 2
    ;;
esac
