#!/usr/bin/env bash
# Makes with openssl the chains that the certificate check's table test
# judges without a server, and starts a server that sends the chain which
# crashes Wine's chain engine. One folder per case, holding the server's
# certificate (leaf.pem), the certificates a server would send with it
# (sent.pem, possibly empty) and the roots of the test's chain engine
# (roots.pem; empty: the default engine). Each case keeps to the rules but
# for the one it is named for.
# Usage: trust_chains.sh start|stop BUILD_DIR FIRST_PORT
set -euo pipefail

action=$1 build=$(cd "$2" && pwd) firstPort=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out="$build/testenv/trust-chains"
keys="$out/keys"
portCrashing=$((firstPort + 45))

key() { # name [rsa-bits|ec-curve]
  local kind=${2:-2048}
  [ -f "$keys/$1.key" ] && return
  case $kind in
    P-*) openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$kind" -out "$keys/$1.key" 2>/dev/null ;;
    *) openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$kind" -out "$keys/$1.key" 2>/dev/null ;;
  esac
}

# certificate name subject issuer extensions [openssl x509 options...]; issuer
# "self" signs with its own key. The certificate goes to $keys/name.pem.
certificate() {
  local name=$1 subject=$2 issuer=$3 extensions=$4
  shift 4
  printf '%b' "$extensions" > "$keys/$name.ext"
  openssl req -new -key "$keys/$name.key" -subj "$subject" -out "$keys/$name.csr" 2>/dev/null
  if [ "$issuer" = self ]; then
    openssl x509 -req -in "$keys/$name.csr" -signkey "$keys/$name.key" -days 365 -sha256 \
      -extfile "$keys/$name.ext" "$@" -out "$keys/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$keys/$name.csr" -CA "$keys/$issuer.pem" -CAkey "$keys/$issuer.key" -CAcreateserial \
      -days 30 -sha256 -extfile "$keys/$name.ext" "$@" -out "$keys/$name.pem" 2>/dev/null
  fi
}

caExtensions="basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
leafExtensions="extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"

ca() { # name issuer [extra extensions] [subject]
  key "$1"
  certificate "$1" "${4:-/CN=Chain test $1}" "$2" "$caExtensions${3:-}"
}

