#!/usr/bin/env bash
# The table of docs/tokens.md: each export (and the kavokey verb that drives
# it) tried on each token stack, with kavokey (or, for the exports no verb
# drives, kavo_table_calls) through the bridge module, on a fresh token of
# the stack for each row. A cell says "works" when the result was checked
# (from a second process where the token keeps something), "refused: CODE
# NAME, why" or "not on this module: why"; the why comes from
# token-notes.txt when the code is the one a note explains, else from
# kavokey's own words. The stacks run already (the CTest fixtures start
# them in STACKS/<name>).
#   tests/stacks/token-table.sh BIN STACKS OUT
# BIN holds kavokey, libkavobridge.so and kavo_table_calls. When a stack
# did not start, the table is not made: a line "[  SKIPPED ] ..." and exit 0
# without OUT.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BIN STACKS OUT" >&2; exit 2; }
# A stack the bridge does not reach is tried too: its cells say so.
export KAVO_STACK_UNREACHABLE_OK=1
bin=$(cd "$1" && pwd)
roots=$(cd "$2" && pwd)
outfile=$3
here=$(cd "$(dirname "$0")" && pwd)
kavokey=$bin/kavokey
calls=$bin/kavo_table_calls
bridge=$bin/libkavobridge.so
notes=$here/token-notes.txt

