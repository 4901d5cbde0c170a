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

WINDOWS_PACKAGES=(nsis zip lld-14 llvm-14 clang-14 osslsigncode)

# windows_stage <MinGW build dir> <arch: win32|win64> <out dir> <version>:
# the zip's tree of one architecture in <out dir>/kavokey-<version>-<arch>
# and its debug files in ...-<arch>-debug, from a MinGW build
# (RelWithDebInfo): debug information is split into .debug files, the
# shipped binaries are stripped, and the MSVC import library is made from
# the library's .def for the architecture.
windows_stage() {
  local build=$1 arch=$2 out=$3 version=$4 stage debug host machine f
  case "$arch" in
    win32) host=$MINGW_HOST machine=i386 ;;
    win64) host=$MINGW64_HOST machine=i386:x86-64 ;;
  esac
  stage=$out/kavokey-$version-$arch
  debug=$out/kavokey-$version-$arch-debug
  mkdir -p "$stage/include" "$stage/lib" "$debug"
  cmake --install "$build" --prefix "$out/prefix-$arch" >"$out/install-$arch.log"
  for f in kavokey_mp.dll kavocsp11_mp.dll kavobridge.dll kavokey.exe kavotoken.exe \
    kavokey-manager.exe; do
    "$host-objcopy" --only-keep-debug "$out/prefix-$arch/bin/$f" "$debug/$f.debug"
    "$host-objcopy" --strip-debug --strip-unneeded --add-gnu-debuglink="$debug/$f.debug" \
      "$out/prefix-$arch/bin/$f" "$stage/$f"
  done
  cp "$out/prefix-$arch/include/kavokey_mp.h" "$stage/include/"
  cp "$out/prefix-$arch/lib/libkavokey_mp.dll.a" "$stage/lib/"
  # The .def names the exports as callers reference them (decorated
  # __stdcall names on 32-bit, plain names on x64); llvm-dlltool -k makes a
  # Microsoft-format import library whose entries import the undecorated
  # names the DLL exports.
  cp "$build/lib/kavokey_mp.decorated.def" "$stage/lib/kavokey_mp.def"
  llvm-dlltool-14 -m "$machine" -k -d "$stage/lib/kavokey_mp.def" -l "$stage/lib/kavokey_mp.lib"
  windows_text "$KAVO_ROOT/docs/windows-readme.md" >"$stage/README.txt"
  windows_text "$KAVO_ROOT/docs/windows-integrators.md" >"$stage/INTEGRATORS.txt"
  rm -rf "$out/prefix-$arch"
}

# windows_text <document>: one of the documents as plain text for Windows
# (CRLF line ends, wrapped, no Markdown markup): README.txt is made from
# docs/windows-readme.md, INTEGRATORS.txt from docs/windows-integrators.md,
# the pages the repository shows beside the other documents.
windows_text() {
  awk -f "$KAVO_ROOT/scripts/windows/md2txt.awk" "$1" | sed 's/$/\r/'
}

