#!/usr/bin/env bash
# The bridge over tpm2-pkcs11 on a software TPM (tests/stacks/tpm2.sh starts
# it in a directory of the run's own and stops it): a private data file
# rewritten (the bridge knows the module keeps a changed value in memory
# only) and read back by another process; a key pair that tpm2_ptool makes under a container's label and
# the one-byte key spec ID encrypts and decrypts under the container's
# name (the module reports an RSA ciphertext as long as the whole buffer;
# the bridge gives the modulus length); a private key import refused with
# the module's own code, the module listing no unwrap mechanism.
#   tests/bridge/tpm2-bridge.sh <directory with kavokey and the bridge> <tests/stacks>
set -uo pipefail
bin=$(cd "$1" && pwd)
stacks=$(cd "$2" && pwd)
kavokey=$bin/kavokey
work=$(mktemp -d "${TMPDIR:-/tmp}/kavobridge-tpm2.XXXXXX")
stack=$work/stack
stop() { bash "$stacks/tpm2.sh" stop "$stack" >/dev/null 2>&1; rm -rf "$work"; }
trap stop EXIT
bash "$stacks/tpm2.sh" start "$stack" >"$work/start.txt" 2>&1
rc=$?
if [ $rc = 77 ]; then
  echo "[  SKIPPED ] $(sed -n 's/^# skip: //p' "$work/start.txt")"
  exit 0
fi
[ $rc = 0 ] || { cat "$work/start.txt"; exit 1; }
set -e
source "$stack/env"
export KAVOKEY_MODULE=$bin/libkavobridge.so
# The default, not the stack's setting: the bridge must know this module.
unset KAVOBRIDGE_REWRITE_DATA
export KAVOBRIDGE_RSA_CAPACITY=8
cd "$work"
PIN=$KAVO_STACK_USER_PIN
feed() { printf '%s\n' "$PIN" | "$kavokey" login --stdin -- "$@"; }

echo "== a private data file rewritten"
printf 'the new content\n' >new.txt
feed file-create --private notes 8
feed file-write notes --in new.txt
feed file-read notes --out back.txt
cmp new.txt back.txt
[ "$(feed files | grep -c ' notes$')" = 1 ]
echo "another process reads what was written"

echo "== a key pair of tpm2_ptool as a container"
tpm2_ptool addkey --label="$KAVO_STACK_LABEL" --key-label=Peer --id=$'\x01' --userpin="$PIN" \
  --algorithm=rsa2048 >/dev/null
echo "to the tool's key" >plain.txt
feed encrypt Peer --in plain.txt --out cipher.bin -- decrypt Peer --in cipher.bin --out dec.txt
[ "$(stat -c %s cipher.bin)" = 256 ]
cmp plain.txt dec.txt
echo "the tool's pair decrypts what it encrypted"

echo "== a private key import"
openssl genrsa -traditional -out key.pem 2048 2>/dev/null
if out=$(feed import-prikey --in key.pem Imported 2>&1); then
  echo "the import succeeded on a module that cannot unwrap" >&2
  exit 1
fi
case $out in
  *0x00000013*) echo "refused with the module's code: ${out##*: }" ;;
  *) echo "$out" >&2; exit 1 ;;
esac
echo "tpm2 bridge: done."
