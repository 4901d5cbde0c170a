#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root, as root, in a directory holding the
# .deb files (debs/), token-params.c and demo-run.sh: installs the packages
# as a user would, builds and runs a program against them with pkg-config
# and with CMake, checks what each package brings (the module found by the
# library and by p11-kit, the bridge, the prompt program, man pages,
# completion, API reference), runs the demo, removes the packages and
# checks what is left.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
# Each step with the seconds since the start, to see where the time goes.
step() { printf '== %s (at %ds)\n' "$*" "$SECONDS"; }
# Every file of the system outside the package manager's own state and the
# temporary directory.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path "$here" \) -prune -o -print | sort
}

step "apt-get install ./*.deb"
mapfile -t debs < <(ls ./debs/*.deb)
# --no-install-recommends: the GTK prompt package needs a display to be of
# use; it is installed here all the same, with its dependencies, and its
# files are removed and checked below.
install_debs() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >>apt.log 2>&1
}
# The root comes with package lists and the packages earlier runs
# downloaded; only when those are out of date are the lists fetched anew.
if ! install_debs; then
  echo "installing with the root's package lists failed; updating them" >>apt.log
  apt-get update -q >>apt.log 2>&1 && install_debs || { tail -n 30 apt.log; exit 1; }
fi
packages=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | tr '\n' ' ')
echo "installed: $packages"
snapshot >installed.txt
echo "with their dependencies: $(grep -c "^Setting up " apt.log) packages set up"

multiarch=$(gcc -print-multiarch)
expected="cards=1 label=PKG-TEST serial=PT20260000000001"
step "a program built with pkg-config --cflags --libs kavokey_mp"
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
cc -std=c11 -Wall -Wextra -Werror token-params.c -o token-params $(pkg-config --cflags --libs kavokey_mp)
kavotoken create
kavotoken set 1 label=PKG-TEST serial=PT20260000000001
# Initialised, as a token in use is: the bridge below leaves a blank
# token out of the list of tokens present.
printf '%s\n' so-pin-2468 so-pin-2468 user-pin-1357 user-pin-1357 | kavotoken init 1 PKG-TEST >/dev/null
out=$(env -u LD_LIBRARY_PATH ./token-params)
echo "$out"
[ "$out" = "$expected" ]
# The module comes from its package's place, found by the library alone.
p11=$(dpkg -L kavocsp11-soft | grep '/pkcs11/libkavocsp11_mp.so$')
[ "$p11" = "/usr/lib/$multiarch/pkcs11/libkavocsp11_mp.so" ]
[ "$(find / -xdev -name libkavocsp11_mp.so 2>/dev/null)" = "$p11" ]

step "a CMake project with find_package(kavokey_mp)"
mkdir -p cmake-consumer
cat >cmake-consumer/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(kavokey_mp 1.0 REQUIRED)
add_executable(token-params ../token-params.c)
target_link_libraries(token-params PRIVATE kavokey_mp::kavokey_mp)
CMAKE
cmake -S cmake-consumer -B cmake-consumer/build >cmake.log 2>&1 && cmake --build cmake-consumer/build >>cmake.log 2>&1 ||
  { cat cmake.log; exit 1; }
out=$(cmake-consumer/build/token-params)
echo "$out"
[ "$out" = "$expected" ]

step "p11-kit lists the soft token through its module file"
p11-kit list-modules >modules.txt 2>&1 || { cat modules.txt; exit 1; }
# The module file names the module by file name; p11-kit finds it in its
# own module directory, the package's.
grep -A3 '^kavocsp11: ' modules.txt
grep -q "^kavocsp11: libkavocsp11_mp.so$" modules.txt
grep -q 'token: PKG-TEST' modules.txt || { cat modules.txt; exit 1; }

step "the bridge package's module, over the soft token"
bridge=/usr/lib/$multiarch/pkcs11/libkavobridge.so
out=$(KAVOKEY_MODULE=$bridge KAVOBRIDGE_TARGET=$p11 ./token-params)
echo "$out"
[ "$out" = "$expected" ]

step "the prompt program, the man pages, the completion and the API reference"
prompt=/usr/lib/$multiarch/kavokey/kavokey-prompt
[ -x "$prompt" ]
if ldd "$prompt" | grep 'not found'; then exit 1; fi
echo "$prompt: every library it needs is installed"
# The dialogs' texts are Chinese: the package depends on a font that has
# them, and one is installed with it (a root without one shows empty boxes).
depends=$(dpkg-deb -f ./debs/kavokey-prompt_*.deb Depends)
grep -q 'fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei' <<<"$depends" ||
  { echo "kavokey-prompt depends on no CJK font: $depends"; exit 1; }
cjk=$(fc-list :lang=zh-cn family | head -n 1)
[ -n "$cjk" ] || { echo "no font for Simplified Chinese came with kavokey-prompt"; exit 1; }
echo "$prompt: the dialogs' Chinese texts have a font ($cjk)"
for page in kavokey kavotoken; do
  zcat "/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} \"1\""
done
echo "man pages: kavokey(1), kavotoken(1)"
for tool in kavokey kavotoken; do
  bash -c "source /usr/share/bash-completion/completions/$tool; complete -p $tool" | grep -q " $tool\$"
done
echo "bash completion: kavokey, kavotoken"
grep -q 'kavokey_mp' /usr/share/doc/kavokey-doc/html/index.html
ls /usr/share/doc/kavokey-doc/html/*.html | wc -l | sed 's/$/ HTML pages in the API reference/'

step "the token manager, its desktop entry, metadata, icons and man page"
manager=/usr/bin/kavokey-manager
[ -x "$manager" ]
if ldd "$manager" | grep 'not found'; then exit 1; fi
grep -q '^Exec=kavokey-manager$' /usr/share/applications/org.kavokey.Manager.desktop
grep -q '<launchable type="desktop-id">org.kavokey.Manager.desktop</launchable>' \
  /usr/share/metainfo/org.kavokey.Manager.metainfo.xml
for size in 16x16 32x32 48x48 256x256 scalable; do
  ls /usr/share/icons/hicolor/$size/apps/org.kavokey.Manager.* >/dev/null
done
zcat /usr/share/man/man1/kavokey-manager.1.gz | grep -q '^\.TH KAVOKEY-MANAGER "1"'
echo "$manager: every library it needs is installed; desktop entry, metadata, icons, man page"

step "the demo over the installed tools"
bash ./demo-run.sh /usr/bin >demo.log 2>&1 || { cat demo.log; exit 1; }
grep -q "kavokey demo: done" demo.log
grep -c '^== ' demo.log | sed 's/^/demo steps: /'

step "apt-get remove"
# Measured against the system as it was with the packages installed: the
# dependencies apt brought with them (GTK for the prompt program, with
# dbus and systemd) keep their configuration files after a remove, which
# is theirs, not ours. What must hold: every file of our packages is gone,
# nothing else went, and nothing new is left but the user's store.
# shellcheck disable=SC2086  # one word a package
dpkg -L $packages | sort -u >ours.txt
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $packages >>apt.log 2>&1 ||
  { tail -n 30 apt.log; exit 1; }
snapshot >after.txt
left=$(comm -13 installed.txt after.txt)
store=$HOME/.local/share/kavocsp11
unexpected=$(printf '%s\n' "$left" | grep -v -x -e "$HOME/.local" -e "$HOME/.local/share" \
  -e "$store" -e "$store/.*" || true)
kept=$(comm -12 ours.txt after.txt | while read -r f; do [ -d "$f" ] || echo "$f"; done)
# The icon cache the manager's package made for its icons (dh_icons) goes
# with them.
gone=$(comm -23 installed.txt after.txt | comm -23 - ours.txt |
  grep -v -x /usr/share/icons/hicolor/icon-theme.cache || true)
if [ -n "$unexpected" ] || [ -n "$kept" ] || [ -n "$gone" ]; then
  echo "new since the install:"; printf '  %s\n' $unexpected
  echo "files of the packages still there:"; printf '  %s\n' $kept
  echo "gone, but not the packages' files:"; printf '  %s\n' $gone
  exit 1
fi
echo "removed: $(comm -23 installed.txt after.txt | wc -l) files and directories of the packages"
echo "left behind: the user's store only ($(printf '%s\n' "$left" | grep -c "^$store/") files in $store)"
# The dependencies go with autoremove, as apt suggests.
DEBIAN_FRONTEND=noninteractive apt-get autoremove -y -q >autoremove.log 2>&1 || { tail -n 30 autoremove.log; exit 1; }
echo "apt-get autoremove: $(grep -c '^Removing ' autoremove.log) packages that came with them removed"
step "done"