# package_windows <32-bit MinGW build dir> <64-bit MinGW build dir> <out
# dir>: the win32 and win64 zips, their debug zips and one NSIS installer
# holding both, every binary signed when a certificate is given
# (windows_sign).
package_windows() {
  local out version arch name
  rm -rf "$3" && mkdir -p "$3"
  out=$(cd "$3" && pwd)
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
  windows_stage "$1" win32 "$out" "$version"
  windows_stage "$2" win64 "$out" "$version"
  windows_sign "$out"/kavokey-"$version"-win32/*.{dll,exe} "$out"/kavokey-"$version"-win64/*.{dll,exe}
  for arch in win32 win64; do
    name=kavokey-$version-$arch
    (cd "$out" && zip -q -r -X "$name.zip" "$name" && zip -q -r -X "$name-debug.zip" "$name-debug")
  done
  local nsis=(makensis -V2 -DVERSION="$version" -DSTAGE32="$out/kavokey-$version-win32"
    -DSTAGE64="$out/kavokey-$version-win64")
  if windows_signing; then
    # The uninstaller is made by a first run, signed, and installed as a
    # file by the second (kavokey.nsi).
    quietly "$out/makensis.log" "${nsis[@]}" -DEXPORT_UNINST="$out/uninstall.exe" \
      -DOUTFILE="$out/uninstaller-maker.exe" "$KAVO_ROOT/scripts/windows/kavokey.nsi"
    rm -f "$out/uninstaller-maker.exe"
    windows_sign "$out/uninstall.exe"
    nsis+=(-DIMPORT_UNINST="$out/uninstall.exe")
  fi
  quietly "$out/makensis.log" "${nsis[@]}" -DOUTFILE="$out/kavokey-$version-setup.exe" \
    "$KAVO_ROOT/scripts/windows/kavokey.nsi"
  rm -f "$out/uninstall.exe"
  windows_sign "$out/kavokey-$version-setup.exe"
}

# windows_sign <files...>: signs each file in place with osslsigncode
# (scripts/windows/sign.sh) when KAVO_SIGN_CERT and KAVO_SIGN_KEY name a
# certificate and its key (KAVO_SIGN_PASS_FILE, KAVO_SIGN_TIMESTAMP
# optional). Without a certificate nothing is signed and one line says so.
windows_sign() {
  local f names
  names=$(for f in "$@"; do printf '%s ' "$(basename "$(dirname "$f")")/$(basename "$f")"; done)
  if ! windows_signing; then
    echo "not signed (KAVO_SIGN_CERT and KAVO_SIGN_KEY name no certificate): $names"
    return 0
  fi
  for f in "$@"; do
    "$KAVO_ROOT/scripts/windows/sign.sh" "$f" || return 1
  done
  echo "signed with $KAVO_SIGN_CERT: $names"
}

windows_signing() { [ -n "${KAVO_SIGN_CERT:-}" ] && [ -n "${KAVO_SIGN_KEY:-}" ]; }

# show_windows <out dir>: the zip's files with their sizes.
show_windows() {
  local f
  for f in "$1"/*.zip "$1"/*.exe; do echo "== $(basename "$f") ($(stat -c %s "$f") bytes)"; done
  for f in "$1"/*.zip; do
    echo "== $(basename "$f")"
    unzip -Z -l "$f" | awk '$1 ~ /^-/ {printf "  %10s  %s\n", $4, $NF}'
  done
}

# windows_test_certificate <dir>: a throwaway self-signed code-signing
# certificate and its key in <dir>, named for windows_sign by
# KAVO_SIGN_CERT and KAVO_SIGN_KEY.
windows_test_certificate() {
  rm -rf "$1" && mkdir -p "$1"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=kavokey test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$1/key.pem" -out "$1/cert.pem" 2>/dev/null
  export KAVO_SIGN_CERT=$1/cert.pem KAVO_SIGN_KEY=$1/key.pem
}

# windows_verify_signatures <out dir> <CA certificate>: every DLL and EXE
# of both zips' trees and the installer carry a signature that
# osslsigncode verifies against the certificate.
windows_verify_signatures() {
  local f n=0
  for f in "$1"/kavokey-*-win32/*.dll "$1"/kavokey-*-win32/*.exe "$1"/kavokey-*-win64/*.dll \
    "$1"/kavokey-*-win64/*.exe "$1"/kavokey-*-setup.exe; do
    osslsigncode verify -CAfile "$2" -in "$f" >"$f.verify.log" 2>&1 ||
      { cat "$f.verify.log"; echo "the signature of $f does not verify"; return 1; }
    rm -f "$f.verify.log"
    n=$((n + 1))
  done
  echo "signatures verify: $n files"
}

# windows_package_test <out dir>: under a running 64-bit Wine (wine.sh's
# wine_start with KAVO_WINE_ARCH=win64, which runs 32-bit programs too):
# each zip's README.txt is plain text for Windows, MSVC-style callers of
# its architecture linked by name and by ordinal run beside its DLLs; the
# installer installs both architectures' files, the PATH entry only when
# asked, Start menu entries and a full uninstall entry; README.txt's "Try
# it" runs as written with the tools found on PATH; programs of both
# architectures load the installed DLLs, directly and through the
# installed bridge; the uninstaller removes everything it made and
# nothing else.
windows_package_test() {
  local out work serial=PW20260000000001 arch dir
  out=$(cd "$1" && pwd)
  work=$out/test
  rm -rf "$work" && mkdir -p "$work/zip" "$work/store"
  KAVO_SOFTTOKEN_DIR=$(winepath -w "$work/store")
  export KAVO_SOFTTOKEN_DIR
  for arch in win32 win64; do
    (cd "$work/zip" && unzip -q "$out"/kavokey-*-$arch.zip)
  done
  dir=$(find "$work/zip" -maxdepth 1 -type d -name 'kavokey-*-win32')
  wine "$dir/kavotoken.exe" create >/dev/null
  wine "$dir/kavotoken.exe" set 1 label=WIN-PKG serial=$serial >/dev/null
  # Initialised, as a token in use is: the bridge leaves a blank token out
  # of the list of tokens present.
  printf '%s\n' so-pin-2468 so-pin-2468 user-pin-1357 user-pin-1357 | wine "$dir/kavotoken.exe" init 1 WIN-PKG >/dev/null

  for arch in win32 win64; do
    dir=$(find "$work/zip" -maxdepth 1 -type d -name "kavokey-*-$arch")
    windows_readme_test "$dir" || return 1
    windows_msvc_callers "$dir" "$arch" "$serial" "$work/$arch" || return 1
  done
  windows_install_test "$out" "$work" "$serial" || return 1
  unset KAVO_SOFTTOKEN_DIR
}

# windows_readme_test <zip dir>: README.txt and INTEGRATORS.txt are plain
# text for Windows: CRLF line ends, no Markdown markup, wrapped (only
# command lines, indented, may run longer); README.txt has its "Try it".
windows_readme_test() {
  local f
  for f in "$1/README.txt" "$1/INTEGRATORS.txt"; do
    [ -s "$f" ] || { echo "${f##*/} missing"; return 1; }
    if grep -qv $'\r$' "$f"; then echo "${f##*/}: a line without CRLF"; return 1; fi
    if tr -d '\r' <"$f" | grep -nE '`|\*\*|\]\(|^\|.*\|$|^#'; then
      echo "${f##*/}: Markdown markup left (above)"; return 1
    fi
    if tr -d '\r' <"$f" | grep -vE '^    ' | awk 'length > 76 {print; bad = 1} END {exit bad}'; then :; else
      echo "${f##*/}: lines longer than 76 (above)"; return 1
    fi
  done
  tr -d '\r' <"$1/README.txt" | grep -qx 'Try it' || { echo "README.txt has no Try it"; return 1; }
  echo "README.txt and INTEGRATORS.txt of ${1##*/}: plain text, CRLF, wrapped"
}

