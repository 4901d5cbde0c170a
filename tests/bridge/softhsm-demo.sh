#!/usr/bin/env bash
# The README's demo steps over SoftHSM2 through the bridge module: a token
# made for the run in a temporary directory, the library pointed at the
# bridge with KAVOKEY_MODULE and the bridge at SoftHSM2 with
# KAVOBRIDGE_TARGET; then the other exports a standard token supports (PIN
# unblocking, RSA key pair import and export, the signature key, blanking).
# What SoftHSM2 cannot do is checked to fail with its own code.
#   tests/bridge/softhsm-demo.sh <directory with kavokey and the modules> <libsofthsm2.so>
set -euo pipefail
bin=$(cd "$1" && pwd)
kavokey=$bin/kavokey
work=$(mktemp -d "${TMPDIR:-/tmp}/kavobridge-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$work" >softhsm2.conf
export SOFTHSM2_CONF=$work/softhsm2.conf
export KAVOKEY_MODULE=$bin/libkavobridge.so
export KAVOBRIDGE_TARGET=$2
# SoftHSM2 reports no memory figures; the key-pair capacity is set.
export KAVOBRIDGE_RSA_CAPACITY=4

USER_PIN=bridge-user-2468
SO_PIN=bridge-so-13579
softhsm2-util --init-token --free --label BRIDGE-DEMO --so-pin "$SO_PIN" --pin "$USER_PIN" >/dev/null

step() { printf '\n== %s\n' "$*"; }
feed() {
  local lines=$1; shift
  printf '$ kavokey %s\n' "$*"
  printf '%s' "$lines" | "$kavokey" "$@"
}
# expect_fail <text the output must hold> <lines> <kavokey arguments...>
expect_fail() {
  local want=$1 lines=$2; shift 2
  local out
  if out=$(printf '%s' "$lines" | "$kavokey" "$@" 2>&1); then
    echo "kavokey $* succeeded; expected a failure with $want" >&2
    exit 1
  fi
  printf '%s\n' "$out"
  grep -qi -- "$want" <<<"$out" || { echo "expected $want" >&2; exit 1; }
}

# absent <text> <file>: the file does not hold the text.
absent() {
  if grep -q -- "$1" "$2"; then echo "$2 holds $1" >&2; exit 1; fi
}

step "The tokens present (GetCardCount): SoftHSM2's blank token is not among them"
"$kavokey" cards | tee cards.txt
grep -q "BRIDGE-DEMO" cards.txt
[ "$(grep -c "BRIDGE-DEMO" cards.txt)" = 1 ]

step "Open the card and log in (OpenCard, VerifyPIN)"
feed "$USER_PIN"$'\n' login --stdin --label BRIDGE-DEMO -- login-state --label BRIDGE-DEMO

step "Initialise the token (InitCard): refused without an SO PIN the token accepted"
expect_fail "0x00000054" "$USER_PIN"$'\n'"$USER_PIN"$'\n' init-token --yes --stdin
feed "$USER_PIN"$'\n' login --stdin --label BRIDGE-DEMO -- login-state --label BRIDGE-DEMO

step "Initialise the token after an SO login in the same process"
NEW_USER_PIN=bridge-user-8642
feed "$SO_PIN"$'\n'"$NEW_USER_PIN"$'\n'"$NEW_USER_PIN"$'\n' login --so --stdin --label BRIDGE-DEMO -- init-token --yes --stdin
expect_fail "0x000000A0" "$USER_PIN"$'\n' login --stdin --label BRIDGE-DEMO
USER_PIN=$NEW_USER_PIN
c="--label BRIDGE-DEMO"

step "The security officer gets a PIN of its own (ChangePIN)"
NEW_SO_PIN=bridge-so-97531
feed "$SO_PIN"$'\n'"$NEW_SO_PIN"$'\n'"$NEW_SO_PIN"$'\n' change-pin --stdin $c so
expect_fail "0x000000A0" "$SO_PIN"$'\n' login --so --stdin $c
SO_PIN=$NEW_SO_PIN

step "Import a PKCS#12 file (ImportCertFromFile)"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=kavokey bridge demo" \
  -keyout key.pem -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:demo -out demo.p12
feed "$USER_PIN"$'\n'demo$'\n' login --stdin $c -- import-pfx --stdin $c --spec 1 --in demo.p12 Demo

step "Encrypt and decrypt (EncryptData, DecryptData)"
echo "through the bridge and back" >plain.txt
feed "$USER_PIN"$'\n' login --stdin $c -- encrypt Demo --spec 1 --in plain.txt --out cipher.bin $c
feed "$USER_PIN"$'\n' login --stdin $c -- decrypt Demo --spec 1 --in cipher.bin --out back.txt $c
cmp plain.txt back.txt && echo "decrypted: $(cat back.txt)"
openssl pkeyutl -decrypt -inkey key.pem -in cipher.bin -out ossl.txt && cmp plain.txt ossl.txt &&
  echo "OpenSSL decrypts the token's ciphertext to the same text"

step "A secret key on the token, triple DES in ECB with padding (ImportSymKey, SymEncryptData, SymDecryptData)"
openssl rand 24 >des3.key
feed "$USER_PIN"$'\n' login --stdin $c -- sym-encrypt 3des --key-file des3.key --in plain.txt --out sym.bin $c
feed "$USER_PIN"$'\n' login --stdin $c -- sym-decrypt 3des --key-file des3.key --in sym.bin --out sym.txt $c
cmp plain.txt sym.txt && echo "$(wc -c <sym.bin) bytes of ciphertext, the same text back"

step "The maker's cipher and key type are not SoftHSM2's: the key import fails"
openssl rand 16 >ssf.key
expect_fail "0x30000007" "$USER_PIN"$'\n' login --stdin $c -- sym-encrypt ssf --key-file ssf.key \
  --in plain.txt --out sym.bin $c

step "A data file (KavoKeyCreateFile, KavoKeyReadData, KavoKeyWriteData, KavoKeyListFile)"
feed "$USER_PIN"$'\n' login --stdin $c -- file-create note 18 $c
feed "$USER_PIN"$'\n' login --stdin $c -- file-read $c --out note.bin note
cmp note.bin <(printf '\001%.0s' $(seq 18)) && echo "read back: 18 bytes of 0x01"
"$kavokey" files $c
# SoftHSM2 holds the value of a data object read-only: the bridge writes
# the file as a new object, which the next process reads by its name.
feed "$USER_PIN"$'\n' login --stdin $c -- file-write $c --in plain.txt note
feed "$USER_PIN"$'\n' login --stdin $c -- file-read $c --out note.bin note
cmp note.bin plain.txt && echo "read back from another process: the text written"
"$kavokey" files $c | tee files.txt
[ "$(grep -c ' note$' files.txt)" = 1 ]

step "A private file is listed only with a login; a file deleted is gone (KavoKeyDeleteFile)"
feed "$USER_PIN"$'\n' login --stdin $c -- file-create --private $c secret 8 -- files $c | tee files.txt
grep -q 'private *8 *secret' files.txt
"$kavokey" files $c | tee files.txt
absent " secret$" files.txt
feed "$USER_PIN"$'\n' login --stdin $c -- file-delete $c secret -- files $c | tee files.txt
absent " secret$" files.txt

step "The token's parameters (GetKavoKeyParam)"
"$kavokey" params $c | tee params.txt
grep -q '"BRIDGE-DEMO"' params.txt
grep -q 'certificates *1$' params.txt
grep -q 'free RSA key pairs *3$' params.txt

# Beyond the demo: the other exports a standard token supports.
step "The user PIN set anew with the SO PIN (UnblockPIN)"
UNBLOCKED_PIN=bridge-user-1357
feed "$SO_PIN"$'\n'"$UNBLOCKED_PIN"$'\n'"$UNBLOCKED_PIN"$'\n' unlock --stdin $c
expect_fail "0x000000A0" "$USER_PIN"$'\n' login --stdin $c
USER_PIN=$UNBLOCKED_PIN

step "An RSA key pair as the signature pair, its public key exported, imported once more over itself (ImportRSAKeyPair, ExportPubKey)"
openssl genrsa -out sig.pem 2048 2>/dev/null
openssl rsa -in sig.pem -outform DER -out sig-pri.der 2>/dev/null
openssl rsa -in sig.pem -RSAPublicKey_out -outform DER -out sig-pub.der 2>/dev/null
for round in 1 2; do
  feed "$USER_PIN"$'\n' login --stdin $c -- import-rsa $c --spec 2 --in sig-pub.der --key-file sig-pri.der Sig
  "$kavokey" export-pubkey $c --spec 2 --out exported.der Sig
  cmp sig-pub.der exported.der && echo "round $round: the public key exported is the one imported"
done

step "The signature key encrypts with the private key, the public key recovers (EncryptData, DecryptData, key spec 2)"
feed "$USER_PIN"$'\n' login --stdin $c -- encrypt $c --spec 2 --in plain.txt --out signed.bin Sig
"$kavokey" decrypt $c --spec 2 --in signed.bin --out recovered.txt Sig
cmp plain.txt recovered.txt
openssl pkeyutl -verifyrecover -pubin -inkey <(openssl rsa -in sig.pem -pubout 2>/dev/null) \
  -in signed.bin -out ossl-recovered.txt && cmp plain.txt ossl-recovered.txt &&
  echo "OpenSSL recovers the same text with the public key"

step "The token blanked with the SO PIN the library kept (VerifyPIN as SO, KavoKeyBlank)"
feed "$SO_PIN"$'\n' blank --stdin --yes $c
"$kavokey" params --label "Mirel Token" | tee params.txt
grep -q 'certificates *0$' params.txt
expect_fail "0x00000102" "$USER_PIN"$'\n' login --stdin --label "Mirel Token"

printf '\nbridge demo: done.\n'