STACKS=(softhsm2 tpm2 nss nss-p11kit opencryptoki)
for s in "${STACKS[@]}"; do
  if [ -s "$roots/$s/skip" ] && [ ! -e "$roots/$s/unreachable" ]; then
    echo "[  SKIPPED ] the $s stack did not start: $(cat "$roots/$s/skip")"
    exit 0
  fi
  [ -s "$roots/$s/env" ] || { echo "no $s stack runs in $roots/$s" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kavo-token-table.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The inputs every row may use, made once.
keys=$work/keys
mkdir "$keys"
(
  cd "$keys"
  openssl genrsa -out key.pem 2048 2>/dev/null
  openssl rsa -in key.pem -outform DER -out pri.der 2>/dev/null
  openssl rsa -in key.pem -RSAPublicKey_out -outform DER -out pub.der 2>/dev/null
  openssl req -x509 -new -key key.pem -sha256 -days 30 -subj "/CN=kavokey token table" \
    -out cert.pem 2>/dev/null
  openssl x509 -in cert.pem -outform DER -out cert.der
  openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:table -out key.p12
  openssl rand 8 >des.key
  openssl rand 24 >3des.key
  openssl rand 16 >ssf.key
  openssl enc -sm4-ecb -K "$(od -An -tx1 ssf.key | tr -d ' \n')" -in pri.der -out pri.ssf
  printf 'the same text back\n' >plain.txt
)
chmod -R a+rX "$keys"

# --- running on one stack -------------------------------------------------

# new_token: a fresh token of the stack $stack for the row, in $case; the
# environment it needs in $tokenenv.
new_token() {
  case=$(mktemp -d "$work/case.XXXXXX")
  chmod 777 "$case"
  local line
  tokenenv=()
  while IFS= read -r line; do
    [ -n "$line" ] && tokenenv+=("$line")
  done < <("$here/run.sh" "$sdir" "$here/$stack.sh" token "$sdir" "$case/token" "$LABEL" "$SO" "$USER_PIN")
}

# run CMD...: a client of the stack, on the row's token.
run() { "$here/run.sh" "$sdir" env "${tokenenv[@]}" KAVOKEY_MODULE="$bridge" "$@"; }

# kk INPUT ARGS...: kavokey with INPUT on its standard input; $out, $rc.
kk() {
  local input=$1
  shift
  rc=0
  out=$(printf '%s' "$input" | run "$kavokey" "$@" 2>&1) || rc=$?
}

# calls ARGS...: kavo_table_calls; $out, $rc.
calls() {
  rc=0
  out=$(run "$calls" "$@" 2>&1) || rc=$?
  return $rc
}

# The cell of a failure: "refused: CODE NAME, why", the why from a note
# on this stack and row for that code, else kavokey's words.
refused() {
  local code name words note
  code=$(grep -oE '0x[0-9A-Fa-f]{8}' <<<"$out" | tail -n 1 || true)
  name=$(sed -n 's/.*(0x[0-9A-Fa-f]\{8\}, \([A-Z_0-9]*\)).*/\1/p' <<<"$out" | tail -n 1)
  [ -n "$name" ] || name=$(sed -n 's/^name=//p' <<<"$out" | tail -n 1)
  words=$(grep -E '^kavokey [a-z-]+: ' <<<"$out" | tail -n 1 |
    sed 's/^kavokey [a-z-]*: //; s/ (0x[0-9A-Fa-f]\{8\}[^)]*)$//')
  [ -n "$words" ] || words=$(sed -n 's/^words=//p' <<<"$out" | tail -n 1)
  [ -n "$words" ] || words=$(sed -n 's/^message=//p' <<<"$out" | tail -n 1)
  note=$(awk -F'|' -v s="$stack" -v r="$row" -v c="$code" \
    '($1 == s || $1 == "*") && ($2 == r || $2 == "*") && tolower($3) == tolower(c) { print $4 "|" $5; exit }' \
    "$notes")
  if [ "${note%%|*}" = absent ]; then
    cell="not on this module: ${note#*|}"
  elif [ -n "$note" ]; then
    cell="refused: ${code:-?}${name:+ $name}, ${note#*|}"
  else
    cell="refused: ${code:-?}${name:+ $name}, ${words:-no words}"
  fi
}

# left_behind: after a failed import, what the token holds (the row's token
# was empty), as pkcs11-tool lists it through the module itself; appended
# to the cell when it is anything.
left_behind() {
  local module listing n
  module=$(source "$sdir/env" && echo "$KAVO_STACK_MODULE")
  listing=$(run pkcs11-tool --module "$module" --token-label "$LABEL" --login --pin "$USER_PIN" \
    --list-objects 2>/dev/null) || return 0
  n=$(grep -cE '^(Private Key|Public Key|Certificate|Data) Object' <<<"$listing" || true)
  [ "$n" -gt 0 ] || return 0
  local kinds
  kinds=$(grep -oE '^(Private Key|Public Key|Certificate|Data) Object' <<<"$listing" | sed 's/ Object//' |
    tr 'A-Z' 'a-z' | sort | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%d%s", sep, n, $0; sep = ", " }')
  cell="$cell; **leaves $kinds behind**"
}

# import_step INPUT ARGS...: a step that imports; a refusal also says what
# the failed import left on the token.
import_step() {
  step "$@" && return 0
  left_behind
  return 1
}

# A step that must succeed for the row to go on; else the row's cell is its
# refusal.
step() {
  kk "$@"
  if [ $rc -ne 0 ]; then refused; return 1; fi
}

U() { printf '%s\n' "$USER_PIN"; }
# The user PIN as a line of input (a command substitution would drop the
# line's end).
UL() { printf '%s\n%s' "$USER_PIN" "${1:-}"; }
L=(--label)

# --- the rows -------------------------------------------------------------
# Each row_<id> sets $cell; a row name, its export and its verb are listed
# in ROWS below.

row_count() {
  step "" cards || return 0
  grep -qF "label \"$LABEL\"" <<<"$out" && cell=works || cell="reports success, but the token is not listed"
}
row_open() { step "" open && cell=works; }
row_openlabel() { step "" open "${L[@]}" "$LABEL" && cell=works; }
row_openindex() {
  step "" cards || return 0
  local n
  n=$(sed -n "s/^ *\([0-9]*\): slot .*, label \"$LABEL\"$/\1/p" <<<"$out" | head -n 1)
  step "" open --index "${n:-0}" && cell=works
}
row_close() { calls closecard "$LABEL" && cell=works || refused; }
row_verify() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" || return 0
  kk "" login-state "${L[@]}" "$LABEL"
  [ $rc -eq 1 ] && cell=works || cell="reports success, but the next process is logged in"
}
row_isverified() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- login-state "${L[@]}" "$LABEL" && cell=works
}
row_reset() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- logout "${L[@]}" "$LABEL" || return 0
  kk "$(U)" login --stdin "${L[@]}" "$LABEL" -- logout "${L[@]}" "$LABEL" -- login-state "${L[@]}" "$LABEL"
  [ $rc -eq 1 ] && cell=works || cell="reports success, but the user stays logged in"
}
row_changepin() {
  step "$USER_PIN"$'\n'"$NEW_PIN"$'\n'"$NEW_PIN"$'\n' change-pin --stdin "${L[@]}" "$LABEL" user || return 0
  step "$NEW_PIN"$'\n' login --stdin "${L[@]}" "$LABEL" && cell=works
}
row_unlock() {
  step "$SO"$'\n'"$NEW_PIN"$'\n'"$NEW_PIN"$'\n' unlock --stdin "${L[@]}" "$LABEL" || return 0
  step "$NEW_PIN"$'\n' login --stdin "${L[@]}" "$LABEL" && cell=works
}
row_initcard() {
  step "$SO"$'\n'"$NEW_PIN"$'\n'"$NEW_PIN"$'\n' login --so --stdin "${L[@]}" "$LABEL" -- init-token --yes --stdin ||
    return 0
  step "$NEW_PIN"$'\n' login --stdin "${L[@]}" "$LABEL" && cell=works
}
row_initcardspace() {
  calls initcardspace "$LABEL" "$SO" "$NEW_PIN" || { refused; return 0; }
  step "$NEW_PIN"$'\n' login --stdin "${L[@]}" "$LABEL" && cell=works
}
# Documented to do nothing on every token: "works" is its KEY_OK.
row_initcardex() {
  calls initcardex && cell="works (does nothing, on every token)" || refused
}
row_blank() {
  step "$SO"$'\n' blank --stdin --yes "${L[@]}" "$LABEL" || return 0
  kk "" params "${L[@]}" "Mirel Token"
  grep -q 'certificates *0$' <<<"$out" && cell=works ||
    cell="reports success, but no blank token \"Mirel Token\" is found"
}
# --strict: a figure the token cannot give fails the verb, as it fails the
# export, instead of a warning.
row_params() { step "" params --strict "${L[@]}" "$LABEL" && cell=works; }
row_importcert() {
  import_step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-cert "${L[@]}" "$LABEL" --in "$keys/cert.der" Table ||
    return 0
  kk "" params "${L[@]}" "$LABEL"
  grep -q 'certificates *1$' <<<"$out" && cell=works || cell="reports success, but the token counts no certificate"
}
row_importpfx() {
  import_step "$(UL $'table\n')" login --stdin "${L[@]}" "$LABEL" -- import-pfx --stdin "${L[@]}" "$LABEL" --spec 1 \
    --in "$keys/key.p12" Table || return 0
  roundtrip 1 && cell=works
}
row_importpub() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-pubkey "${L[@]}" "$LABEL" --in "$keys/pub.der" Table ||
    return 0
  step "" export-pubkey "${L[@]}" "$LABEL" --out "$case/exported.der" Table || return 0
  cmp -s "$keys/pub.der" "$case/exported.der" && cell=works || cell="reports success, but exports another key"
}
row_importpri() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-pubkey "${L[@]}" "$LABEL" --in "$keys/pub.der" Table \
    -- import-prikey "${L[@]}" "$LABEL" --in "$keys/pri.der" Table || return 0
  roundtrip 1 && cell=works
}
row_importrsa() {
  import_step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-rsa "${L[@]}" "$LABEL" --spec 1 --in "$keys/pub.der" \
    --key-file "$keys/pri.der" Table || return 0
  roundtrip 1 && cell=works
}
row_ssf() {
  calls ssf "$LABEL" "$USER_PIN" "$keys/pri.ssf" "$keys/ssf.key" || { refused; return 0; }
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-pubkey "${L[@]}" "$LABEL" --in "$keys/pub.der" SSF ||
    return 0
  container=SSF roundtrip 1 && cell=works
}
row_export() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-pubkey "${L[@]}" "$LABEL" --in "$keys/pub.der" Table ||
    return 0
  step "" export-pubkey "${L[@]}" "$LABEL" --out "$case/exported.der" Table || return 0
  cmp -s "$keys/pub.der" "$case/exported.der" && cell=works || cell="reports success, but exports another key"
}
row_encrypt() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-pubkey "${L[@]}" "$LABEL" --in "$keys/pub.der" Table ||
    return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- encrypt "${L[@]}" "$LABEL" --spec 1 --in "$keys/plain.txt" \
    --out "$case/cipher.bin" Table || return 0
  openssl pkeyutl -decrypt -inkey "$keys/key.pem" -in "$case/cipher.bin" -out "$case/back.txt" 2>/dev/null &&
    cmp -s "$keys/plain.txt" "$case/back.txt" && cell=works ||
    cell="reports success, but OpenSSL does not decrypt the ciphertext"
}
row_decrypt() {
  kk "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-rsa "${L[@]}" "$LABEL" --spec 1 --in "$keys/pub.der" \
    --key-file "$keys/pri.der" Table
  if [ $rc -ne 0 ]; then
    cell="not on this module: needs a private key, which ImportRSAKey cannot bring in here"
    return 0
  fi
  openssl pkeyutl -encrypt -pubin -inkey <(openssl rsa -in "$keys/key.pem" -pubout 2>/dev/null) \
    -in "$keys/plain.txt" -out "$case/cipher.bin"
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- decrypt "${L[@]}" "$LABEL" --spec 1 --in "$case/cipher.bin" \
    --out "$case/back.txt" Table || return 0
  cmp -s "$keys/plain.txt" "$case/back.txt" && cell=works || cell="reports success, but decrypts to another text"
}
# roundtrip SPEC: the container's pair encrypts (token) and decrypts (token)
# the text back; a failure sets $cell.
roundtrip() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- encrypt "${L[@]}" "$LABEL" --spec "$1" --in "$keys/plain.txt" \
    --out "$case/rt.bin" "${container:-Table}" || return 1
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- decrypt "${L[@]}" "$LABEL" --spec "$1" --in "$case/rt.bin" \
    --out "$case/rt.txt" "${container:-Table}" || return 1
  cmp -s "$keys/plain.txt" "$case/rt.txt" || { cell="reports success, but decrypts to another text"; return 1; }
}
row_symkey() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- import-symkey "${L[@]}" "$LABEL" --key-file "$keys/3des.key" 3des &&
    cell=works
}
# sym ALG: encrypt and decrypt back with the token; single and triple DES
# checked against OpenSSL too.
sym() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- sym-encrypt "${L[@]}" "$LABEL" "$1" --key-file "$keys/$1.key" \
    --in "$keys/plain.txt" --out "$case/sym.bin" || return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- sym-decrypt "${L[@]}" "$LABEL" "$1" --key-file "$keys/$1.key" \
    --in "$case/sym.bin" --out "$case/sym.txt" || return 0
  cmp -s "$keys/plain.txt" "$case/sym.txt" || { cell="reports success, but decrypts to another text"; return 0; }
  local cipher=
  case $1 in des) cipher="-des-ecb -provider legacy -provider default" ;; 3des) cipher=-des-ede3-ecb ;; esac
  if [ -n "$cipher" ]; then
    # shellcheck disable=SC2086
    openssl enc $cipher -K "$(od -An -tx1 "$keys/$1.key" | tr -d ' \n')" -in "$keys/plain.txt" \
      -out "$case/ossl.bin" 2>/dev/null
    cmp -s "$case/sym.bin" "$case/ossl.bin" || { cell="reports success, but OpenSSL's ciphertext differs"; return 0; }
  fi
  cell=works
}
row_des() { sym des; }
row_3des() { sym 3des; }
row_ssfcipher() { sym ssf; }
# file_rt TYPE: a file made, written and read back by a second process.
row_createpub() {
  step "" file-create "${L[@]}" "$LABEL" note 8 || return 0
  kk "" files "${L[@]}" "$LABEL"
  grep -q ' note$' <<<"$out" && cell=works || cell="reports success, but the file is not listed"
}
row_createpriv() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-create --private "${L[@]}" "$LABEL" note 8 || return 0
  kk "$(U)" login --stdin "${L[@]}" "$LABEL" -- files "${L[@]}" "$LABEL"
  grep -q ' note$' <<<"$out" && cell=works || cell="reports success, but the file is not listed"
}
# write TYPE-OPTIONS...: a file rewritten, read back by a second process.
write() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-create "$@" "${L[@]}" "$LABEL" note 8 || return 0
  printf 'rewritten, and longer than before\n' >"$case/new.txt"
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-write "${L[@]}" "$LABEL" --in "$case/new.txt" note ||
    return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-read "${L[@]}" "$LABEL" --out "$case/read.bin" note ||
    return 0
  if cmp -s "$case/new.txt" "$case/read.bin"; then
    cell=works
  elif cmp -s "$case/read.bin" <(printf '\001%.0s' 1 2 3 4 5 6 7 8); then
    cell="reports success, but the next process reads the old content"
  else
    local n
    n=$(wc -c <"$case/read.bin")
    if [ "$n" -eq 0 ]; then
      cell="reports success, but the next process reads an empty value"
    else
      cell="reports success, but the next process reads $n other bytes"
    fi
  fi
}
row_writepub() { write; }
row_writepriv() { write --private; }
row_read() {
  step "" file-create "${L[@]}" "$LABEL" note 8 || return 0
  step "" file-read "${L[@]}" "$LABEL" --out "$case/read.bin" note || return 0
  cmp -s "$case/read.bin" <(printf '\001%.0s' 1 2 3 4 5 6 7 8) && cell=works ||
    cell="reports success, but reads other bytes"
}
row_readpriv() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-create --private "${L[@]}" "$LABEL" note 8 || return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-read "${L[@]}" "$LABEL" --out "$case/read.bin" note ||
    return 0
  cmp -s "$case/read.bin" <(printf '\001%.0s' 1 2 3 4 5 6 7 8) && cell=works ||
    cell="reports success, but reads other bytes"
}
row_delete() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-create --private "${L[@]}" "$LABEL" note 8 || return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-delete "${L[@]}" "$LABEL" note || return 0
  kk "$(U)" login --stdin "${L[@]}" "$LABEL" -- files "${L[@]}" "$LABEL"
  grep -q ' note$' <<<"$out" && cell="reports success, but the file is still listed" || cell=works
}
row_list() {
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- file-create --private "${L[@]}" "$LABEL" note 8 || return 0
  step "$(U)" login --stdin "${L[@]}" "$LABEL" -- files "${L[@]}" "$LABEL" || return 0
  grep -q 'private *8 *note$' <<<"$out" && cell=works || cell="reports success, but does not list the file"
}
row_lasterror() { calls lasterror "$LABEL" && cell=works || refused; }

