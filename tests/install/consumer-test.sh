#!/usr/bin/env bash
# Installs the build into a prefix of its own, builds consumer.c against it
# with pkg-config only, and runs it.
# usage: consumer-test.sh <build dir> <C compiler> <expected message> [C flags...]
set -euo pipefail
build=$1 cc=$2 expected=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
prefix=$build/install-test/prefix
work=$build/install-test/consumer
rm -rf "$build/install-test"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kavokey_mp.pc)")
libdir=$(pkg-config --variable=libdir kavokey_mp)
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
"$cc" -std=c11 -Wall -Wextra -Werror "$@" "$here/consumer.c" -o "$work/consumer" \
  $(pkg-config --cflags --libs kavokey_mp) -Wl,-rpath,"$libdir"

# The program depends on the library by its soname.
objdump -p "$work/consumer" | grep -q 'NEEDED *libkavokey_mp\.so\.1$' ||
  { echo "consumer does not need libkavokey_mp.so.1"; objdump -p "$work/consumer" | grep NEEDED; exit 1; }
"$work/consumer" "$expected"

# The man pages and the bash completion go where man and bash-completion
# look for them.
for f in share/man/man1/kavokey.1 share/man/man1/kavotoken.1 \
  share/bash-completion/completions/kavokey share/bash-completion/completions/kavotoken; do
  [ -s "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