# windows_msvc_callers <zip dir> <arch> <serial> <work dir>: callers built
# as Microsoft's tools build them (clang for the MSVC target, lld-link, no C
# runtime) against the zip's kavokey_mp.lib (by name) and a NONAME library
# from its .def (by ordinal), run beside the zip's DLLs.
windows_msvc_callers() {
  local dir=$1 arch=$2 serial=$3 work=$4 target machine lmachine f ordinal
  case "$arch" in
    win32) target=i686-pc-windows-msvc machine=i386 lmachine=x86 ;;
    win64) target=x86_64-pc-windows-msvc machine=i386:x86-64 lmachine=x64 ;;
  esac
  mkdir -p "$work"
  echo "== $arch: MSVC-style callers, linked by name and by ordinal"
  clang-14 --target=$target -ffreestanding -fno-stack-protector -O1 -Wno-ignored-attributes -c \
    -I"$dir/include" -DEXPECTED_SERIAL="\"$serial\"" "$KAVO_ROOT/tests/package/msvc-caller.c" -o "$work/caller.obj"
  sed 's/ \(@[0-9]*\)$/ \1 NONAME/' "$dir/lib/kavokey_mp.def" >"$work/ordinal.def"
  llvm-dlltool-14 -m $machine -k -d "$work/ordinal.def" -l "$work/ordinal.lib"
  lld-link-14 /nologo /machine:$lmachine /entry:start /subsystem:console /nodefaultlib \
    /out:"$dir/by-name.exe" "$work/caller.obj" "$dir/lib/kavokey_mp.lib"
  lld-link-14 /nologo /machine:$lmachine /entry:start /subsystem:console /nodefaultlib \
    /out:"$dir/by-ordinal.exe" "$work/caller.obj" "$work/ordinal.lib"
  ordinal=$(awk '$2=="GetCardCount"{print $1}' "$KAVO_ROOT/export/ordinals.txt")
  llvm-readobj-14 --coff-imports "$dir/by-name.exe" | grep -q 'Symbol: GetCardCount (' ||
    { echo "by-name.exe does not import GetCardCount by name"; return 1; }
  llvm-readobj-14 --coff-imports "$dir/by-ordinal.exe" | grep -q "Symbol:  ($ordinal)" ||
    { echo "by-ordinal.exe does not import GetCardCount by ordinal"; return 1; }
  for f in by-name by-ordinal; do
    wine "$dir/$f.exe" || { echo "$arch $f.exe failed (exit $?)"; return 1; }
    echo "$arch $f.exe: one token, serial $serial"
  done
  rm -f "$dir"/by-*.exe
}

