# Building and checking the distributions: Debian packages and the Windows
# zip and installer. Sourced after common.sh.
DEB_PACKAGES=(debhelper dpkg-dev fakeroot lintian libgtk-3-dev doxygen)

# build_debs <out dir>: dpkg-buildpackage in a copy of the tree under
# <out dir>/src; the .deb files are left in <out dir>, lintian's report in
# <out dir>/lintian.txt. Fails on a file installed but in no package
# (dh_missing) and on a lintian error.
build_debs() {
  local out=$1 src=$1/src
  rm -rf "$out" && mkdir -p "$src"
  (cd "$KAVO_ROOT" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -C "$src" -xf -
  quietly "$out/build.log" env DEB_BUILD_OPTIONS="nocheck parallel=$JOBS" \
    bash -c "cd '$src' && dpkg-buildpackage -us -uc -b"
  # Lintian over the changes file sees every package with its source.
  lintian --display-info --tag-display-limit 0 "$out"/kavokey_*.changes >"$out/lintian.txt" 2>&1 || true
  if grep -q '^E: ' "$out/lintian.txt"; then
    cat "$out/lintian.txt"
    echo "lintian reports errors"
    return 1
  fi
}

# show_debs <out dir>: each package's files with their sizes, and lintian.
show_debs() {
  local deb
  for deb in "$1"/*.deb; do
    echo "== $(basename "$deb") ($(stat -c %s "$deb") bytes)"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {printf "  %10s  %s\n", $3, substr($6, 2)}'
  done
  echo "== lintian"
  if [ -s "$1/lintian.txt" ]; then cat "$1/lintian.txt"; else echo "  (no tags)"; fi
}

# deb_package_test <deb dir>: installs the packages in a fresh Debian 12
# root (scripts/freshroot.sh) and runs tests/package/deb-test.sh there.
deb_package_test() {
  local debs base root rc=0
  debs=$(cd "$1" && pwd)
  base=$(fresh_root_base) || return 1
  root=$(mktemp -d /tmp/kavokey-fresh-root.XXXXXX)
  fresh_root_new "$base" "$root"
  as_root mkdir -p "$root/root/pkgtest/debs"
  as_root cp "$debs"/*.deb "$root/root/pkgtest/debs/"
  as_root cp "$KAVO_ROOT/tests/package/deb-test.sh" "$KAVO_ROOT/tests/package/token-params.c" \
    "$KAVO_ROOT/scripts/demo-run.sh" "$root/root/pkgtest/"
  fresh_root_run "$root" "/root/pkgtest/deb-test.sh" || rc=$?
  fresh_root_drop "$root"
  return $rc
}

WINDOWS_PACKAGES=(nsis zip lld-14 llvm-14 clang-14)

# package_windows <MinGW build dir> <out dir>: the zip, its debug zip and
# the installer from a MinGW build (RelWithDebInfo): debug information is
# split into .debug files, the shipped binaries are stripped, and the MSVC
# import library is made from the library's .def.
package_windows() {
  local build=$1 out version stage debug f
  rm -rf "$2" && mkdir -p "$2"
  out=$(cd "$2" && pwd)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  stage=$out/kavokey-$version-win32
  debug=$out/kavokey-$version-win32-debug
  mkdir -p "$stage/include" "$stage/lib" "$debug"
  cmake --install "$build" --prefix "$out/prefix" >"$out/install.log"
  for f in kavokey_mp.dll kavocsp11_mp.dll kavobridge.dll kavokey.exe kavotoken.exe \
    kavokey-manager.exe; do
    "$MINGW_HOST-objcopy" --only-keep-debug "$out/prefix/bin/$f" "$debug/$f.debug"
    "$MINGW_HOST-objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink="$debug/$f.debug" \
      "$out/prefix/bin/$f" "$stage/$f"
  done
  cp "$out/prefix/include/kavokey_mp.h" "$stage/include/"
  cp "$out/prefix/lib/libkavokey_mp.dll.a" "$stage/lib/"
  # The .def names the __stdcall exports decorated, as callers reference
  # them; llvm-dlltool -k makes a Microsoft-format import library whose
  # entries import the undecorated names the DLL exports.
  cp "$build/lib/kavokey_mp.decorated.def" "$stage/lib/kavokey_mp.def"
  llvm-dlltool-14 -m i386 -k -d "$stage/lib/kavokey_mp.def" -l "$stage/lib/kavokey_mp.lib"
  sed 's/$/\r/' "$KAVO_ROOT/docs/windows-integrators.md" >"$stage/README.txt"
  local name=${stage##*/} debug_name=${debug##*/}
  (cd "$out" && zip -q -r -X "$name.zip" "$name" && zip -q -r -X "$debug_name.zip" "$debug_name")
  quietly "$out/makensis.log" makensis -V2 -DVERSION="$version" -DSTAGE="$stage" \
    -DOUTFILE="$out/kavokey-$version-setup.exe" "$KAVO_ROOT/scripts/windows/kavokey.nsi"
  rm -rf "$out/prefix"
}

# show_windows <out dir>: the zip's files with their sizes.
show_windows() {
  local f
  for f in "$1"/*.zip "$1"/*.exe; do echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"; done
  for f in "$1"/*.zip; do
    echo "== $(basename "$f")"
    unzip -Z -l "$f" | awk '$1 ~ /^-/ {printf "  %10s  %s\n", $4, $NF}'
  done
}

# windows_package_test <out dir>: under a running Wine (wine.sh's
# wine_start): MSVC-style callers linked by name and by ordinal run beside
# the zip's DLLs; the installer installs the zip's files silently, a
# program loads the installed DLL and reads the token's parameters, directly
# and through the installed bridge module, and the uninstaller removes
# everything silently.
windows_package_test() {
  local out work stage serial=PW20260000000001 f inst key
  out=$(cd "$1" && pwd)
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kavokey'
  work=$out/test
  stage=$(find "$out" -maxdepth 1 -type d -name 'kavokey-*-win32' | head -n1)
  rm -rf "$work" && mkdir -p "$work/zip" "$work/store"
  (cd "$work/zip" && unzip -q "$stage.zip")
  local dir=$work/zip/${stage##*/}
  KAVO_SOFTTOKEN_DIR=$(winepath -w "$work/store")
  export KAVO_SOFTTOKEN_DIR
  wine "$dir/kavotoken.exe" create >/dev/null
  wine "$dir/kavotoken.exe" set 1 label=WIN-PKG serial=$serial >/dev/null
  # Initialised, as a token in use is: the bridge leaves a blank token out
  # of the list of tokens present.
  printf '%s\n' so-pin-2468 user-pin-1357 | wine "$dir/kavotoken.exe" init 1 WIN-PKG >/dev/null

  echo "== an MSVC-style caller, linked by name and by ordinal"
  clang-14 --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -O1 -c \
    -I"$dir/include" -DEXPECTED_SERIAL="\"$serial\"" "$KAVO_ROOT/tests/package/msvc-caller.c" -o "$work/caller.obj"
  sed 's/ \(@[0-9]*\)$/ \1 NONAME/' "$dir/lib/kavokey_mp.def" >"$work/ordinal.def"
  llvm-dlltool-14 -m i386 -k -d "$work/ordinal.def" -l "$work/ordinal.lib"
  lld-link-14 /nologo /entry:start /subsystem:console /nodefaultlib /out:"$dir/by-name.exe" \
    "$work/caller.obj" "$dir/lib/kavokey_mp.lib"
  lld-link-14 /nologo /entry:start /subsystem:console /nodefaultlib /out:"$dir/by-ordinal.exe" \
    "$work/caller.obj" "$work/ordinal.lib"
  llvm-readobj-14 --coff-imports "$dir/by-name.exe" | grep -q 'Symbol: GetCardCount (' ||
    { echo "by-name.exe does not import GetCardCount by name"; return 1; }
  llvm-readobj-14 --coff-imports "$dir/by-ordinal.exe" | grep -q "Symbol:  ($(awk '$2=="GetCardCount"{print $1}' "$KAVO_ROOT/export/ordinals.txt"))" ||
    { echo "by-ordinal.exe does not import GetCardCount by ordinal"; llvm-readobj-14 --coff-imports "$dir/by-ordinal.exe" | head -20; return 1; }
  for f in by-name by-ordinal; do
    wine "$dir/$f.exe" || { echo "$f.exe failed (exit $?)"; return 1; }
    echo "$f.exe: one token, serial $serial"
  done

  echo "== silent install, a program over the installed DLL, silent uninstall"
  wine "$(find "$out" -maxdepth 1 -name 'kavokey-*-setup.exe')" /S
  inst=$(dirname "$(find "$WINEPREFIX/drive_c" -maxdepth 4 -path '*/kavokey/uninstall.exe' | head -n1)")
  [ -f "$inst/kavokey_mp.dll" ] || { echo "the installer installed no kavokey_mp.dll"; return 1; }
  wine reg query "$key" /reg:32 >/dev/null 2>&1 || { echo "no uninstall entry $key"; return 1; }
  # The token manager's Start menu entry, for every user.
  local menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kavokey"
  [ -f "$menu/Kavokey Token Manager.lnk" ] || { echo "no Start menu entry in $menu"; return 1; }
  "$MINGW_HOST-gcc-posix" -std=c11 -Wall -Wextra -Werror -static -I"$inst/include" \
    "$KAVO_ROOT/tests/package/token-params.c" -o "$work/token-params.exe"
  local got
  got=$(cd "$work" && wine token-params.exe "$(winepath -w "$inst")" | tr -d '\r')
  echo "installed in $(winepath -w "$inst"): $got"
  [ "$got" = "cards=1 label=WIN-PKG serial=$serial" ] || return 1
  # The installer installs the zip's files, and the uninstaller beside them.
  diff <(cd "$dir" && find . -type f ! -name 'by-*.exe' | sort) \
    <(cd "$inst" && find . -type f ! -name uninstall.exe | sort) ||
    { echo "the installer's files differ from the zip's (<: zip, >: installed)"; return 1; }
  # The bridge module, named by KAVOKEY_MODULE, over the soft token module.
  got=$(cd "$work" && KAVOKEY_MODULE="$(winepath -w "$inst/kavobridge.dll")" \
    KAVOBRIDGE_TARGET="$(winepath -w "$inst/kavocsp11_mp.dll")" wine token-params.exe "$(winepath -w "$inst")" | tr -d '\r')
  echo "over the installed kavobridge.dll: $got"
  [ "$got" = "cards=1 label=WIN-PKG serial=$serial" ] || return 1
  wine "$inst/uninstall.exe" /S
  # The uninstaller runs on from a copy of itself; it is done when the
  # directory is gone.
  for f in $(seq 50); do [ -d "$inst" ] || break; sleep 0.2; done
  [ ! -d "$inst" ] || { echo "left after uninstall:"; find "$inst"; return 1; }
  [ ! -e "$menu" ] || { echo "the Start menu entry is left"; return 1; }
  ! wine reg query "$key" /reg:32 >/dev/null 2>&1 || { echo "uninstall entry left"; return 1; }
  [ -f "$work/store/softtoken.db" ] || { echo "the user's store is gone"; return 1; }
  echo "uninstalled: directory and uninstall entry removed, the user's store kept"
  unset KAVO_SOFTTOKEN_DIR
}