leaf() { # name issuer subject-alt-names [extra extensions] [openssl x509 options...]; a P-256 key
  local name=$1 issuer=$2 names=$3 extra=${4:-}
  shift 3
  [ $# -gt 0 ] && shift
  key "$name" P-256
  certificate "$name" "/CN=chain test leaf" "$issuer" "subjectAltName=$names\n$leafExtensions$extra" "$@"
}

selfSignedCa() { # name [extra extensions]
  key "$1"
  certificate "$1" "/CN=Chain test $1" self "$caExtensions${2:-}"
}

# A root of the given name constraints over a leaf for *.example.com and
# 192.0.2.7: Wine's engine applies no constraint to a wildcard name.
constrainedRoot() { # case constraints
  selfSignedCa "$1-root" "nameConstraints=critical,$2\n"
  leaf "$1-leaf" "$1-root" "DNS:*.example.com,IP:192.0.2.7"
  chainCase "$1" "$1-leaf" -- "$1-root"
}

# The certificate of the cross-signed CA below the root that an other-path
# case sends, last: Wine's engine takes the last one sent first.
crossCase() { # case extensions [openssl x509 options...]
  local name=$1 extensions=$2
  shift 2
  cp "$keys/cross-sound.key" "$keys/$name.key"
  certificate "$name" "/CN=Chain test cross" root "$extensions" "$@"
  chainCase "$name" under-cross cross-sound cross-issuer "$name" -- root
}

# case name leaf sent-certificates... -- roots...
chainCase() {
  local name=$1 leafName=$2
  shift 2
  local dir="$out/$name" sent=() roots=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do sent+=("$keys/$1.pem"); shift; done
  [ $# -gt 0 ] && shift
  for root in "$@"; do roots+=("$keys/$root.pem"); done
  mkdir -p "$dir"
  cp "$keys/$leafName.pem" "$dir/leaf.pem"
  cat /dev/null "${sent[@]}" > "$dir/sent.pem"
  cat /dev/null "${roots[@]}" > "$dir/roots.pem"
}

# A certificate whose ECDSA signature has an r or s (which: "r-or-s" or "s")
# shorter than the curve's 32 bytes: one signature in 128 (r or s) or 256 (s).
# openssl signs the same request in batches of 500 until one such certificate
# is among them; the first is kept. Issuer "self" signs with its own key.
shortlySigned() { # name issuer subject extensions which
  local name=$1 issuer=$2 subject=$3 extensions=$4 which=$5 db="$keys/$1.db" selfSign=()
  local issuerCertificate="$keys/$issuer.pem" signingKey="$keys/$issuer.key"
  key "$name" P-256
  if [ "$issuer" = self ]; then
    selfSign=(-selfsign) issuerCertificate="$keys/$name.csr" signingKey="$keys/$name.key"
  fi
  rm -rf "$db" && mkdir -p "$db/new"
  : > "$db/index.txt"
  echo 1000 > "$db/serial"
  cat > "$db/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $db/index.txt
new_certs_dir = $db/new
serial = $db/serial
certificate = $issuerCertificate
private_key = $signingKey
default_md = sha256
default_days = 30
policy = anything
unique_subject = no
[anything]
commonName = supplied
[extensions]
$(printf '%b' "$extensions" | sed 's/=/ = /')
CNF
  openssl req -new -key "$keys/$name.key" -subj "$subject" -out "$keys/$name.csr" 2>/dev/null
  local csrs
  csrs=$(for _ in $(seq 500); do printf '%s ' "$keys/$name.csr"; done)
  for _ in $(seq 40); do
    rm -f "$db"/new/*.pem
    # shellcheck disable=SC2086
    openssl ca -batch -notext -config "$db/ca.cnf" "${selfSign[@]}" -extensions extensions -infiles $csrs >/dev/null 2>&1
    keepShortSignature "$db/new" "$keys/$name.pem" "$which" && return
  done
  echo "$name: no short ECDSA signature in 20,000" >&2
  exit 1
}

# Copies the first certificate of the folder whose signature is short (see
# shortlySigned); fails when there is none.
keepShortSignature() { # folder kept.pem which
  python3 - "$@" <<'PY'
import base64, pathlib, sys
def element(der, at):
    tag, length, at = der[at], der[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7f
        length, at = int.from_bytes(der[at:at + count], "big"), at + count
    return tag, der[at:at + length], at + length
def shortNumbers(der):
    _, certificate, _ = element(der, 0)
    at = 0
    for _ in range(3):
        tag, content, at = element(certificate, at)
    _, numbers, _ = element(content[1:], 0)
    _, r, rest = element(numbers, 0)
    _, s, _ = element(numbers, rest)
    return len(r.lstrip(b"\0")) < 32, len(s.lstrip(b"\0")) < 32
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.pem")):
    pem = path.read_text()
    shortR, shortS = shortNumbers(base64.b64decode("".join(pem.strip().splitlines()[1:-1])))
    if shortS or (shortR and sys.argv[3] == "r-or-s"):
        open(sys.argv[2], "w").write(pem)
        sys.exit(0)
sys.exit(1)
PY
}

makeChains() {
  local stamp
  stamp=$(sha256sum < "${BASH_SOURCE[0]}")
  [ "$(cat "$out/.complete" 2>/dev/null)" = "$stamp" ] && return
  rm -rf "$out" && mkdir -p "$keys"
  makeCases
  echo "$stamp" > "$out/.complete"
}

makeCases() {
  key root
  certificate root "/CN=Chain test root" self "$caExtensions"
  ca issuing root

  # Sound chains.
  leaf good issuing "DNS:www.example.com,DNS:*.cdn.example.com"
  chainCase good good issuing -- root

  # Name constraints in the intermediate.
  ca excludes-bar root "nameConstraints=critical,excluded;DNS:bar.example.com\n"
  leaf wildcard-below-exclusion excludes-bar "DNS:*.example.com"
  chainCase excluded-name-under-wildcard wildcard-below-exclusion excludes-bar -- root
  leaf beside-exclusion excludes-bar "DNS:www.example.com,DNS:bar.example.org"
  chainCase beside-an-exclusion beside-exclusion excludes-bar -- root
  ca permits-example root "nameConstraints=critical,permitted;DNS:example.com,permitted;IP:192.0.2.0/255.255.255.0\n"
  leaf within-permitted permits-example "DNS:www.example.com,DNS:*.cdn.example.com,IP:192.0.2.7"
  chainCase within-permitted within-permitted permits-example -- root
  leaf wildcard-wider-than-permitted permits-example "DNS:www.example.com,DNS:*.com"
  chainCase wildcard-wider-than-permitted wildcard-wider-than-permitted permits-example -- root
  leaf outside-permitted permits-example "DNS:www.example.com,DNS:www.example.org"
  chainCase outside-permitted outside-permitted permits-example -- root
  leaf address-outside-permitted permits-example "DNS:www.example.com,IP:198.51.100.1"
  chainCase address-outside-permitted address-outside-permitted permits-example -- root
  ca excludes-net root "nameConstraints=critical,excluded;IP:10.0.0.0/255.0.0.0\n"
  leaf excluded-address excludes-net "DNS:www.example.com,IP:10.1.2.3"
  chainCase excluded-address excluded-address excludes-net -- root
  leaf constrained-leaf issuing "DNS:www.example.com" "nameConstraints=critical,permitted;DNS:example.com\n"
  chainCase constraints-in-leaf constrained-leaf issuing -- root
  # NameConstraints ::= SEQUENCE { permittedSubtrees [0] OPTIONAL, excludedSubtrees [1] OPTIONAL }
  ca no-subtrees root "nameConstraints=critical,DER:30:00\n"
  leaf below-no-subtrees no-subtrees "DNS:www.example.com"
  chainCase constraints-without-subtrees below-no-subtrees no-subtrees -- root
  ca empty-subtree root "nameConstraints=critical,DER:30:02:a0:00\n"
  leaf below-empty-subtree empty-subtree "DNS:www.example.com"
  chainCase constraints-with-an-empty-subtree below-empty-subtree empty-subtree -- root
  # Constraints not marked critical are what some real CAs still issue.
  ca not-critical-constraints root "nameConstraints=permitted;DNS:example.com\n"
  leaf below-not-critical not-critical-constraints "DNS:www.example.com"
  chainCase constraints-not-critical below-not-critical not-critical-constraints -- root

  # DNS names that are no host names.
  leaf leading-dot issuing "DNS:www.example.com,DNS:.example.com"
  chainCase leading-dot leading-dot issuing -- root
  leaf underscore issuing "DNS:www.example.com,DNS:my_host.example.com"
  chainCase underscore underscore issuing -- root
  leaf empty-label issuing "DNS:www.example.com,DNS:a..example.com"
  chainCase empty-label empty-label issuing -- root

  # 2,048 excluded names above a leaf of 2,048 names: more work than the check allows.
  manyExcluded=$(seq -f "excluded;DNS:x%g.example.org" -s , 2048)
  manyNames=$(seq -f "DNS:n%g.example.com" -s , 2047)
  ca many-constraints root "nameConstraints=critical,$manyExcluded\n"
  leaf many-names many-constraints "DNS:www.example.com,$manyNames"
  chainCase too-many-constraints many-names many-constraints -- root

  # Structure.
  key ca-leaf
  certificate ca-leaf "/CN=www.example.com" issuing \
    "subjectAltName=DNS:www.example.com\nextendedKeyUsage=serverAuth\n$caExtensions"
  chainCase server-certificate-is-a-ca ca-leaf issuing -- root
  # The same extension twice. openssl writes no such certificate: it is made
  # with a second subjectAltName under another number, renumbered and signed again.
  leaf duplicate-extension issuing "DNS:www.example.com" \
    "2.5.29.99=DER:30:11:82:0f:77:77:77:2e:65:78:61:6d:70:6c:65:2e:63:6f:6d\n"
  openssl x509 -in "$keys/duplicate-extension.pem" -outform DER -out "$keys/duplicate-extension.der"
  openssl asn1parse -inform DER -in "$keys/duplicate-extension.der" -strparse 4 -noout -out "$keys/tbs.der"
  xxd -p "$keys/tbs.der" | tr -d '\n' | sed 's/0603551d63/0603551d11/' | xxd -r -p > "$keys/tbs-duplicate.der"
  openssl dgst -sha256 -sign "$keys/issuing.key" -out "$keys/tbs-duplicate.sig" "$keys/tbs-duplicate.der"
  python3 - "$keys/tbs-duplicate.der" "$keys/tbs-duplicate.sig" "$keys/duplicate-extension.der" <<'PY'
import sys
def element(tag, content):
    n = len(content)
    length = bytes([n]) if n < 128 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content
tbs, signature = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
sha256WithRsa = bytes.fromhex("300d06092a864886f70d01010b0500")
open(sys.argv[3], "wb").write(element(0x30, tbs + sha256WithRsa + element(0x03, b"\0" + signature)))
PY
  openssl x509 -inform DER -in "$keys/duplicate-extension.der" -out "$keys/duplicate-extension.pem" 2>/dev/null ||
    { echo "duplicate-extension: openssl does not read it" >&2; exit 1; }
  chainCase duplicate-extension duplicate-extension issuing -- root
  # An access description without its location: crypt32 cannot decode it.
  leaf bad-access-information issuing "DNS:www.example.com" "authorityInfoAccess=DER:30:05:30:03:06:01:2b\n"
  chainCase malformed-authority-information-access bad-access-information issuing -- root
  # A CA with an empty name, so that the server's certificate has an empty issuer.
  ca nameless-ca root "" "/"
  leaf under-nameless nameless-ca "DNS:www.example.com"
  chainCase empty-issuer under-nameless nameless-ca -- root
  key weak-root 1024
  certificate weak-root "/CN=Chain test weak root" self "$caExtensions"
  ca below-weak-root weak-root
  leaf under-weak-root below-weak-root "DNS:www.example.com"
  chainCase weak-anchor under-weak-root below-weak-root -- weak-root
  # Old roots without basic constraints, or with constraints not marked critical, are still trusted.
  key bare-root
  certificate bare-root "/CN=Chain test bare root" self "keyUsage=keyCertSign,cRLSign\n"
  ca below-bare-root bare-root
  leaf under-bare-root below-bare-root "DNS:www.example.com"
  chainCase root-without-basic-constraints under-bare-root below-bare-root -- bare-root
  key lax-root
  certificate lax-root "/CN=Chain test lax root" self "basicConstraints=CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n"
  ca below-lax-root lax-root
  leaf under-lax-root below-lax-root "DNS:www.example.com"
  chainCase root-constraints-not-critical under-lax-root below-lax-root -- lax-root

  # A CA certificate that may not sign certificates.
  key signless-ca
  certificate signless-ca "/CN=Chain test signless ca" root \
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"
  leaf under-signless signless-ca "DNS:www.example.com"
  chainCase ca-without-certificate-signing under-signless signless-ca -- root
  # A CA whose key usage names no use at all: an empty bit string. It crashes
  # Wine's chain engine, as the issuer of the server's certificate or only
  # sent beside the chain.
  key crashing-ca
  certificate crashing-ca "/CN=Chain test crashing ca" root "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,DER:03:01:00\n"
  leaf under-crashing-ca crashing-ca "DNS:www.example.com"
  chainCase crashing-ca under-crashing-ca crashing-ca -- root
  # Beside the chain: the server's own issuer's name and key, in a certificate
  # that anyone can make (signed by a key of their own).
  key stranger
  certificate stranger "/CN=Chain test stranger" self "$caExtensions"
  cp "$keys/issuing.key" "$keys/crashing-namesake.key"
  certificate crashing-namesake "/CN=Chain test issuing" stranger "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,DER:03:01:00\n"
  chainCase crashing-ca-sent-beside good crashing-namesake issuing -- root
  # The same key usage in the server's own certificate.
  leaf crashing-leaf issuing "DNS:www.example.com" "keyUsage=critical,DER:03:01:00\n"
  chainCase crashing-leaf crashing-leaf issuing -- root

  # A valid ECDSA signature whose r or s is short.
  key ecdsa-ca P-256
  ca ecdsa-ca root
  shortlySigned short-ecdsa-signature ecdsa-ca "/CN=chain test leaf" "subjectAltName=DNS:www.example.com\n$leafExtensions" r-or-s
  chainCase short-ecdsa-signature short-ecdsa-signature ecdsa-ca -- root
  # The same leaf with one bit of its signature flipped.
  openssl x509 -in "$keys/short-ecdsa-signature.pem" -outform DER -out "$keys/bad-ecdsa.der"
  size=$(stat -c %s "$keys/bad-ecdsa.der")
  last=$(xxd -s $((size - 1)) -l 1 -p "$keys/bad-ecdsa.der")
  printf "$(printf '\\x%02x' $((0x$last ^ 1)))" | dd of="$keys/bad-ecdsa.der" bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
  openssl x509 -inform DER -in "$keys/bad-ecdsa.der" -out "$keys/bad-ecdsa-signature.pem"
  chainCase bad-ecdsa-signature bad-ecdsa-signature ecdsa-ca -- root

  # Other paths. A cross-signed root: the server sends the issuing CA's root as
  # signed by an older root that nobody here trusts, but the root itself is trusted.
  key old-root
  certificate old-root "/CN=Chain test old root" self "$caExtensions"
  openssl req -new -key "$keys/root.key" -subj "/CN=Chain test root" -out "$keys/cross.csr" 2>/dev/null
  printf '%b' "$caExtensions" > "$keys/cross.ext"
  openssl x509 -req -in "$keys/cross.csr" -CA "$keys/old-root.pem" -CAkey "$keys/old-root.key" -CAcreateserial \
    -days 30 -sha256 -extfile "$keys/cross.ext" -out "$keys/root-by-old-root.pem" 2>/dev/null
  chainCase cross-signed good issuing root root-by-old-root -- old-root
  # A trusted intermediate: the root above it, which the server also sends, is not trusted.
  key untrusted-root
  certificate untrusted-root "/CN=Chain test untrusted root" self "$caExtensions"
  ca trusted-intermediate untrusted-root
  leaf under-trusted-intermediate trusted-intermediate "DNS:www.example.com"
  # The default engine trusts it: the tests add it to the Root store.
  chainCase trusted-intermediate under-trusted-intermediate trusted-intermediate untrusted-root --
  cp "$keys/trusted-intermediate.pem" "$out/trusted-intermediate.pem"
  # The same with an intermediate that is not trusted, and with no path to a trusted root.
  ca other-intermediate untrusted-root
  leaf under-other-intermediate other-intermediate "DNS:www.example.com"
  chainCase untrusted-intermediate under-other-intermediate other-intermediate untrusted-root --
  chainCase no-trusted-path good issuing root-by-old-root -- untrusted-root

  # Name constraints in the trust anchor. Wine's engine applies them as a
  # CA's below, that is to say not to a wildcard name.
  constrainedRoot root-excludes-the-host "excluded;DNS:www.example.com"
  constrainedRoot root-permits-another-name "permitted;DNS:example.org"
  constrainedRoot root-excludes-the-address "excluded;IP:192.0.2.0/255.255.255.0"
  constrainedRoot root-permits-other-addresses "permitted;DNS:example.com,permitted;IP:198.51.100.0/255.255.255.0"
  constrainedRoot root-permits-the-names "permitted;DNS:example.com,permitted;IP:192.0.2.0/255.255.255.0"
  # 2,048 excluded names in the root itself, above a leaf of 2,048 names.
  selfSignedCa many-constraints-root "nameConstraints=critical,$manyExcluded\n"
  leaf many-names-below-root many-constraints-root "DNS:www.example.com,$manyNames"
  chainCase root-with-too-many-constraints many-names-below-root -- many-constraints-root
  # A subtree of a name type the program does not compare (a user principal name), beside a DNS one.
  ca other-name-constraints root \
    "nameConstraints=critical,permitted;DNS:example.com,permitted;otherName:1.3.6.1.4.1.311.20.2.3;UTF8:@example.com\n"
  leaf below-other-name-constraints other-name-constraints "DNS:www.example.com"
  chainCase other-name-beside-a-dns-name below-other-name-constraints other-name-constraints -- root

  # Other paths through what the server sent: one CA, of one name and key, as
  # two certificates, a sound one below another CA of the root and one below
  # the root that breaks a rule, on the path that the engine builds first.
  ca cross-issuer root
  key cross-sound
  certificate cross-sound "/CN=Chain test cross" cross-issuer "$caExtensions"
  leaf under-cross cross-sound "DNS:www.example.com"
  crossCase first-path-ca-without-certificate-signing "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"
  crossCase first-path-excludes-the-host "${caExtensions}nameConstraints=critical,excluded;DNS:www.example.com\n"
  crossCase first-path-for-code-signing "${caExtensions}extendedKeyUsage=codeSigning\n"
  crossCase first-path-without-basic-constraints "keyUsage=critical,keyCertSign,cRLSign\n"
  crossCase first-path-signed-with-sha1 "$caExtensions" -sha1
  # Both paths with a CA that may not sign certificates.
  cp "$keys/cross-sound.key" "$keys/cross-signless.key"
  certificate cross-signless "/CN=Chain test cross" cross-issuer "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"
  chainCase every-path-breaks-a-rule under-cross cross-signless cross-issuer first-path-ca-without-certificate-signing -- root

  # An ECDSA root whose self-signature has a short s: Wine's engine refuses
  # that signature, Windows never judges a root's own.
  shortlySigned short-signed-root self "/CN=Chain test short-signed root" "$caExtensions" s
  leaf under-short-signed-root short-signed-root "DNS:www.example.com"
  chainCase short-signed-root under-short-signed-root -- short-signed-root

  # Address hosts: two addresses in IP entries and one only in a DNS name,
  # with and without a short ECDSA signature in the path.
  addressNames="DNS:www.example.com,DNS:198.51.100.9,IP:192.0.2.7,IP:2001:db8::7"
  leaf address-names issuing "$addressNames"
  chainCase address-names address-names issuing -- root
  shortlySigned short-signed-address-names ecdsa-ca "/CN=chain test leaf" "subjectAltName=$addressNames\n$leafExtensions" r-or-s
  chainCase short-signed-address-names short-signed-address-names ecdsa-ca -- root

  # What the crashing server sends: its certificate for localhost, the
  # crashing namesake of its issuer, and its issuer.
  leaf crashing-server issuing "DNS:localhost"
  cat "$keys/crashing-server.pem" "$keys/crashing-namesake.pem" "$keys/issuing.pem" > "$keys/crashing-server.served.pem"

}

start() {
  stop
  makeChains
  mkdir -p "$out/run"
  setsid python3 "$here/scripted_server.py" --port "$portCrashing" --certificate "$keys/crashing-server.served.pem" \
    --key "$keys/crashing-server.key" --www "$build/testenv/www" --log-dir "$out/run/log" \
    </dev/null >"$out/run/server.log" 2>&1 &
  echo $! > "$out/run/server.pid"
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$portCrashing") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "trust_chains: nothing listens on port $portCrashing" >&2
  return 1
}

stop() {
  [ -f "$out/run/server.pid" ] || return 0
  kill "$(cat "$out/run/server.pid")" 2>/dev/null || true
  rm -f "$out/run/server.pid"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: trust_chains.sh start|stop BUILD_DIR FIRST_PORT" >&2; exit 2 ;;
esac