# id|export|verb (the verb as run, or what runs it)
ROWS=(
  "count|GetCardCount|cards"
  "open|OpenCard|open"
  "openlabel|OpenSpecCard|open --label"
  "openindex|OpenCardByIndex|open --index"
  "close|CloseCard|(every verb; kavo_table_calls closecard)"
  "verify|VerifyPIN|login"
  "isverified|IsUserPINVerified|login-state"
  "reset|ResetPIN|logout"
  "changepin|ChangePIN|change-pin user"
  "unlock|UnLock|unlock"
  "initcard|InitCard|login --so -- init-token"
  "initcardspace|InitCardSpace|(kavo_table_calls initcardspace)"
  "initcardex|InitCardEx|(kavo_table_calls initcardex)"
  "blank|KavoKeyBlank|blank"
  "params|GetKavoKeyParam|params"
  "importcert|ImportCert|import-cert"
  "importpfx|ImportCertFromFile|import-pfx"
  "importpub|ImportPubKey|import-pubkey"
  "importpri|ImportPriKey|import-prikey"
  "importrsa|ImportRSAKey|import-rsa"
  "ssf|ImportSsfEncPriKey|(kavo_table_calls ssf)"
  "export|ExportPubKey|export-pubkey"
  "encrypt|EncryptData|encrypt"
  "decrypt|DecryptData|decrypt"
  "symkey|ImportSymKey|import-symkey 3des"
  "des|SymEncryptData, SymDecryptData: single DES|sym-encrypt des, sym-decrypt des"
  "3des|SymEncryptData, SymDecryptData: triple DES|sym-encrypt 3des, sym-decrypt 3des"
  "ssfcipher|SymEncryptData, SymDecryptData: the maker's cipher|sym-encrypt ssf, sym-decrypt ssf"
  "createpub|KavoKeyCreateFile: public|file-create"
  "createpriv|KavoKeyCreateFile: private|file-create --private"
  "writepub|KavoKeyWriteData: public|file-write"
  "writepriv|KavoKeyWriteData: private|file-write"
  "read|KavoKeyReadData: public|file-read"
  "readpriv|KavoKeyReadData: private|file-read"
  "delete|KavoKeyDelFile|file-delete"
  "list|KavoKeyListFile|files"
  "lasterror|GetLastErrorMsg|(every verb's error line; kavo_table_calls lasterror)"
)