# windows_token_params <arch> <dir of the DLLs> [env...]: a first program
# of the architecture loads the DLLs of <dir> and prints the token's
# parameters.
windows_token_params() {
  local arch=$1 dir=$2 host=$MINGW_HOST
  [ "$arch" = win64 ] && host=$MINGW64_HOST
  [ -f "$work/token-params-$arch.exe" ] ||
    "$host-gcc-posix" -std=c11 -Wall -Wextra -Werror -static -I"$dir/include" \
      "$KAVO_ROOT/tests/package/token-params.c" -o "$work/token-params-$arch.exe"
  (cd "$work" && env "${@:3}" wine "token-params-$arch.exe" "$(winepath -w "$dir")" | tr -d '\r')
}

# The system PATH as new consoles get it.
windows_system_path() {
  wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path |
    tr -d '\r' | sed -n 's/^ *Path *REG[_A-Z]* *//p'
}

# windows_install_test <out dir> <work dir> <serial>
windows_install_test() {
  local out=$1 work=$2 serial=$3 setup key inst arch got path_before v zipdir f
  setup=$(find "$out" -maxdepth 1 -name 'kavokey-*-setup.exe')
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kavokey'

  # What an earlier run that failed half-way left, uninstalled first.
  for inst in "$WINEPREFIX/drive_c/KavoTest/Tools/kavokey" "$WINEPREFIX/drive_c/Program Files/kavokey"; do
    [ ! -f "$inst/uninstall.exe" ] || windows_uninstall "$inst" >/dev/null 2>&1 || true
  done
  rm -rf "$WINEPREFIX/drive_c/KavoTest"
  path_before=$(windows_system_path)

  echo "== silent install into a new C:\\KavoTest\\Tools\\kavokey with /PATH=1"
  wine "$setup" /S /PATH=1 '/D=C:\KavoTest\Tools\kavokey'
  inst=$WINEPREFIX/drive_c/KavoTest/Tools/kavokey
  for arch in win32 win64; do
    zipdir=$(find "$work/zip" -maxdepth 1 -type d -name "kavokey-*-$arch")
    diff <(cd "$zipdir" && find . -type f | sort) <(cd "$inst/$arch" && find . -type f | sort) ||
      { echo "the installed $arch files differ from the zip's (<: zip, >: installed)"; return 1; }
    got=$(windows_token_params $arch "$inst/$arch")
    echo "$arch, installed: $got"
    [ "$got" = "cards=1 label=WIN-PKG serial=$serial" ] || return 1
    # The bridge module, named by KAVOKEY_MODULE, over the soft token module.
    got=$(windows_token_params $arch "$inst/$arch" KAVOKEY_MODULE="$(winepath -w "$inst/$arch/kavobridge.dll")" \
      KAVOBRIDGE_TARGET="$(winepath -w "$inst/$arch/kavocsp11_mp.dll")")
    echo "$arch, over the installed kavobridge.dll: $got"
    [ "$got" = "cards=1 label=WIN-PKG serial=$serial" ] || return 1
  done
  for v in DisplayName DisplayVersion Publisher EstimatedSize InstallLocation UninstallString \
    QuietUninstallString; do
    wine reg query "$key" /v $v /reg:64 2>/dev/null | tr -d '\r' | grep -E "^ +$v " ||
      { echo "the uninstall entry has no $v"; return 1; }
  done
  windows_system_path | tr ';' '\n' | grep -qix 'C:\\KavoTest\\Tools\\kavokey\\win64' ||
    { echo "C:\\KavoTest\\Tools\\kavokey\\win64 is not on the system PATH: $(windows_system_path)"; return 1; }
  # A new console finds the tools by the system PATH alone.
  got=$(cd "$work" && env -u WINEPATH wine cmd /c 'cd /d C:\ && kavokey --version' | tr -d '\r')
  echo "kavokey --version in a new console: $got"
  case "$got" in kavokey*) ;; *) echo "kavokey is not found on PATH"; return 1 ;; esac
  windows_try_it "$inst/win64/README.txt" "$work/try-it" || return 1
  if windows_signing; then
    osslsigncode verify -CAfile "$KAVO_SIGN_CERT" -in "$inst/uninstall.exe" >"$work/uninstall.verify.log" 2>&1 ||
      { cat "$work/uninstall.verify.log"; echo "the uninstaller's signature does not verify"; return 1; }
    echo "the installed uninstall.exe is signed"
  fi
  for f in 'Kavokey Token Manager.lnk' 'kavokey README.lnk' 'kavokey command prompt.lnk'; do
    [ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kavokey/$f" ] ||
      { echo "no Start menu entry $f"; return 1; }
  done
  echo "Start menu: kavokey README, kavokey command prompt"

  echo "== silent uninstall"
  windows_uninstall "$inst" || return 1
  [ ! -e "$WINEPREFIX/drive_c/KavoTest" ] || { echo "left after uninstall:"; find "$WINEPREFIX/drive_c/KavoTest"; return 1; }
  [ "$(windows_system_path)" = "$path_before" ] ||
    { echo "the system PATH is not as before: $(windows_system_path)"; return 1; }
  [ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kavokey" ] ||
    { echo "the Start menu entries are left"; return 1; }
  ! wine reg query "$key" /reg:64 >/dev/null 2>&1 || { echo "uninstall entry left"; return 1; }
  [ -f "$work/store/softtoken.db" ] || { echo "the user's store is gone"; return 1; }
  echo "uninstalled: C:\\KavoTest and everything below it, the PATH entry, the Start menu entries and the uninstall entry removed, the user's store kept"

  echo "== silent install without /PATH=1, into the default directory"
  wine "$setup" /S
  inst=$WINEPREFIX/drive_c/Program\ Files/kavokey
  [ -f "$inst/win64/kavokey_mp.dll" ] && [ -f "$inst/win32/kavokey_mp.dll" ] ||
    { echo "nothing installed in C:\\Program Files\\kavokey"; return 1; }
  [ "$(windows_system_path)" = "$path_before" ] || { echo "the system PATH changed without /PATH=1"; return 1; }
  windows_uninstall "$inst" || return 1
  [ -d "$WINEPREFIX/drive_c/Program Files" ] || { echo "C:\\Program Files removed"; return 1; }
  echo "installed in C:\\Program Files\\kavokey, PATH unchanged; uninstalled, C:\\Program Files kept"
}

# windows_try_it <README.txt> <work dir>: the commands of README.txt's
# "Try it", run as written in new consoles that find the tools on the
# system PATH, in a directory holding README.txt and with a store of their
# own. The PINs come from standard input (--stdin after the verb, the one
# change made to the commands); the last command must list the file the
# fourth one kept on the token.
windows_try_it() {
  local readme=$1 work=$2 cmd input out n=0
  rm -rf "$work" && mkdir -p "$work/store" && cp "$readme" "$work/"
  (
    cd "$work"
    export KAVO_SOFTTOKEN_DIR
    KAVO_SOFTTOKEN_DIR=$(winepath -w "$work/store")
    # The indented command lines between "Try it" and the next heading,
    # continuation lines (ending in ^) joined.
    tr -d '\r' <README.txt | awk '
      /^Try it$/ { on = 1; getline; next }
      on && /^-+$/ { exit }
      on && /^        / {
        sub(/^ +/, ""); line = line $0
        if (line ~ /\^$/) { sub(/ *\^$/, " ", line); next }
        print line; line = ""
      }' >commands.txt
    [ "$(wc -l <commands.txt)" -ge 5 ] || { echo "Try it has $(wc -l <commands.txt) commands"; cat commands.txt; exit 1; }
    while IFS= read -r cmd; do
      n=$((n + 1))
      case "$cmd" in
        "kavokey init-token"*) input=$'y\ntry-it-2468\ntry-it-2468\n' ;;
        "kavokey login"*) input=$'try-it-2468\n' ;;
        *) input= ;;
      esac
      cmd=$(printf '%s' "$cmd" | sed 's/^kavokey \(init-token\|login\)/kavokey \1 --stdin/')
      out=$(printf '%s' "$input" | wine cmd /c "cd /d $(winepath -w "$work") && $cmd" 2>&1 | tr -d '\r') ||
        { echo "Try it, command $n failed: $cmd"; echo "$out"; exit 1; }
      echo "try it $n: $cmd"
    done <commands.txt
    printf '%s\n' "$out" | grep -qE 'public +16 +key' || { echo "the token lists no file key:"; echo "$out"; exit 1; }
    echo "the token's files after Try it: $(printf '%s' "$out" | tr '\n' ' ')"
  )
}

# windows_uninstall <installation dir>: its uninstaller, silently. It runs
# on from a copy of itself; it is done when the directory is gone.
windows_uninstall() {
  local i
  wine "$1/uninstall.exe" /S
  for i in $(seq 50); do [ -d "$1" ] || break; sleep 0.2; done
  [ ! -d "$1" ] || { echo "left after uninstall:"; find "$1"; return 1; }
}
