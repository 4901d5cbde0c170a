#!/usr/bin/env bash
# NSS's soft token through p11-kit's proxy (the bridge's default target): a
# user module file with `x-init-reserved: configdir='sql:DIR/nssdb' ...` in
# a p11-kit user configuration of the stack's own (HOME), where the
# system's modules are switched off. p11-kit reads user module files only
# for users other than root: run by root, the clients must run as nobody
# (KAVO_STACK_RUN_AS=65534; tests/stacks/run.sh does it).
#   tests/stacks/nss-p11kit.sh start DIR | stop DIR | token DIR CASE LABEL SO-PIN USER-PIN
NSS_VIA_P11KIT=1
STACK_NAME="NSS softokn through p11-kit"
NSS_SOURCED=1
source "$(dirname "${BASH_SOURCE[0]}")/nss.sh"
stack_main "$@"
