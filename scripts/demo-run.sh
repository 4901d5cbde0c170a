#!/usr/bin/env bash
# The demo itself: the library at work on a fresh soft token store of its
# own, in a temporary directory that is removed at the end. PINs are fed on
# standard input, as a script does; the demo says which ones it set. Each
# step prints one line saying what it shows, then the commands and what
# they answer.
#   scripts/demo-run.sh <directory with kavokey, kavotoken and the libraries>
set -euo pipefail
bin=$(cd "$1" && pwd)
kavokey=$bin/kavokey
kavotoken=$bin/kavotoken

work=$(mktemp -d "${TMPDIR:-/tmp}/kavokey-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The soft token module finds its store here; nothing else is touched.
export KAVO_SOFTTOKEN_DIR=$work/store

USER_PIN=demo-user-2468
SO_PIN=demo-so-13579
PFX_PASSWORD=demo-pfx
CONTAINER=DemoContainer

n=0
step() { n=$((n + 1)); printf '\n== %d. %s\n' "$n" "$*"; }
# Shows a command as typed, then runs it.
run() { printf '$ %s\n' "$(basename "$1") ${*:2}"; "$@"; }
# Runs kavokey with the lines given fed on standard input.
feed() {
  local lines=$1; shift
  printf '$ kavokey %s\n' "$*"
  printf '%s' "$lines" | "$kavokey" "$@"
}

echo "kavokey demo: built in $bin; working in $work"
cd "$work"

step "A soft token store with one slot; its token gets a label, a 16-character serial and the maker's 8-byte token record (aux-record)"
run "$kavotoken" create
run "$kavotoken" set 1 label=KAVO-DEMO serial=KD20260000010000 hardware=3.0 rsa-capacity=4 \
  aux-record=0000030100000000

step "InitCard initialises the token with user PIN $USER_PIN (a token without an SO PIN takes it as SO PIN too)"
feed "$USER_PIN"$'\n'"$USER_PIN"$'\n' init-token --yes --stdin

step "ChangePIN gives the security officer a PIN of its own: $SO_PIN"
feed "$USER_PIN"$'\n'"$SO_PIN"$'\n'"$SO_PIN"$'\n' change-pin so --stdin

step "Files for the token: a PKCS#12 file (RSA 2048, password $PFX_PASSWORD), a text, a secret key"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=kavokey demo" \
  -keyout demo-key.pem -out demo-cert.pem 2>/dev/null
openssl pkcs12 -export -inkey demo-key.pem -in demo-cert.pem \
  -name "kavokey demo" -passout "pass:$PFX_PASSWORD" -out demo.p12
echo "The token keeps the key; this text goes through it." >plain.txt
openssl rand 16 >ssf.key
printf 'kept on the token\n' >note.txt
echo "made demo.p12, plain.txt, ssf.key (16 bytes for the maker's cipher) and note.txt"

step "One login (VerifyPIN); every verb after '--' runs in the same process with it in force"
feed "$USER_PIN"$'\n'"$PFX_PASSWORD"$'\n' login --stdin \
  -- login-state \
  -- import-pfx --stdin "$CONTAINER" --spec 1 --in demo.p12 \
  -- encrypt "$CONTAINER" --in plain.txt --out cipher.bin \
  -- decrypt "$CONTAINER" --in cipher.bin --out decrypted.txt \
  -- sym-encrypt ssf --key-file ssf.key --in plain.txt --out sym.bin \
  -- sym-decrypt ssf --key-file ssf.key --in sym.bin --out sym.txt \
  -- file-create note 18 \
  -- file-write note --in note.txt \
  -- file-create secret 8 --private \
  -- file-read note --out note-back.txt

step "The round trips give the text back, and OpenSSL decrypts the token's RSA ciphertext with its copy of the key"
cmp plain.txt decrypted.txt && echo "RSA: $(cat decrypted.txt)"
cmp plain.txt sym.txt && echo "maker's cipher (ECB, padded): $(wc -c <plain.txt) bytes in, $(wc -c <sym.bin) out, the same text back"
openssl pkeyutl -decrypt -inkey demo-key.pem -in cipher.bin -out openssl.txt
cmp plain.txt openssl.txt && echo "OpenSSL: the same text"
echo "file note: $(cat note-back.txt)"

step "Without a login only the public file is listed; the private one needs a login"
run "$kavokey" files

step "GetKavoKeyParam: a 16-character serial ending in 0000 is answered as its first 12 characters; token record bytes 2 and 3 are bytes 2 and 3 (03, 01) of the record set in step 1"
run "$kavokey" params

step "The store as the soft token sees it"
run "$kavotoken" show

printf '\nkavokey demo: done. PINs set: user %s, SO %s (the store is removed now).\n' \
  "$USER_PIN" "$SO_PIN"
