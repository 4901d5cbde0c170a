#!/usr/bin/env bash
# Key pairs and a certificate that other PKCS#11 tools make on SoftHSM2,
# with the container name as label and the ExternID (name, key spec digit,
# zero byte) as CKA_ID, are the library's containers through the bridge:
# pkcs11-tool's and p11tool's pairs encrypt and decrypt under the container
# name, and importing a certificate into the container replaces the tool's.
#   tests/bridge/peer-containers.sh <directory with kavokey and the bridge> <libsofthsm2.so>
set -euo pipefail
bin=$(cd "$1" && pwd)
kavokey=$bin/kavokey
module=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kavobridge-peer.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work" >softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
export KAVOKEY_MODULE=$bin/libkavobridge.so
export KAVOBRIDGE_TARGET=$module
export KAVOBRIDGE_RSA_CAPACITY=8
PIN=peer-user-2468
softhsm2-util --init-token --free --label PEERS --so-pin peer-so-13579 --pin "$PIN" >/dev/null
tok=(--label PEERS)
# The ExternID of container $1, key spec 1, in hex.
extern_id() { printf '%s1' "$1" | od -An -tx1 | tr -d ' \n'; printf '00'; }

pkcs11-tool --module "$module" --token-label PEERS --login --pin "$PIN" --keypairgen \
  --key-type rsa:2048 --label Made-By-Pkcs11-Tool --id "$(extern_id Made-By-Pkcs11-Tool)" \
  --usage-decrypt --usage-sign >/dev/null
if command -v p11tool >/dev/null; then
  p11tool --provider "$module" --login --set-pin="$PIN" --generate-privkey=rsa --bits=2048 \
    --label=Made-By-P11tool --id="$(extern_id Made-By-P11tool)" --mark-decrypt --mark-sign \
    "pkcs11:token=PEERS" >/dev/null 2>&1
  containers=(Made-By-Pkcs11-Tool Made-By-P11tool)
else
  containers=(Made-By-Pkcs11-Tool)
fi

echo "peers' keys" >plain.txt
for c in "${containers[@]}"; do
  printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- encrypt "$c" "${tok[@]}" \
    --in plain.txt --out "$c.bin" -- decrypt "$c" "${tok[@]}" --in "$c.bin" --out "$c.txt"
  cmp plain.txt "$c.txt"
  echo "container $c: the tool's key pair decrypts what it encrypted"
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout old.key -out old.pem -subj /CN=Old -days 2 \
  2>/dev/null
openssl x509 -in old.pem -outform DER -out old.der
openssl req -x509 -newkey rsa:2048 -nodes -keyout new.key -out new.pem -subj /CN=New -days 2 \
  2>/dev/null
pkcs11-tool --module "$module" --token-label PEERS --login --pin "$PIN" --write-object old.der \
  --type cert --label Made-By-Pkcs11-Tool --id "$(extern_id Made-By-Pkcs11-Tool)" >/dev/null
printf '%s\n' "$PIN" | "$kavokey" login --stdin "${tok[@]}" -- import-cert Made-By-Pkcs11-Tool \
  "${tok[@]}" --in new.pem
pkcs11-tool --module "$module" --token-label PEERS --list-objects --type cert >certs.txt 2>&1
[ "$(grep -c 'Certificate Object' certs.txt)" = 1 ] || { cat certs.txt; exit 1; }
grep -q 'CN=New' certs.txt || { cat certs.txt; exit 1; }
echo "the tool's certificate was found and replaced"
echo "peer containers: done."
