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

# The soname, the file it names and the pkg-config version agree.
version=$(pkg-config --modversion kavokey_mp)
soname=$(objdump -p "$libdir/libkavokey_mp.so" | sed -n 's/^ *SONAME *//p')
[ "$soname" = "libkavokey_mp.so.${version%%.*}" ] && [ -f "$libdir/libkavokey_mp.so.$version" ] &&
  [ "$(readlink -f "$libdir/$soname")" = "$(readlink -f "$libdir/libkavokey_mp.so.$version")" ] ||
  { echo "soname $soname, version $version:"; ls -l "$libdir"/libkavokey_mp*; exit 1; }

# A CMake project finds the installed package and links its target.
mkdir -p "$work/cmake-src"
cat >"$work/cmake-src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kavokey_mp ${version%%.*} REQUIRED)
add_executable(consumer $here/consumer.c)
target_link_libraries(consumer PRIVATE kavokey_mp::kavokey_mp)
CMAKE
cmake -S "$work/cmake-src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$*" >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
"$work/cmake-build/consumer" "$expected"
