#!/usr/bin/env bash
# The demo itself, on a fresh store in a temporary directory.
set -euo pipefail
bin=$1
echo "kavokey demo: built in $bin"
