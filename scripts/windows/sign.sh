#!/usr/bin/env bash
# Signs one Windows binary in place with osslsigncode (Authenticode,
# SHA-256): KAVO_SIGN_CERT and KAVO_SIGN_KEY name the certificate and its
# key (PEM or DER), KAVO_SIGN_PASS_FILE (optional) the file holding the
# key's password, KAVO_SIGN_TIMESTAMP (optional) a timestamp server's URL.
# Used by scripts/packages.sh (windows_sign) for the binaries, the
# uninstaller and the installer.
#   scripts/windows/sign.sh <file>
set -euo pipefail
f=$1
args=(-certs "$KAVO_SIGN_CERT" -key "$KAVO_SIGN_KEY" -h sha256 -n kavokey)
[ -n "${KAVO_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$KAVO_SIGN_PASS_FILE")
[ -n "${KAVO_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$KAVO_SIGN_TIMESTAMP")
if ! osslsigncode sign "${args[@]}" -in "$f" -out "$f.signed" >"$f.sign.log" 2>&1; then
  cat "$f.sign.log" >&2
  rm -f "$f.signed" "$f.sign.log"
  echo "signing $f failed" >&2
  exit 1
fi
rm -f "$f.sign.log"
mv "$f.signed" "$f"
