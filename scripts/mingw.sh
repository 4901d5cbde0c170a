# The Windows cross builds: MinGW-w64 for 32-bit (i686, the `mingw` preset)
# and 64-bit (x86_64, the `mingw64` preset), Wine, and OpenSSL and SQLite
# built from Debian's own source packages. Both libraries are built once
# per machine and architecture into $KAVO_CACHE and reused by every later
# build. Sourced after common.sh.
if [ -z "${KAVO_CACHE:-}" ]; then
  KAVO_CACHE=/var/cache/kavokey
  mkdir -p "$KAVO_CACHE" 2>/dev/null && [ -w "$KAVO_CACHE" ] || KAVO_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/kavokey
fi
export KAVO_CACHE
MINGW_HOST=i686-w64-mingw32
MINGW64_HOST=x86_64-w64-mingw32
MINGW_PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev googletest dpkg-dev make perl xz-utils tcl wine wine32:i386 libgcc-s1:i386)
MINGW64_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64)

# mingw_host <preset>: the MinGW target triplet of a Windows preset.
mingw_host() {
  case "$1" in
    mingw) echo "$MINGW_HOST" ;;
    mingw64) echo "$MINGW64_HOST" ;;
    *) echo "no Windows preset: $1" >&2; return 1 ;;
  esac
}

# wine32 lives in the i386 architecture.
mingw_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    as_root apt-get update -q >/dev/null 2>&1
  fi
  need_packages "${MINGW_PACKAGES[@]}" "${MINGW64_PACKAGES[@]}"
}

# Adds deb-src entries for the suites the machine already uses, so that
# `apt-get source` fetches the sources of the very packages installed.
enable_deb_src() {
  local list=/etc/apt/sources.list.d/kavokey-deb-src
  if grep -rqs '^deb-src\|^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee "$list.list" >/dev/null
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in "$list".*) continue ;; esac
    sed 's/^Types: deb$/Types: deb-src/' "$f" | as_root tee "$list.$(basename "$f" .sources).sources" >/dev/null
  done
  as_root apt-get update -q >/dev/null 2>&1
}

# fetch_source <source package> <work dir>: unpacks the Debian source (with
# Debian's patches applied) into <work dir> and prints the tree's path. The
# version of the installed -dev package comes first; the archive keeps the
# sources of every suite's current version, so older ones follow.
fetch_source() {
  local pkg=$1 work=$2 wanted v
  wanted=$(dpkg-query -W -f='${source:Version}' "$3" 2>/dev/null || true)
  enable_deb_src
  rm -rf "$work" && mkdir -p "$work" && chmod 755 "$work"
  for v in $wanted $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -Vru); do
    if (cd "$work" && apt-get source -q "$pkg=$v") >>"$work/fetch.log" 2>&1; then
      find "$work" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1
      return 0
    fi
    rm -rf "${work:?}"/*
  done
  cat "$work/fetch.log" >&2
  return 1
}

# cached <name> <recipe>: the newest finished build of <name> made with
# <recipe> (its options; a changed recipe builds anew), if any.
recipe_tag() { echo "$*" | md5sum | cut -c1-8; }
cached() {
  local d
  d=$(find "$KAVO_CACHE" -mindepth 2 -maxdepth 2 -name .done -path "*/$1-*-$(recipe_tag "$2")/*" 2>/dev/null |
    sort -V | tail -n1)
  [ -n "$d" ] && dirname "$d"
}

# cache_lock <name>: holds the cache's lock for <name> until the calling
# shell ends, so that a second run waits for a build in progress and then
# finds it done instead of building it again.
cache_lock() {
  local fd
  exec {fd}>"$KAVO_CACHE/.$1.lock"
  flock "$fd"
}

# Static libcrypto for MinGW. Without loadable modules (no-module) OpenSSL
# builds its providers into libcrypto, the legacy one (single DES) included.
# The assembler sources do not assemble for this target; C is enough here.
# OpenSSL's target is `mingw` for i686 and `mingw64` for x86_64, as the
# presets are named; the cache's entries carry the same name
# (openssl-mingw-*, openssl-mingw64-*; sqlite-mingw-*, sqlite-mingw64-*).
openssl_mingw_options() { echo "$1 no-shared no-module no-tests no-asm"; }
# build_openssl_mingw [preset]: sets KAVO_OPENSSL_MINGW to the preset's
# (default: mingw) build in the cache, building it first when there is none.
build_openssl_mingw() {
  local preset=${1:-mingw} host name options work src dest start=$SECONDS
  host=$(mingw_host "$preset") || return 1
  name=openssl-$preset
  options=$(openssl_mingw_options "$preset")
  KAVO_OPENSSL_MINGW=$(cached "$name" "$options") && return 0
  (
    cache_lock "$name"
    cached "$name" "$options" >/dev/null && exit 0
    work=$KAVO_CACHE/src/$name
    echo "building OpenSSL for $host from Debian's source package (once)"
    src=$(fetch_source openssl "$work" libssl-dev) || exit 1
    dest=$KAVO_CACHE/$name-${src##*/openssl-}-$(recipe_tag "$options")
    (cd "$src" &&
      ./Configure $options --cross-compile-prefix="$host-" --prefix="$dest" --libdir=lib &&
      make -j "$JOBS" build_libs && make install_dev) >"$work/build.log" 2>&1 ||
      { tail -n 15 "$work/build.log" >&2; exit 1; }
    touch "$dest/.done" && rm -rf "$work"
    echo "OpenSSL for $host built in $((SECONDS - start))s"
  ) || return 1
  KAVO_OPENSSL_MINGW=$(cached "$name" "$options")
}

# Static SQLite for MinGW. Debian's source is SQLite's full tree: its
# amalgamation sqlite3.c is generated on the host (tclsh) and then
# compiled with MinGW.
SQLITE_MINGW_OPTIONS="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION"
# build_sqlite_mingw [preset]: as build_openssl_mingw, KAVO_SQLITE_MINGW.
build_sqlite_mingw() {
  local preset=${1:-mingw} host name work src dest
  host=$(mingw_host "$preset") || return 1
  name=sqlite-$preset
  KAVO_SQLITE_MINGW=$(cached "$name" "$SQLITE_MINGW_OPTIONS") && return 0
  (
    cache_lock "$name"
    cached "$name" "$SQLITE_MINGW_OPTIONS" >/dev/null && exit 0
    work=$KAVO_CACHE/src/$name
    echo "building SQLite for $host from Debian's source package (once)"
    src=$(fetch_source sqlite3 "$work" libsqlite3-dev) || exit 1
    dest=$KAVO_CACHE/$name-${src##*/sqlite3-}-$(recipe_tag "$SQLITE_MINGW_OPTIONS")
    (cd "$src" && mkdir -p gen "$dest/include" "$dest/lib" && cd gen &&
      ../configure --disable-tcl && make sqlite3.c &&
      "$host-gcc" $SQLITE_MINGW_OPTIONS -c sqlite3.c -o sqlite3.o &&
      "$host-ar" rcs "$dest/lib/libsqlite3.a" sqlite3.o &&
      cp sqlite3.h "$dest/include/") >"$work/build.log" 2>&1 ||
      { tail -n 15 "$work/build.log" >&2; exit 1; }
    touch "$dest/.done" && rm -rf "$work"
  ) || return 1
  KAVO_SQLITE_MINGW=$(cached "$name" "$SQLITE_MINGW_OPTIONS")
}
