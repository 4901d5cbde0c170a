#!/usr/bin/env bash
# tpm2-pkcs11 over a software TPM: swtpm on two free local ports, a D-Bus
# session bus of the stack's own (DIR/bus), tpm2-abrmd on it as the
# resource manager (without one the module runs out of object contexts
# after a few processes), and a tpm2-pkcs11 store in DIR/store. No root
# needed. The TPM's dictionary-attack protection allows many failures and
# forgives one a second, so that wrong-PIN cases cannot lock the one TPM
# every token shares; stop shuts the TPM down before ending swtpm (an end
# without it counts as a failure).
#   tests/stacks/tpm2.sh start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN
source "$(dirname "${BASH_SOURCE[0]}")/stack-lib.sh"
STACK_NAME=${STACK_NAME:-tpm2-pkcs11}

module() {
  first_file /usr/lib/x86_64-linux-gnu/pkcs11/libtpm2_pkcs11.so /usr/lib/*/pkcs11/libtpm2_pkcs11.so
}

# The client side of the stack in DIR.
export_tcti() {
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
  export TPM2TOOLS_TCTI=tabrmd:bus_type=session
  export TPM2_PKCS11_TCTI=tabrmd:bus_type=session
  # The TSS libraries' own warnings stay out of the clients' output.
  export TSS2_LOG=all+NONE
}

# new_store D LABEL SO USER: a tpm2-pkcs11 store in D with one token.
new_store() {
  mkdir -p "$1"
  tpm2_ptool init --path "$1" >/dev/null
  tpm2_ptool addtoken --pid=1 --label="$2" --sopin="$3" --userpin="$4" --path "$1" >/dev/null
}

start_swtpm() {
  local attempt port
  for attempt in $(seq 20); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_free "$port" && port_free $((port + 1)) || continue
    if swtpm socket --tpm2 --tpmstate "dir=$dir/tpm" \
      --server "type=tcp,port=$port,bindaddr=127.0.0.1" \
      --ctrl "type=tcp,port=$((port + 1)),bindaddr=127.0.0.1" \
      --flags not-need-init,startup-clear --daemon --pid "file=$dir/swtpm.pid" \
      --log "file=$dir/swtpm.log" 2>>"$dir/swtpm.log"; then
      echo "$port" >"$dir/port"
      return 0
    fi
  done
  echo "swtpm did not start (no free port pair?)" >&2
  cat "$dir/swtpm.log" >&2
  return 1
}

stack_start() {
  need_commands swtpm swtpm_ioctl dbus-daemon tpm2-abrmd tpm2_ptool tpm2_shutdown \
    tpm2_dictionarylockout
  local lib port tries
  lib=$(module) || skip_stack "libtpm2_pkcs11.so is not installed"
  first_file /usr/lib/*/libtss2-tcti-tabrmd.so.0 >/dev/null ||
    skip_stack "libtss2-tcti-tabrmd0 is not installed"
  mkdir -p "$dir/tpm"
  # A start that fails half way stops what it started.
  trap 'stack_stop' ERR
  start_swtpm
  port=$(cat "$dir/port")
  dbus-daemon --session --fork --address="unix:path=$dir/bus" --print-pid >"$dir/dbus.pid"
  export_tcti
  setsid tpm2-abrmd --session --allow-root --flush-all --tcti="swtpm:host=127.0.0.1,port=$port" \
    </dev/null >"$dir/abrmd.log" 2>&1 &
  echo $! >"$dir/abrmd.pid"
  tries=100
  until tpm2_dictionarylockout --clear-lockout >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ $tries -eq 0 ] || ! alive "$(cat "$dir/abrmd.pid")"; then
      cat "$dir/abrmd.log" >&2
      echo "tpm2-abrmd did not come up" >&2
      false
    fi
    sleep 0.05
  done
  tpm2_dictionarylockout --setup-parameters --max-tries=1000 --recovery-time=1 \
    --lockout-recovery-time=1 >/dev/null
  new_store "$dir/template" "$KAVO_STACK_LABEL" "$KAVO_STACK_SO_PIN" "$KAVO_STACK_USER_PIN"
  cp -a "$dir/template" "$dir/store"
  trap - ERR
  emit KAVO_STACK_MODULE "$lib"
  emit KAVOBRIDGE_TARGET "$lib"
  emit DBUS_SESSION_BUS_ADDRESS "$DBUS_SESSION_BUS_ADDRESS"
  emit TPM2TOOLS_TCTI "$TPM2TOOLS_TCTI"
  emit TPM2_PKCS11_TCTI "$TPM2_PKCS11_TCTI"
  emit TPM2_PKCS11_STORE "$dir/store"
  emit TSS2_LOG "$TSS2_LOG"
  emit_token
}

stack_stop() {
  export_tcti
  if [ -s "$dir/abrmd.pid" ] && alive "$(cat "$dir/abrmd.pid")"; then
    tpm2_shutdown >/dev/null 2>&1 || echo "tpm2_shutdown failed" >&2
  fi
  stop_pidfile "$dir/abrmd.pid"
  if [ -s "$dir/swtpm.pid" ]; then
    local pid
    pid=$(cat "$dir/swtpm.pid")
    swtpm_ioctl --tcp "127.0.0.1:$(($(cat "$dir/port") + 1))" -s >/dev/null 2>&1 || true
    wait_gone "$pid" 5 || true
    stop_pidfile "$dir/swtpm.pid"
  fi
  stop_pidfile "$dir/dbus.pid"
}

# A copy of the template's store (with the label asked for) when the PINs
# are the template's, else a store made for the case (slower: the TPM makes
# its objects).
stack_token() {
  export_tcti
  if [ "$3" = "$KAVO_STACK_SO_PIN" ] && [ "$4" = "$KAVO_STACK_USER_PIN" ]; then
    cp -a "$dir/template" "$1/tpm2"
    if [ "$2" != "$KAVO_STACK_LABEL" ]; then
      python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE tokens SET label = ?", (sys.argv[2],))
db.commit()' "$1/tpm2/tpm2_pkcs11.sqlite3" "$2"
    fi
  else
    new_store "$1/tpm2" "$2" "$3" "$4"
  fi
  printf 'TPM2_PKCS11_STORE=%s\n' "$1/tpm2"
}

stack_main "$@"
