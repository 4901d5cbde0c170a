#!/usr/bin/env bash
# NSS's soft token (libsoftokn3.so of Debian libnss3) over a database of the
# stack's own (DIR/nssdb, made with certutil of libnss3-tools, the user PIN
# its password, the token's label its dbTokenDescription). The module needs
# its parameters in C_Initialize's pReserved: as the bridge's target they
# go in KAVOBRIDGE_INIT_ARGS. nss-p11kit.sh gives the same token through
# p11-kit's proxy instead.
#   tests/stacks/nss.sh start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN
source "$(dirname "${BASH_SOURCE[0]}")/stack-lib.sh"
STACK_NAME=${STACK_NAME:-NSS softokn}

module() {
  first_file /usr/lib/x86_64-linux-gnu/libsoftokn3.so /usr/lib/*/libsoftokn3.so
}

# init_args DB LABEL: the module's parameters for the database DB.
init_args() {
  printf "configdir='sql:%s' certPrefix='' keyPrefix='' secmod='secmod.db' flags=optimizeSpace dbTokenDescription='%s'" \
    "$1" "$2"
}

# new_db DB USER-PIN: an empty database with the user PIN as its password.
new_db() {
  mkdir -p "$1"
  printf '%s\n' "$2" >"$1.pin"
  certutil -N -d "sql:$1" -f "$1.pin" >/dev/null
  rm -f "$1.pin"
}

# p11kit_config HOME MODULE ARGS: p11-kit's user configuration in HOME with
# NSS's token as its one module: the system's module files (SoftHSM2,
# OpenSC, p11-kit's trust module, tpm2-pkcs11...) are replaced by files of
# the same name that load them in no program.
p11kit_config() {
  local mods=$1/.config/pkcs11/modules f
  mkdir -p "$mods"
  printf 'module: %s\nx-init-reserved: %s\n' "$2" "$3" >"$mods/kavo-nss.module"
  for f in /usr/share/p11-kit/modules/*.module /etc/pkcs11/modules/*.module; do
    [ -e "$f" ] || continue
    printf 'enable-in: kavo-no-program\n' >"$mods/$(basename "$f")"
  done
}

via_p11kit() { [ -n "${NSS_VIA_P11KIT:-}" ]; }

stack_start() {
  need_commands certutil
  local lib proxy
  lib=$(module) || skip_stack "libsoftokn3.so is not installed"
  if via_p11kit; then
    proxy=$(first_file /usr/lib/x86_64-linux-gnu/p11-kit-proxy.so /usr/lib/*/p11-kit-proxy.so) ||
      skip_stack "p11-kit's proxy is not installed"
    # p11-kit reads a user's module files only for users other than root.
    if [ "$(id -u)" = 0 ]; then
      setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null ||
        skip_stack "p11-kit reads no user module files for root, and the user nobody cannot run programs here"
      chmod 755 "$dir"
    fi
  fi
  new_db "$dir/nssdb" "$KAVO_STACK_USER_PIN"
  if via_p11kit; then
    p11kit_config "$dir/home" "$lib" "$(init_args "$dir/nssdb" "$KAVO_STACK_LABEL")"
    [ "$(id -u)" != 0 ] || chown -R 65534:65534 "$dir/nssdb" "$dir/home"
    emit KAVO_STACK_MODULE "$proxy"
    emit KAVOBRIDGE_TARGET "$proxy"
    emit HOME "$dir/home"
    emit XDG_CONFIG_HOME "$dir/home/.config"
    [ "$(id -u)" != 0 ] || emit KAVO_STACK_RUN_AS 65534
  else
    emit KAVO_STACK_MODULE "$lib"
    emit KAVOBRIDGE_TARGET "$lib"
    emit KAVOBRIDGE_INIT_ARGS "$(init_args "$dir/nssdb" "$KAVO_STACK_LABEL")"
  fi
  emit_token
}

stack_stop() { :; }

stack_token() {
  local lib
  lib=$(module)
  new_db "$1/nssdb" "$4"
  if via_p11kit; then
    p11kit_config "$1/home" "$lib" "$(init_args "$1/nssdb" "$2")"
    printf 'HOME=%s\nXDG_CONFIG_HOME=%s\n' "$1/home" "$1/home/.config"
  else
    printf 'KAVOBRIDGE_INIT_ARGS=%s\n' "$(init_args "$1/nssdb" "$2")"
  fi
}

[ -n "${NSS_SOURCED:-}" ] || stack_main "$@"
