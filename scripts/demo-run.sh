#!/usr/bin/env bash
# The demo itself: the library at work on a fresh soft token store of its
# own, in a temporary directory that is removed at the end. PINs are fed on
# standard input, as a script does; the demo says which ones it set.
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

step() { printf '\n== %s\n' "$*"; }
# Shows a command as typed, then runs it.
run() { printf '$ %s\n' "$(basename "$1") ${*:2}"; "$@"; }
# Runs kavokey with the lines given fed on standard input.
feed() {
  local lines=$1; shift
  printf '$ kavokey %s\n' "$*"
  printf '%s' "$lines" | "$kavokey" "$@"
}
have_verb() { "$kavokey" help | grep -q "^  $1 "; }
skip() { printf '(skipped: this build has no kavokey %s verb yet)\n' "$1"; }

echo "kavokey demo: built in $bin; working in $work"
cd "$work"

step "A fresh soft token store: one slot, a token not initialised yet"
run "$kavotoken" create
run "$kavotoken" set 1 label=KAVO-DEMO serial=KD20260000010000 hardware=3.0 rsa-capacity=4
run "$kavotoken" show

step "Initialise the token through the library (InitCard)"
if have_verb init-token; then
  feed "$USER_PIN"$'\n' init-token --yes --stdin
  echo "user PIN set: $USER_PIN (a token without an SO PIN takes it as SO PIN too)"
else
  skip init-token
  run "$kavotoken" init 1 KAVO-DEMO <<<"$SO_PIN"$'\n'"$USER_PIN"
fi

step "Give the security officer a PIN of its own (ChangePIN)"
if have_verb change-pin; then
  feed "$USER_PIN"$'\n'"$SO_PIN"$'\n' change-pin so --stdin
  echo "SO PIN set: $SO_PIN"
else
  skip change-pin
fi

step "Log in (VerifyPIN) and ask the login state in the same process"
if have_verb login && have_verb login-state; then
  feed "$USER_PIN"$'\n' login --stdin -- login-state
else
  skip login
fi

step "Import a PKCS#12 file (ImportCertFromFile)"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=kavokey demo" \
  -keyout "demo-key.pem" -out "demo-cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "demo-key.pem" -in "demo-cert.pem" \
  -name "kavokey demo" -passout "pass:$PFX_PASSWORD" -out "demo.p12"
echo "made demo.p12 (RSA 2048, CN=kavokey demo, password $PFX_PASSWORD)"
imported=no
if have_verb import-pfx && have_verb login; then
  feed "$USER_PIN"$'\n'"$PFX_PASSWORD"$'\n' \
    login --stdin -- import-pfx --stdin "$CONTAINER" 1 "demo.p12"
  imported=yes
else
  skip import-pfx
fi

step "Encrypt with the container's public key and decrypt on the token (EncryptData, DecryptData)"
if [ $imported = yes ] && have_verb encrypt && have_verb decrypt; then
  echo "The token keeps the key; this text goes through it." >"plain.txt"
  feed "$USER_PIN"$'\n' login --stdin -- \
    encrypt "$CONTAINER" --spec 1 --in "plain.txt" --out "cipher.bin"
  echo "ciphertext: $(wc -c <"cipher.bin") bytes"
  feed "$USER_PIN"$'\n' login --stdin -- \
    decrypt "$CONTAINER" --spec 1 --in "cipher.bin" --out "decrypted.txt"
  if cmp -s "plain.txt" "decrypted.txt"; then
    echo "decrypted text: $(cat "decrypted.txt")"
  else
    echo "decrypted text differs from the original" >&2
    exit 1
  fi
  # The same ciphertext opens with OpenSSL's copy of the private key.
  openssl pkeyutl -decrypt -inkey "demo-key.pem" -in "cipher.bin" \
    -out "openssl.txt" && cmp -s "plain.txt" "openssl.txt" &&
    echo "OpenSSL decrypts the token's ciphertext to the same text"
else
  skip "encrypt/decrypt"
fi

step "A secret key on the token: the maker's block cipher, ECB with padding (ImportSymKey, SymEncryptData, SymDecryptData)"
if have_verb sym-encrypt && have_verb sym-decrypt; then
  openssl rand 16 >ssf.key
  feed "$USER_PIN"$'\n' login --stdin -- \
    sym-encrypt ssf --key-file ssf.key --in plain.txt --out sym.bin
  feed "$USER_PIN"$'\n' login --stdin -- \
    sym-decrypt ssf --key-file ssf.key --in sym.bin --out sym.txt
  if cmp -s plain.txt sym.txt; then
    echo "$(wc -c <plain.txt) bytes in, $(wc -c <sym.bin) bytes of ciphertext, the same text back"
  else
    echo "the symmetric round trip changed the text" >&2
    exit 1
  fi
else
  skip "sym-encrypt/sym-decrypt"
fi

step "Keep a data file on the token (KavoKeyCreateFile, KavoKeyWriteData, KavoKeyReadData)"
if have_verb file-create && have_verb file-write && have_verb file-read && have_verb files; then
  printf 'kept on the token\n' >"note.txt"
  feed "$USER_PIN"$'\n' login --stdin -- file-create note 18
  feed "$USER_PIN"$'\n' login --stdin -- file-write note "note.txt"
  feed "$USER_PIN"$'\n' login --stdin -- file-read note "note-back.txt"
  echo "read back: $(cat "note-back.txt")"
  run "$kavokey" files
else
  skip "file"
fi

step "The token's parameters (GetKavoKeyParam)"
if have_verb params; then
  run "$kavokey" params
else
  skip params
fi

step "The store as the soft token sees it"
run "$kavotoken" show

printf '\nkavokey demo: done. PINs set: user %s, SO %s (the store is removed now).\n' \
  "$USER_PIN" "$SO_PIN"
