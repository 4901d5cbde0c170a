#!/usr/bin/env bash
# The soft token registered with p11-kit: installed into a fresh prefix,
# p11-kit's user configuration pointed at that prefix's module files, and
# `p11-kit list-modules` (and GnuTLS's p11tool) lists it; the bridge's
# default target, p11-kit's proxy, then carries the library to it.
#   tests/bridge/p11kit-test.sh <build directory>
set -euo pipefail
build=$(cd "$1" && pwd)
# p11-kit reads a user's module files from ~/.config/pkcs11/modules, but not
# for root: a root run drops to nobody for the p11-kit steps, which needs a
# system whose programs nobody may run (a chroot made with mktemp -d has a
# root directory of mode 0700).
if [ "$(id -u)" = 0 ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  echo "[  SKIPPED ] the user nobody cannot run programs on this system"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kavobridge-p11kit.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/pkcs11/libkavocsp11_mp.so lib/libkavocsp11_mp.so lib/libkavobridge.so \
  share/p11-kit/modules/kavocsp11.module; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
grep -qx "module: $prefix/lib/pkcs11/libkavocsp11_mp.so" "$prefix/share/p11-kit/modules/kavocsp11.module"

# The user's module files, for nobody when run by root: the prefix's, and
# the system's switched off (files of the same name that load them in no
# program), so that only the soft token is loaded; tpm2-pkcs11's module,
# for one, prints its errors when no TPM runs.
home=$work/home
mkdir -p "$home/.config/pkcs11/modules"
for f in /usr/share/p11-kit/modules/*.module /etc/pkcs11/modules/*.module; do
  [ -e "$f" ] && printf 'enable-in: kavo-no-program\n' >"$home/.config/pkcs11/modules/$(basename "$f")"
done
ln -s "$prefix/share/p11-kit/modules/kavocsp11.module" "$home/.config/pkcs11/modules/"
chmod -R a+rwX "$home"
as_user() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
  else
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
  fi
}
export KAVO_SOFTTOKEN_DIR=$home/store

# A token made with the installed control command.
as_user "$prefix/bin/kavotoken" create >/dev/null
printf 'p11kit-so-1357\np11kit-so-1357\np11kit-user-2468\np11kit-user-2468\n' |
  as_user "$prefix/bin/kavotoken" init 1 P11KIT-TEST >/dev/null

as_user p11-kit list-modules | tee modules.txt >/dev/null
grep -A3 '^kavocsp11: ' modules.txt
grep -q "^kavocsp11: $prefix/lib/pkcs11/libkavocsp11_mp.so" modules.txt
grep -q 'token: P11KIT-TEST' modules.txt

# GnuTLS's p11tool (Debian gnutls-bin, which the scripts install) lists it
# without a --provider option.
if command -v p11tool >/dev/null; then
  as_user p11tool --list-tokens | tee tokens.txt >/dev/null
  grep -q 'Label: P11KIT-TEST' tokens.txt
  echo "p11tool lists the token"
fi

# The library over the bridge with no target named: p11-kit's proxy.
as_user env KAVOKEY_MODULE="$prefix/lib/libkavobridge.so" \
  "$prefix/bin/kavokey" params --label P11KIT-TEST | tee params.txt
grep -q '"P11KIT-TEST"' params.txt

echo "p11-kit test: done."
