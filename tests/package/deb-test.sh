#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root, as root, in a directory holding the
# .deb files (debs/), token-params.c and demo-run.sh: installs the packages
# as a user would, builds and runs a program against them, runs the demo,
# removes the packages and checks what is left.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
step() { printf '== %s\n' "$*"; }
# Every file of the system outside the package manager's own state and the
# temporary directory.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path "$here" \) -prune -o -print | sort
}

step "apt-get install ./*.deb"
apt-get update -q >apt.log 2>&1 || { cat apt.log; exit 1; }
snapshot >before.txt
mapfile -t debs < <(ls ./debs/*.deb)
# --no-install-recommends: the GTK prompt package (when built) needs a
# display to be of use; its files are still removed and checked below.
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >>apt.log 2>&1 ||
  { tail -n 30 apt.log; exit 1; }
packages=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | tr '\n' ' ')
echo "installed: $packages"

step "a program built with pkg-config --cflags --libs kavokey_mp"
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
cc -std=c11 -Wall -Wextra -Werror token-params.c -o token-params $(pkg-config --cflags --libs kavokey_mp)
kavotoken create
kavotoken set 1 label=PKG-TEST serial=PT20260000000001
out=$(env -u LD_LIBRARY_PATH ./token-params)
echo "$out"
[ "$out" = "cards=1 label=PKG-TEST serial=PT20260000000001" ]
# The module comes from its package's place, found by the library alone.
p11=$(dpkg -L kavocsp11-soft | grep '/pkcs11/libkavocsp11_mp.so$')
[ "$(find / -xdev -name libkavocsp11_mp.so 2>/dev/null)" = "$p11" ]

step "the demo over the installed tools"
bash ./demo-run.sh /usr/bin >demo.log 2>&1 || { cat demo.log; exit 1; }
grep -q "kavokey demo: done" demo.log
grep -c '^== ' demo.log | sed 's/^/demo steps: /'

step "apt-get remove"
# shellcheck disable=SC2086  # one word a package
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --autoremove $packages >>apt.log 2>&1 ||
  { tail -n 30 apt.log; exit 1; }
snapshot >after.txt
left=$(comm -13 before.txt after.txt)
store=$HOME/.local/share/kavocsp11
unexpected=$(printf '%s\n' "$left" | grep -v -x -e "$HOME/.local" -e "$HOME/.local/share" \
  -e "$store" -e "$store/.*" || true)
gone=$(comm -23 before.txt after.txt)
if [ -n "$unexpected" ] || [ -n "$gone" ]; then
  echo "left behind:"; printf '  %s\n' $unexpected
  echo "missing since before:"; printf '  %s\n' $gone
  exit 1
fi
echo "left behind: the user's store only ($(printf '%s\n' "$left" | grep -c "^$store/") files in $store)"
