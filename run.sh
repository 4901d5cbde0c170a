#!/usr/bin/env bash
# The project's two entry points on a Debian 12 machine:
#   ./run.sh demo   install what is missing, build, run the kavokey demo
#   ./run.sh test   install what is missing, build everything, run every test
set -euo pipefail
cd "$(dirname "$0")"
exec scripts/"${1:-help}".sh "${@:2}"
