#!/bin/sh
# tls13-handshake.sh DIR MODULE KEY_URL
# A TLS 1.3 handshake in which the client signs with a private key that
# stays on a PKCS#11 token: certtool makes the client's self-signed
# certificate with the token key, openssl s_server asks for and checks it,
# gnutls-cli connects through MODULE and sends one line, which the server
# sends back reversed. The token PIN comes in GNUTLS_PIN. Files go to DIR;
# the server's log is printed at the end. Exit code 0 when the line came back.
set -u
dir=$1 module=$2 key=$3
cd "$dir" || exit 2

printf 'cn = "token client"\nexpiration_days = 2\ntls_www_client\nsigning_key\n' >client.tmpl
certtool --provider "$module" --generate-self-signed --load-privkey "$key" \
  --template client.tmpl --outfile client.pem >certtool.log 2>&1 || {
  cat certtool.log
  exit 1
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key \
  -out server.pem -subj /CN=localhost -days 2 >/dev/null 2>&1 || exit 1

timeout 30 openssl s_server -accept 127.0.0.1:0 -cert server.pem -key server.key -Verify 1 \
  -verify_return_error -CAfile client.pem -tls1_3 -naccept 1 -rev >server.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' server.log)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || {
  cat server.log
  exit 1
}

echo 'token line' | timeout 30 gnutls-cli --provider "$module" --x509keyfile "$key" \
  --x509certfile client.pem --x509cafile server.pem \
  --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.3' -p "$port" localhost >client.log 2>&1
wait $server
cat server.log
grep -q 'enil nekot' client.log || {
  cat client.log
  exit 1
}
