#!/bin/sh
# with_https_servers.sh COMMAND...   (WINE and WINEPREFIX in the environment)
# Runs COMMAND (a Windows test under Wine) with two HTTPS servers on 127.0.0.1 (openssl s_server,
# answering hallo.json): one whose certificate for "localhost" a test CA signed, which is
# trusted in the prefix's CurrentUser\Root for the run, and one with a self-signed certificate that
# nothing trusts. Their addresses go in VX_TEST_HTTPS_TRUSTED and VX_TEST_HTTPS_UNTRUSTED. When
# openssl is missing, COMMAND runs without them and is told why in VX_TEST_HTTPS_MISSING.
if ! command -v openssl >/dev/null 2>&1; then
  VX_TEST_HTTPS_MISSING="openssl is missing"
  export VX_TEST_HTTPS_MISSING
  exec "$@"
fi

dir=$(mktemp -d)
pids=
key=
stop() {
  for pid in $pids; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ -n "$key" ] && "$WINE" reg delete "$key" /f >/dev/null 2>&1
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM

cd "$dir" || exit 1
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Velantrix Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost
# A whole answer with its length (-HTTP): an answer that ends only with the connection waits
# under Wine for the close that openssl holds back until the client's TLS close, which Wine never
# sends.
body='{"hallo":"Grüße aus dem Test"}'
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
  "$(printf '%s' "$body" | wc -c)" "$body" >hallo.json

# The CA into CurrentUser\Root as Windows keeps it in the registry: under its SHA-1 thumbprint, a
# "Blob" of serialized properties, here only the certificate itself (property 32: id, 1, length,
# DER, little-endian).
quiet openssl x509 -in ca.pem -outform DER -out ca.der
thumb=$(openssl x509 -in ca.der -inform DER -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
len=$(wc -c <ca.der)
len_hex=$(printf '%08x' "$len" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
blob="2000000001000000${len_hex}$(od -An -v -tx1 ca.der | tr -d ' \n')"
key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb"
quiet "$WINE" reg add "$key" /v Blob /t REG_BINARY /d "$blob" /f

serve() {
  openssl s_server -accept 127.0.0.1:0 -cert "$1" -key "$2" -HTTP >"$3" 2>&1 &
  pids="$pids $!"
}
serve server.pem server.key trusted.out
serve self.pem self.key untrusted.out
port_of() {
  tries=0
  while [ "$tries" -lt 100 ]; do
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1")
    [ -n "$port" ] && { echo "$port"; return; }
    sleep 0.1
    tries=$((tries + 1))
  done
}
trusted=$(port_of trusted.out)
untrusted=$(port_of untrusted.out)
if [ -n "$trusted" ] && [ -n "$untrusted" ]; then
  VX_TEST_HTTPS_TRUSTED=https://localhost:$trusted
  VX_TEST_HTTPS_UNTRUSTED=https://localhost:$untrusted
  export VX_TEST_HTTPS_TRUSTED VX_TEST_HTTPS_UNTRUSTED
else
  VX_TEST_HTTPS_MISSING="openssl s_server did not start: $(cat trusted.out untrusted.out)"
  export VX_TEST_HTTPS_MISSING
fi
cd / && "$@"
