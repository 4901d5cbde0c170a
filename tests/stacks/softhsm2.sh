#!/usr/bin/env bash
# SoftHSM2 (Debian softhsm2): a token directory of the stack's own, named by
# the configuration in SOFTHSM2_CONF. No process runs.
#   tests/stacks/softhsm2.sh start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN
source "$(dirname "${BASH_SOURCE[0]}")/stack-lib.sh"
STACK_NAME=${STACK_NAME:-SoftHSM2}

module() {
  first_file /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so \
    /usr/lib/softhsm/libsofthsm2.so
}

# tokens_in D LABEL SO USER: a configuration and token directory in D with
# one token.
tokens_in() {
  mkdir -p "$1/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$1" >"$1/softhsm2.conf"
  SOFTHSM2_CONF=$1/softhsm2.conf softhsm2-util --init-token --free --label "$2" --so-pin "$3" \
    --pin "$4" >/dev/null
}

stack_start() {
  need_commands softhsm2-util
  local lib
  lib=$(module) || skip_stack "libsofthsm2.so is not installed"
  tokens_in "$dir" "$KAVO_STACK_LABEL" "$KAVO_STACK_SO_PIN" "$KAVO_STACK_USER_PIN"
  emit KAVO_STACK_MODULE "$lib"
  emit KAVOBRIDGE_TARGET "$lib"
  emit SOFTHSM2_CONF "$dir/softhsm2.conf"
  emit_token
}

stack_stop() { :; }

stack_token() {
  tokens_in "$1" "$2" "$3" "$4"
  printf 'SOFTHSM2_CONF=%s\n' "$1/softhsm2.conf"
}

stack_main "$@"
