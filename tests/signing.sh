#!/usr/bin/env bash
# Signs copies of the two installers with scripts/sign.sh, as the release
# does, using a throwaway publisher certificate and a throwaway RFC 3161
# timestamp server made here with openssl, and checks the signatures with
# osslsigncode and with WinVerifyTrust in the build tree's Wine prefix, where
# the throwaway root is trusted first.
# Usage: signing.sh BUILD_DIR STANDARD_EXE ADMIN_EXE VERIFY_TRUST_EXE TRUST_CA_EXE
set -euo pipefail
build=$1 verifyTrust=$4 trustCa=$5
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export MARLOWVANE_BUILD_DIR=$build
work="$build/artifacts/signing"
certs="$work/certs"
source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

windowsPath() { echo "Z:${1//\//\\}"; }

makeCa() { # name
  openssl req -x509 -new -newkey rsa:2048 -nodes -days 30 -keyout "$certs/$1.key" -out "$certs/$1.pem" \
    -subj "/CN=Marlowvane throwaway $1" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

makeLeaf() { # name ca extended-key-usage
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/$1.key" -out "$certs/$1.csr" \
    -subj "/CN=Marlowvane throwaway $1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' "$3" \
    > "$certs/$1.ext"
  openssl x509 -req -in "$certs/$1.csr" -CA "$certs/$2.pem" -CAkey "$certs/$2.key" -CAcreateserial -days 30 \
    -extfile "$certs/$1.ext" -out "$certs/$1.pem" 2>/dev/null
}

# The publisher's certificate with its chain and key in a PKCS#12 file, whose
# password is in a file only: never on a command line.
makeCertificates() {
  rm -rf "$work" && mkdir -p "$certs"
  (umask 077 && openssl rand -hex 24 > "$certs/password" && echo wrong > "$certs/wrong-password")
  makeCa publisher-root && makeLeaf publisher publisher-root codeSigning
  openssl pkcs12 -export -inkey "$certs/publisher.key" -in "$certs/publisher.pem" \
    -certfile "$certs/publisher-root.pem" -passout "file:$certs/password" -out "$certs/publisher.p12"
  makeCa other-root
  makeCa timestamp-root && makeLeaf timestamp timestamp-root timeStamping
}

startTimestampServer() {
  echo 01 > "$certs/timestamp-serial"
  cat > "$certs/timestamp.cnf" <<CNF
[tsa]
default_tsa = throwaway
[throwaway]
serial = $certs/timestamp-serial
signer_cert = $certs/timestamp.pem
certs = $certs/timestamp.pem
signer_key = $certs/timestamp.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
  python3 "$root/tests/server/timestamp_server.py" "$certs/timestamp.cnf" "$work/timestamp-port" </dev/null >/dev/null \
    2>"$work/timestamp.log" &
  timestampPid=$!
  for _ in $(seq 50); do
    [ -s "$work/timestamp-port" ] && return
    sleep 0.1
  done
  fail "the timestamp server did not start"
  exit 1
}

# Copies of the installers in FOLDER, signed by scripts/sign.sh with the given
# environment; prints sign.sh's last line.
signCopies() { # folder, then the environment
  local folder=$1 exe
  shift
  mkdir -p "$folder"
  for exe in "${exes[@]}"; do cp "$exe" "$folder/"; done
  env "$@" "$root/scripts/sign.sh" "$folder"/*.exe 2>>"$work/sign.log" | tail -n 1
}

# A copy with the byte at OFFSET (inside the code) changed.
tamperedCopy() { # file copy offset
  cp "$1" "$2"
  local byte
  byte=$(od -An -tu1 -j "$3" -N 1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 0xff)))" | dd of="$2" bs=1 seek="$3" conv=notrunc 2>/dev/null
}

# Wine's own programs that a call starts (its desktop, its RPC service) may
# outlive it: they get no pipe of this test's, which ctest would wait on.
verifyTrust() { # file: WinVerifyTrust's result code and name
  "$root/scripts/wine-run" "$verifyTrust" "$(windowsPath "$1")" </dev/null 2>>"$work/wine.log" | tr -d '\r' || true
}

ossl() { osslsigncode verify -CAfile "$certs/$1" -TSA-CAfile "$certs/timestamp-root.pem" -in "$2" 2>&1; }

checkSigned() { # signed exe, its unsigned original
  local exe=$1 unsigned=$2 name report
  name=$(basename "$exe")
  if report=$(ossl publisher-root.pem "$exe"); then pass "$name: osslsigncode verify accepts it"
  else fail "$name: osslsigncode verify refuses it: $report"; fi
  grep -q 'Message digest algorithm *: SHA256' <<<"$report" && pass "$name: SHA-256 digest" || fail "$name: not SHA-256"
  grep -q 'Timestamp Server Signature verification: ok' <<<"$report" && pass "$name: RFC 3161 timestamp verified" ||
    fail "$name: no verified timestamp"
  ossl other-root.pem "$exe" >/dev/null && fail "$name: accepted under another root" ||
    pass "$name: osslsigncode refuses it under another root"
  expectEqual "$name: WinVerifyTrust" "$(verifyTrust "$exe")" "0x00000000 trusted"

  tamperedCopy "$exe" "$work/tampered-$name" 8192
  ossl publisher-root.pem "$work/tampered-$name" >/dev/null && fail "$name with one byte changed: accepted" ||
    pass "$name with one byte changed: osslsigncode verify refuses it"
  expectEqual "$name with one byte changed: WinVerifyTrust" "$(verifyTrust "$work/tampered-$name")" \
    "0x80096010 TRUST_E_BAD_DIGEST"

  # Anyone can check a published exe against their own build of the commit.
  osslsigncode remove-signature -in "$exe" -out "$work/removed-$name" >/dev/null 2>&1 || true
  cmp -s "$work/removed-$name" "$unsigned" && pass "$name without its signature: the unsigned bytes" ||
    fail "$name without its signature differs from the unsigned exe"
}

makeCertificates
# Stripped, as the release signs them.
exes=("$work/built/$(basename "$2")" "$work/built/$(basename "$3")")
mkdir -p "$work/built"
x86_64-w64-mingw32-strip -o "${exes[0]}" "$2"
x86_64-w64-mingw32-strip -o "${exes[1]}" "$3"
startTimestampServer
trap 'kill "$timestampPid" 2>/dev/null || true' EXIT
"$root/scripts/wine-run" "$trustCa" "$certs/publisher-root.pem" </dev/null >>"$work/wine.log" 2>&1
signing=(MARLOWVANE_SIGN_PKCS12="$certs/publisher.p12" MARLOWVANE_SIGN_PASSWORD_FILE="$certs/password")

expectEqual "without a certificate" "$(signCopies "$work/unsigned" MARLOWVANE_SIGN_PKCS12=)" \
  "Unsigned (MARLOWVANE_SIGN_PKCS12 is not set)"
for exe in "${exes[@]}"; do
  name=$(basename "$exe")
  cmp -s "$exe" "$work/unsigned/$name" && pass "$name left as built" || fail "$name changed without a certificate"
  expectEqual "$name unsigned: WinVerifyTrust" "$(verifyTrust "$work/unsigned/$name")" "0x800B0100 TRUST_E_NOSIGNATURE"
done

status=0
signCopies "$work/wrong-password" "${signing[@]/%password/wrong-password}" >/dev/null || status=$?
[ "$status" != 0 ] && pass "a wrong password fails the signing" || fail "a wrong password signed"
for exe in "${exes[@]}"; do
  cmp -s "$exe" "$work/wrong-password/$(basename "$exe")" && pass "$(basename "$exe") left as built after the failure" ||
    fail "$(basename "$exe") changed by the failed signing"
done

expectEqual "with a certificate and a timestamp server" \
  "$(signCopies "$work/signed" "${signing[@]}" MARLOWVANE_SIGN_TIMESTAMP_URL="http://127.0.0.1:$(cat "$work/timestamp-port")")" \
  "Signed and timestamped"
for exe in "${exes[@]}"; do
  checkSigned "$work/signed/$(basename "$exe")" "$exe"
done

expectEqual "without a timestamp server" "$(signCopies "$work/signed-untimed" "${signing[@]}")" "Signed"
report=$(ossl publisher-root.pem "$work/signed-untimed/$(basename "${exes[0]}")") && pass "untimed signature verifies" ||
  fail "untimed signature refused: $report"
grep -q 'Timestamp is not available' <<<"$report" && pass "no timestamp without a server" ||
  fail "an untimed signature carries a timestamp"

[ "$failures" = 0 ]