# The upstream version of a Debian package ("2.6" of 2.6.1-2.1).
version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/^\([0-9]*\.[0-9]*\).*/\1/'
}
TITLES=(
  "SoftHSM2 $(version softhsm2)"
  "tpm2-pkcs11 $(version libtpm2-pkcs11-1), swtpm $(version swtpm)"
  "NSS softokn $(version libnss3), directly"
  "NSS softokn $(version libnss3), through p11-kit"
  "openCryptoki $(version opencryptoki) soft token"
)

declare -A CELLS
for stack in "${STACKS[@]}"; do
  sdir=$roots/$stack
  # shellcheck disable=SC1090
  LABEL=$(source "$sdir/env" && echo "$KAVO_STACK_LABEL")
  SO=$(source "$sdir/env" && echo "$KAVO_STACK_SO_PIN")
  USER_PIN=$(source "$sdir/env" && echo "$KAVO_STACK_USER_PIN")
  NEW_PIN=97531
  for r in "${ROWS[@]}"; do
    row=${r%%|*}
    new_token
    cell="?"
    "row_$row" || true
    # A success that is not what it says is marked.
    [ "${cell#reports success}" = "$cell" ] || cell="**$cell**"
    CELLS[$stack,$row]=$cell
    rm -rf "$case"
  done
done

{
  printf '| export | kavokey verb |'
  for t in "${TITLES[@]}"; do printf ' %s |' "$t"; done
  printf '\n|---|---|'
  for t in "${TITLES[@]}"; do printf -- '---|'; done
  printf '\n'
  for r in "${ROWS[@]}"; do
    row=${r%%|*}
    rest=${r#*|}
    printf '| %s | %s |' "${rest%%|*}" "${rest#*|}"
    for stack in "${STACKS[@]}"; do printf ' %s |' "${CELLS[$stack,$row]//|/\\|}"; done
    printf '\n'
  done
} >"$outfile"
echo "token table: $(wc -l <"$outfile") lines in $outfile"
