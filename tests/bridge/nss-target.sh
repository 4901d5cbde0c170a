#!/usr/bin/env bash
# NSS's soft token (libsoftokn3.so) as the bridge's target, loaded directly:
# it answers C_Initialize without its parameters with CKR_ARGUMENTS_BAD,
# so the bridge hands it KAVOBRIDGE_INIT_ARGS in pReserved. A database made
# for the run with certutil; an RSA key pair imported, used, found again
# and its public half exported; a triple DES key imported and used; the
# refusal of data files named in words.
#   tests/bridge/nss-target.sh <directory with kavokey and the bridge> <libsoftokn3.so>
set -euo pipefail
bin=$(cd "$1" && pwd)
kavokey=$bin/kavokey
work=$(mktemp -d "${TMPDIR:-/tmp}/kavobridge-nss.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

PIN=nss-user-2468
mkdir db
printf '%s\n' "$PIN" >pin.txt
certutil -N -d "sql:$work/db" -f pin.txt
export KAVOKEY_MODULE=$bin/libkavobridge.so
export KAVOBRIDGE_TARGET=$2
export KAVOBRIDGE_RSA_CAPACITY=4
tok=(--label "NSS Certificate DB")

echo "== without its parameters the module does not start"
if out=$("$kavokey" cards 2>&1); then
  case $out in *"NSS Certificate DB"*) echo "listed without parameters" >&2; exit 1 ;; esac
fi
echo "$out"

echo "== with KAVOBRIDGE_INIT_ARGS"
export KAVOBRIDGE_INIT_ARGS="configdir='sql:$work/db' certPrefix='' keyPrefix='' secmod='secmod.db'"
"$kavokey" cards | tee cards.txt
grep -q '"NSS Certificate DB"' cards.txt
openssl genrsa -traditional -out key.pem 2048 2>/dev/null
openssl rsa -in key.pem -RSAPublicKey_out -out pub.pem 2>/dev/null
echo "through the bridge to NSS" >plain.txt
printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- import-rsa Box "${tok[@]}" \
  --in pub.pem --key-file key.pem
# A second process finds the container again.
printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- encrypt Box "${tok[@]}" \
  --in plain.txt --out cipher.bin -- decrypt Box "${tok[@]}" --in cipher.bin --out back.txt
cmp plain.txt back.txt
# NSS keeps no CKA_MODULUS_BITS on a created public key; the bridge gives it.
printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- export-pubkey Box "${tok[@]}" \
  --out exported.der
openssl rsa -RSAPublicKey_in -inform DER -in exported.der -RSAPublicKey_out -outform PEM \
  -out exported.pem 2>/dev/null
cmp exported.pem pub.pem
# NSS answers an ECB length query with two blocks more than the input; the
# bridge gives the input's length, which is the buffer the library has.
openssl rand 24 >3des.key
printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- sym-encrypt "${tok[@]}" \
  --key-file 3des.key --in plain.txt --out sym.bin 3des -- sym-decrypt "${tok[@]}" \
  --key-file 3des.key --in sym.bin --out sym.txt 3des
cmp plain.txt sym.txt
# NSS keeps no data objects: kavokey says what the token lacks, beside the
# module's code, for either kind of file.
for kind in "" --private; do
  if out=$(printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- \
    file-create $kind "${tok[@]}" note 4 2>&1); then
    echo "a data file was made on NSS" >&2; exit 1
  fi
  echo "$out"
  case "$kind:$out" in
    --private:*"this token keeps no data files"*0x00000013*) ;;
    :*"this token keeps no public data files"*"file-create --private"*0x00000013*) ;;
    *) echo "file-create $kind: the refusal is not named" >&2; exit 1 ;;
  esac
done
echo "nss target: done."
