#!/usr/bin/env bash
# Makes the library target's seeds in corpus/fuzz_library/ from the kinds
# of input the test fixtures import: a certificate, a PKCS#12 file, PKCS#1
# keys, an RSA cipher text, 3DES cipher text, a data file and a container
# name. Each seed is the export's selector byte, the container and key spec
# byte, then the input. Run again only to renew them; they are committed.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_library
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
openssl genrsa -traditional -out "$tmp/key.pem" 1024 2>/dev/null
openssl req -new -x509 -key "$tmp/key.pem" -subj "/CN=fuzz seed" -days 1 -outform DER -out "$tmp/cert.der"
openssl x509 -inform DER -in "$tmp/cert.der" -out "$tmp/cert.pem"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -passout pass:1234 \
  -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -out "$tmp/key.p12"
openssl rsa -in "$tmp/key.pem" -outform DER -traditional -out "$tmp/priv.der" 2>/dev/null
openssl rsa -in "$tmp/key.pem" -RSAPublicKey_out -outform DER -out "$tmp/pub.der" 2>/dev/null
seed() {  # seed <name> <selector> <container byte> [file...]
  local name=$1 sel=$2 cont=$3
  shift 3
  { printf "\\x$(printf %02x "$sel")\\x$(printf %02x "$cont")"; cat "$@" /dev/null; } >"$out/$name"
}
seed cert 0 0 "$tmp/cert.der"
seed cert-container 0 7 "$tmp/cert.der"
{ printf '1234\\Z'; cat "$tmp/key.p12"; } >"$tmp/pfx-input"
seed pfx 1 0 "$tmp/pfx-input"
seed pubkey 2 0 "$tmp/pub.der"
seed privkey 3 1 "$tmp/priv.der"
printf '\x8e' >"$tmp/split"  # the public key's length, then both keys
seed rsakey 4 2 "$tmp/split" "$tmp/pub.der" "$tmp/priv.der"
head -c 16 /dev/zero >"$tmp/sym"
printf '\x10' | cat - "$tmp/sym" "$tmp/priv.der" >"$tmp/ssf"
seed ssf 5 0 "$tmp/ssf"
printf '\x80\x00' | cat - <(head -c 128 /dev/urandom) >"$tmp/cipher"
seed decrypt 6 0 "$tmp/cipher"
printf '\x02\x18' | cat - <(head -c 24 /dev/urandom) <(printf '\x01\x00\x40') <(head -c 32 /dev/urandom) >"$tmp/sym-in"
seed symmetric 7 1 "$tmp/sym-in"
printf 'notes.txt\\\x00\x40\x00\x20hello, token file contents here' >"$tmp/file"
seed file 8 1 "$tmp/file"
printf 'container-1\\\x01' >"$tmp/name"
seed container 10 0 "$tmp/name"
printf '\x03\x20' >"$tmp/param"
seed param 11 0 "$tmp/param"
ls -l "$out"

# The store codec's seeds: attribute sets of the kinds the store keeps
# (first byte 0) and a token's figures (first byte 1), in the store's
# encoding: counts and lengths as 32-bit, types and numbers as 64-bit
# little-endian values.
python3 - "$PWD/corpus/fuzz_store_codec" <<'PY'
import os, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
u32 = lambda v: struct.pack('<I', v)
u64 = lambda v: struct.pack('<Q', v)
blob = lambda b: u32(len(b)) + b
ulong = lambda v: struct.pack('<Q', v)
def attrs(items):
    return u32(len(items)) + b''.join(u64(t) + blob(v) for t, v in items)
T, F = b'\x01', b'\x00'
sets = {
    'data': [(0x0, ulong(0)), (0x1, T), (0x2, F), (0x3, b'note'), (0x11, b'hello')],
    'secret-key': [(0x0, ulong(4)), (0x100, ulong(0x1f)), (0x103, T), (0x162, F),
                   (0x104, T), (0x105, T), (0x11, bytes(range(16))), (0x161, ulong(16))],
    'certificate': [(0x0, ulong(1)), (0x80, ulong(0)), (0x101, b'\x30\x03\x02\x01\x01'),
                    (0x804D524C, b'box-1\x00')],
    'empty': [],
}
for name, items in sets.items():
    open(os.path.join(out, name), 'wb').write(b'\x00' + attrs(items))
token = (u32(int(sys.argv[2]) if len(sys.argv) > 2 else 1) + blob(b'KAVO TEST') + blob(b'Kavo') +
         blob(b'SoftToken') + blob(b'') + bytes([1, 0, 1, 0]) + u64(65536) + u64(65536) +
         u32(1) + u64(0x80000029) + b'\x01' + blob(bytes(8)) + u64(8) + u64(5))
open(os.path.join(out, 'token'), 'wb').write(b'\x01' + token)
PY
ls -l corpus/fuzz_store_codec
