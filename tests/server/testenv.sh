#!/usr/bin/env bash
# Starts or stops what the tests talk to: a throwaway CA and certificates,
# nginx over HTTPS on loopback for files and redirects, a scripted server for
# misbehaviour, proxies with the servers their tests reach through them, and
# the fixtures that tests/fixtures/make-* generate.
# Usage: testenv.sh start|stop BUILD_DIR FIRST_PORT [servers-only]
# (servers-only: no fixtures, for the demo and the benchmarks)
set -euo pipefail

action=$1 build=$(cd "$2" && pwd) firstPort=$3 what=${4:-all}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
env="$build/testenv"
certs="$env/certs" www="$env/www" run="$env/run"

portGood=$firstPort
portWrongHost=$((firstPort + 1))
portExpired=$((firstPort + 2))
portUntrusted=$((firstPort + 3))
portScripted=$((firstPort + 4))
portPlain=$((firstPort + 5))
# Servers for the certificate check, one certificate each.
portCommonNameWildcard=$((firstPort + 6))
portCommonNameOnly=$((firstPort + 7))
portSha1Leaf=$((firstPort + 8))
portNothing=$((firstPort + 9))  # nothing listens here: a refused connection
portMd5Leaf=$((firstPort + 10))
portRsa1024Leaf=$((firstPort + 11))
portCodeSigningIntermediate=$((firstPort + 12))
portRevoked=$((firstPort + 13))
portEcdsaLeaf=$((firstPort + 14))
portSeveralNames=$((firstPort + 15))
portRevocationList=$((firstPort + 16))
portSha1Intermediate=$((firstPort + 17))
portGoodIntermediate=$((firstPort + 18))
portUnreachableList=$((firstPort + 19))
strictPorts="$portCommonNameWildcard $portCommonNameOnly $portSha1Leaf $portMd5Leaf $portRsa1024Leaf
  $portCodeSigningIntermediate $portRevoked $portEcdsaLeaf $portSeveralNames $portRevocationList
  $portSha1Intermediate $portGoodIntermediate $portUnreachableList"
portUntrustedScripted=$((firstPort + 20))
# A scripted server of its own for the resets of TLS handshakes, which would
# hit any connection that other tests make at the same moment.
portResettingScripted=$((firstPort + 21))
# Scripted servers that send another certificate from their second connection on.
portChangingToUntrusted=$((firstPort + 22))
portChangingToRenewed=$((firstPort + 23))
portProxy=$((firstPort + 30))
portProxyBasic=$((firstPort + 31))
portProxyForbidding=$((firstPort + 32))
portProxyScripts=$((firstPort + 33))
portProxiedOrigin=$((firstPort + 34))
portDirectOrigin=$((firstPort + 35))
portDeadProxy=$((firstPort + 36))  # nothing listens there
portAskingBasic=$((firstPort + 37))
portAskingWindows=$((firstPort + 38))

windowsPath() { echo "Z:${1//\//\\}"; }

makeCertificate() { # name ca-prefix subject-alt-name [openssl-ca dates...]
  local name=$1 ca=$2 san=$3
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/$name.key" -out "$certs/$name.csr" \
    -subj "/CN=${san#DNS:}" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" > "$certs/$name.ext"
  openssl x509 -req -in "$certs/$name.csr" -CA "$certs/$ca.pem" -CAkey "$certs/$ca.key" -CAcreateserial \
    -days 30 -extfile "$certs/$name.ext" -out "$certs/$name.pem" 2>/dev/null
}

makeExpiredCertificate() {
  local db="$certs/expired-ca"
  mkdir -p "$db/new"
  : > "$db/index.txt"
  echo 01 > "$db/serial"
  cat > "$db/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = $db
database = $db/index.txt
new_certs_dir = $db/new
serial = $db/serial
certificate = $certs/ca.pem
private_key = $certs/ca.key
default_md = sha256
policy = anything
copy_extensions = none
[anything]
commonName = supplied
[server]
subjectAltName = DNS:localhost
extendedKeyUsage = serverAuth
basicConstraints = CA:FALSE
CNF
  openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/expired.key" -out "$certs/expired.csr" \
    -subj "/CN=localhost" 2>/dev/null
  openssl ca -batch -config "$db/ca.cnf" -extensions server -startdate 20200101000000Z \
    -enddate 20200201000000Z -in "$certs/expired.csr" -out "$certs/expired.pem" 2>/dev/null
}

# A second certificate for localhost from the trusted CA, with a key of its own.
makeRenewedCertificate() {
  [ -f "$certs/renewed.pem" ] || makeCertificate renewed ca DNS:localhost
}

makeCertificates() {
  [ -f "$certs/.complete" ] && return
  rm -rf "$certs" && mkdir -p "$certs"
  for ca in ca rogue-ca; do
    openssl req -x509 -new -newkey rsa:2048 -nodes -days 3650 -keyout "$certs/$ca.key" -out "$certs/$ca.pem" \
      -subj "/CN=Marlowvane test $ca" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  done
  makeCertificate good ca DNS:localhost
  makeCertificate wronghost ca DNS:wrong-host.example
  makeCertificate untrusted rogue-ca DNS:localhost
  makeExpiredCertificate
  touch "$certs/.complete"
}

# The certificates below chain to the trusted test CA (unless said otherwise)
# and each breaks one rule of the certificate check, or keeps to all of them.
strict="$certs/strict"

issueCertificate() { # name issuer subject extensions [openssl x509 options...]
  local name=$1 issuer=$2 subject=$3 extensions=$4
  shift 4
  printf '%b' "$extensions" > "$strict/$name.ext"
  openssl req -new -key "$strict/$name.key" -subj "$subject" -out "$strict/$name.csr" 2>/dev/null
  openssl x509 -req -in "$strict/$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -days 30 \
    -extfile "$strict/$name.ext" "$@" -out "$strict/$name.pem" 2>/dev/null
}

makeKey() { # name [openssl genpkey options...], RSA-2048 by default
  local name=$1
  shift
  [ $# -gt 0 ] || set -- -algorithm RSA -pkeyopt rsa_keygen_bits:2048
  openssl genpkey "$@" -out "$strict/$name.key" 2>/dev/null
}

serverLeaf() { # name issuer subject-alt-names [openssl x509 options...]
  local name=$1 issuer=$2 names=$3
  shift 3
  issueCertificate "$name" "$issuer" "/CN=localhost" \
    "subjectAltName=$names\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" "$@"
}

intermediate() { # name extended-key-usage [openssl x509 options...]
  local name=$1 usage=$2
  shift 2
  issueCertificate "$name" "$certs/ca" "/CN=Marlowvane test $name" \
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=$usage\n" "$@"
}

# What a server sends: its certificate, then the intermediate, if any.
servedChain() { # name [intermediate]
  cat "$strict/$1.pem" ${2:+"$strict/$2.pem"} > "$strict/$1.served.pem"
}

# A revocation list, signed by the CA given, that revokes one certificate.
makeRevocationList() { # ca-prefix revoked-certificate list
  local ca=$1 revoked=$2 list=$3 db="$3.db"
  rm -rf "$db" && mkdir -p "$db"
  : > "$db/index.txt"
  echo 1000 > "$db/crlnumber"
  cat > "$db/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $db/index.txt
crlnumber = $db/crlnumber
certificate = $ca.pem
private_key = $ca.key
default_md = sha256
default_crl_days = 30
CNF
  openssl ca -config "$db/ca.cnf" -revoke "$revoked" -crl_reason keyCompromise 2>/dev/null
  openssl ca -config "$db/ca.cnf" -gencrl -out "$db/list.pem" 2>/dev/null
  openssl crl -in "$db/list.pem" -outform DER -out "$list"
}

publishRevocationList() {
  rm -rf "$www/crl" && mkdir -p "$www/crl"
  cp "$strict/ca.crl" "$www/crl/$(cat "$strict/list-name").crl"
  cp "$strict/ca.crl" "$www/crl/ca.crl"
  cp "$strict/forged.crl" "$www/crl/forged.crl"
}

makeStrictCertificates() {
  # Some certificates name a port, so a new port makes a new set; so does a
  # change to this script.
  local stamp
  stamp="$firstPort $(sha256sum < "${BASH_SOURCE[0]}")"
  [ "$(cat "$strict/.complete" 2>/dev/null)" = "$stamp" ] && return
  rm -rf "$strict" && mkdir -p "$strict"
  local name
  for name in cn-wildcard cn-only sha1-leaf md5-leaf several-names unreachable-list; do makeKey "$name"; done
  makeKey rsa1024-leaf -algorithm RSA -pkeyopt rsa_keygen_bits:1024
  makeKey ecdsa-leaf -algorithm EC -pkeyopt ec_paramgen_curve:P-256
  makeKey code-signing-ca
  makeKey sha1-ca
  # Its leaf is signed with ECDSA.
  makeKey good-ca -algorithm EC -pkeyopt ec_paramgen_curve:P-256
  issueCertificate cn-wildcard "$certs/ca" "/CN=*" "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
  issueCertificate cn-only "$certs/ca" "/CN=localhost" "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
  serverLeaf sha1-leaf "$certs/ca" DNS:localhost -sha1
  serverLeaf md5-leaf "$certs/ca" DNS:localhost -md5
  serverLeaf rsa1024-leaf "$certs/ca" DNS:localhost
  serverLeaf ecdsa-leaf "$certs/ca" DNS:localhost
  # Sound, and named in no revocation list: its list at a fixed address names only the revoked leaf.
  issueCertificate several-names "$certs/ca" "/CN=localhost" "subjectAltName=DNS:marlowvane.example,\
DNS:*.cdn.example,IP:127.0.0.2,DNS:LocalHost,DNS:www.example\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n\
crlDistributionPoints=URI:http://localhost:$portRevocationList/crl/ca.crl\n"
  intermediate code-signing-ca codeSigning
  intermediate sha1-ca serverAuth -sha1
  intermediate good-ca serverAuth
  for name in code-signing sha1 good; do
    makeKey "under-$name-ca"
    serverLeaf "under-$name-ca" "$strict/$name-ca" DNS:localhost
    servedChain "under-$name-ca" "$name-ca"
  done
  issueCertificate unreachable-list "$certs/ca" "/CN=localhost" "subjectAltName=DNS:localhost\n\
extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\ncrlDistributionPoints=URI:http://localhost:$portNothing/crl/ca.crl\n"
  for name in cn-wildcard cn-only sha1-leaf md5-leaf rsa1024-leaf ecdsa-leaf several-names unreachable-list; do
    servedChain "$name"
  done
  makeRuleCertificates
  echo "$stamp" > "$strict/.complete"
}

# Certificates that no server sends, for the rules' own table: what Wine's
# chain engine cannot verify (RSA-PSS) or a TLS handshake would not carry.
makeRuleCertificates() {
  local name
  for name in pss-sha256 pss-sha1 any-purpose code-signing-leaf; do makeKey "$name"; done
  makeKey rsa512 -algorithm RSA -pkeyopt rsa_keygen_bits:512
  makeKey ec-p384 -algorithm EC -pkeyopt ec_paramgen_curve:P-384
  makeKey ec-p192 -algorithm EC -pkeyopt ec_paramgen_curve:P-192
  serverLeaf pss-sha256 "$certs/ca" DNS:localhost -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32
  serverLeaf pss-sha1 "$certs/ca" DNS:localhost -sha1 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20
  serverLeaf rsa512 "$certs/ca" DNS:localhost
  serverLeaf ec-p384 "$certs/ca" DNS:localhost
  serverLeaf ec-p192 "$certs/ca" DNS:localhost
  issueCertificate any-purpose "$certs/ca" "/CN=localhost" \
    "subjectAltName=DNS:localhost\nextendedKeyUsage=anyExtendedKeyUsage\nbasicConstraints=CA:FALSE\n"
  issueCertificate code-signing-leaf "$certs/ca" "/CN=localhost" \
    "subjectAltName=DNS:localhost\nextendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n"
  # Signed with ECDSA and SHA-1 by the ECDSA intermediate.
  makeKey ecdsa-sha1
  serverLeaf ecdsa-sha1 "$strict/good-ca" DNS:localhost -sha1
  # Its list revokes it, but is signed by an impostor with the CA's name and another key.
  makeKey impostor-ca
  openssl req -x509 -new -key "$strict/impostor-ca.key" -days 3650 -out "$strict/impostor-ca.pem" \
    -subj "/CN=Marlowvane test ca" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  makeKey forged-list
  issueCertificate forged-list "$certs/ca" "/CN=localhost" "subjectAltName=DNS:localhost\n\
extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n\
crlDistributionPoints=URI:http://localhost:$portRevocationList/crl/forged.crl\n"
  makeRevocationList "$strict/impostor-ca" "$strict/forged-list.pem" "$strict/forged.crl"
}

# Made anew on every start, with a list at a new address: Wine caches a
# list by its address and a revocation status by the certificate, so the
# tests see a first run that fetches the list and later runs from the cache.
makeRevokedCertificate() {
  od -An -N8 -tx1 /dev/urandom | tr -d ' \n' > "$strict/list-name"
  makeKey revoked
  issueCertificate revoked "$certs/ca" "/CN=localhost" "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n\
basicConstraints=CA:FALSE\ncrlDistributionPoints=URI:http://localhost:$portRevocationList/crl/$(cat "$strict/list-name").crl\n"
  servedChain revoked
  makeRevocationList "$certs/ca" "$strict/revoked.pem" "$strict/ca.crl"
}

makeFiles() {
  mkdir -p "$www/files" "$www/download/download" "$env/scratch" "$env/fixtures"
  [ -f "$www/files/random-3m.bin" ] || head -c 3145728 /dev/urandom > "$www/files/random-3m.bin"
  [ -f "$www/files/small.bin" ] || head -c 65536 /dev/urandom > "$www/files/small.bin"
  [ -f "$www/files/tiny.bin" ] || head -c 100 /dev/urandom > "$www/files/tiny.bin"
  # A folder whose archive file is a full disk, for failing writes.
  mkdir -p "$env/full-disk"
  ln -sfn /dev/full "$env/full-disk/Marlowvane.zip"
  [ "$what" = servers-only ] && return
  local generator
  for generator in "$here"/../fixtures/make-*; do
    [ -x "$generator" ] && "$generator" "$env/fixtures" "$www"
  done
  return 0
}

writeNginxConfig() {
  local user=""
  [ "$(id -u)" = 0 ] && user="user root root;"
  local server
  server() { # port certificate
    cat <<CONF
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $certs/$2.pem;
    ssl_certificate_key $certs/$2.key;
    include $run/locations.conf;
  }
CONF
  }
  strictServer() { # port certificate
    cat <<CONF
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $strict/$2.served.pem;
    ssl_certificate_key $strict/$2.key;
    include $run/locations.conf;
  }
CONF
  }
  cat > "$run/locations.conf" <<CONF
    root $www;
    location = /redirect/first { return 302 /redirect/second; }
    location = /redirect/second { return 301 https://localhost:$portGood/files/small.bin; }
    location = /redirect/to-http { return 302 http://localhost:$portPlain/files/small.bin; }
    location = /redirect/loop { return 302 /redirect/loop; }
    location = /redirect/to-wrong-host { return 302 https://localhost:$portWrongHost/files/small.bin; }
    location = /redirect/hop/1 { return 302 /files/small.bin; }
    # While this file exists, the installer's download comes through the
    # scripted server, faulty as the file says.
    location = /download/download/Marlowvane.zip {
      if (-f $www/download/download/faults) { proxy_pass https://127.0.0.1:$portScripted; }
      # A server that sends headers and then nothing is given up by the installer, not by nginx.
      proxy_read_timeout 10m;
    }
    # Fast for 256 KiB, then slow unless a Range is asked for: a download
    # there can be ended from outside in the middle and then resumed.
    location /slow/ {
      alias $www/files/;
      limit_rate_after 256k;
      limit_rate \$slow_rate;
      access_log $run/slow-access.log ranges;
    }
CONF
  # /redirect/hop/N reaches the file after N redirects.
  local hop
  for hop in $(seq 2 31); do
    echo "    location = /redirect/hop/$hop { return 302 /redirect/hop/$((hop - 1)); }" >> "$run/locations.conf"
  done
  cat > "$run/nginx.conf" <<CONF
$user
worker_processes 2;
pid $run/nginx.pid;
error_log $run/nginx-error.log;
events { worker_connections 256; }
http {
  access_log $run/nginx-access.log;
  log_format ranges escape=none '\$uri range=\$http_range if-range=\$http_if_range status=\$status';
  map \$http_range \$slow_rate { "" 256k; default 0; }
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path $run/body;
  proxy_temp_path $run/proxy;
  fastcgi_temp_path $run/fastcgi;
  uwsgi_temp_path $run/uwsgi;
  scgi_temp_path $run/scgi;
$(server "$portGood" good)
$(server "$portWrongHost" wronghost)
$(server "$portExpired" expired)
$(server "$portUntrusted" untrusted)
$(strictServer "$portCommonNameWildcard" cn-wildcard)
$(strictServer "$portCommonNameOnly" cn-only)
$(strictServer "$portSha1Leaf" sha1-leaf)
$(strictServer "$portMd5Leaf" md5-leaf)
$(strictServer "$portRsa1024Leaf" rsa1024-leaf)
$(strictServer "$portCodeSigningIntermediate" under-code-signing-ca)
$(strictServer "$portRevoked" revoked)
$(strictServer "$portEcdsaLeaf" ecdsa-leaf)
$(strictServer "$portSeveralNames" several-names)
$(strictServer "$portSha1Intermediate" under-sha1-ca)
$(strictServer "$portGoodIntermediate" under-good-ca)
$(strictServer "$portUnreachableList" unreachable-list)
  server {
    listen 127.0.0.1:$portPlain;
    include $run/locations.conf;
  }
  server {
    listen 127.0.0.1:$portRevocationList;
    root $www;
  }
}
CONF
  # The weak certificates are the point of some servers: OpenSSL's default
  # security level would refuse to load them.
  cat > "$run/openssl.cnf" <<CONF
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = weak_allowed
[weak_allowed]
CipherString = DEFAULT:@SECLEVEL=0
CONF
}

writeEnvironment() {
  cat > "$env/env.sh" <<ENV
export MARLOWVANE_TEST_HTTPS_PORT=$portGood
export MARLOWVANE_TEST_WRONG_HOST_PORT=$portWrongHost
export MARLOWVANE_TEST_EXPIRED_PORT=$portExpired
export MARLOWVANE_TEST_UNTRUSTED_PORT=$portUntrusted
export MARLOWVANE_TEST_SCRIPTED_PORT=$portScripted
export MARLOWVANE_TEST_PLAIN_PORT=$portPlain
export MARLOWVANE_TEST_CN_WILDCARD_PORT=$portCommonNameWildcard
export MARLOWVANE_TEST_CN_ONLY_PORT=$portCommonNameOnly
export MARLOWVANE_TEST_SHA1_LEAF_PORT=$portSha1Leaf
export MARLOWVANE_TEST_MD5_LEAF_PORT=$portMd5Leaf
export MARLOWVANE_TEST_RSA1024_LEAF_PORT=$portRsa1024Leaf
export MARLOWVANE_TEST_CODE_SIGNING_INTERMEDIATE_PORT=$portCodeSigningIntermediate
export MARLOWVANE_TEST_REVOKED_PORT=$portRevoked
export MARLOWVANE_TEST_ECDSA_LEAF_PORT=$portEcdsaLeaf
export MARLOWVANE_TEST_SEVERAL_NAMES_PORT=$portSeveralNames
export MARLOWVANE_TEST_REVOCATION_LIST_PORT=$portRevocationList
export MARLOWVANE_TEST_SHA1_INTERMEDIATE_PORT=$portSha1Intermediate
export MARLOWVANE_TEST_GOOD_INTERMEDIATE_PORT=$portGoodIntermediate
export MARLOWVANE_TEST_UNREACHABLE_LIST_PORT=$portUnreachableList
export MARLOWVANE_TEST_STRICT_CERTIFICATES='$(windowsPath "$strict")'
export MARLOWVANE_TEST_NGINX_ACCESS_LOG='$(windowsPath "$run/nginx-access.log")'
export MARLOWVANE_TEST_WWW='$(windowsPath "$www")'
export MARLOWVANE_TEST_FIXTURES='$(windowsPath "$env/fixtures")'
export MARLOWVANE_TEST_SCRATCH='$(windowsPath "$env/scratch")'
export MARLOWVANE_TEST_UNIX_ROOT='$env'
export MARLOWVANE_TEST_FULL_DISK='$(windowsPath "$env/full-disk")'
export MARLOWVANE_TEST_SCRIPTED_LOG='$(windowsPath "$run/scripted-log")'
export MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_PORT=$portUntrustedScripted
export MARLOWVANE_TEST_UNTRUSTED_SCRIPTED_LOG='$(windowsPath "$run/untrusted-scripted-log")'
export MARLOWVANE_TEST_RESETTING_SCRIPTED_PORT=$portResettingScripted
export MARLOWVANE_TEST_RESETTING_SCRIPTED_LOG='$(windowsPath "$run/resetting-scripted-log")'
export MARLOWVANE_TEST_CHANGING_TO_UNTRUSTED_PORT=$portChangingToUntrusted
export MARLOWVANE_TEST_CHANGING_TO_UNTRUSTED_LOG='$(windowsPath "$run/changing-to-untrusted-log")'
export MARLOWVANE_TEST_CHANGING_TO_RENEWED_PORT=$portChangingToRenewed
export MARLOWVANE_TEST_CHANGING_TO_RENEWED_LOG='$(windowsPath "$run/changing-to-renewed-log")'
export MARLOWVANE_TEST_SLOW_LOG='$(windowsPath "$run/slow-access.log")'
ENV
}

writeProxyConfig() { # name port [extra lines]
  local name=$1 port=$2
  shift 2
  {
    printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Info\n' "$port"
    printf 'LogFile "%s"\nPidFile "%s"\n' "$run/$name.log" "$run/$name.pid"
    printf '%s\n' "$@"
  } > "$run/$name.conf"
}

# The configuration script sends the proxied origin through the proxy and
# everything else direct.
writeProxyScripts() {
  local scripts="$run/proxy-scripts"
  mkdir -p "$scripts"
  cat > "$scripts/by-port.pac" <<PAC
function FindProxyForURL(url, host) {
  if (host == "localhost" && url.indexOf(":$portProxiedOrigin/") >= 0) return "PROXY 127.0.0.1:$portProxy";
  return "DIRECT";
}
PAC
}

writeProxyNginxConfig() {
  local user="" origin
  [ "$(id -u)" = 0 ] && user="user root root;"
  origin() { # port other-origin-port
    cat <<CONF
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $certs/good.pem;
    ssl_certificate_key $certs/good.key;
    root $www;
    location = /redirect/to-other-origin { return 302 https://localhost:$2/files/small.bin; }
  }
CONF
  }
  cat > "$run/proxy-nginx.conf" <<CONF
$user
worker_processes 1;
pid $run/proxy-nginx.pid;
error_log $run/proxy-nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $run/body;
  proxy_temp_path $run/proxy;
  fastcgi_temp_path $run/fastcgi;
  uwsgi_temp_path $run/uwsgi;
  scgi_temp_path $run/scgi;
  server {
    listen 127.0.0.1:$portProxyScripts;
    root $run/proxy-scripts;
    types { application/x-ns-proxy-autoconfig pac; }
  }
$(origin "$portProxiedOrigin" "$portDirectOrigin")
$(origin "$portDirectOrigin" "$portProxiedOrigin")
}
CONF
}

writeProxyEnvironment() {
  cat >> "$env/env.sh" <<ENV
export MARLOWVANE_TEST_PROXY_PORT=$portProxy
export MARLOWVANE_TEST_PROXY_BASIC_PORT=$portProxyBasic
export MARLOWVANE_TEST_PROXY_FORBIDDING_PORT=$portProxyForbidding
export MARLOWVANE_TEST_PROXY_SCRIPTS_PORT=$portProxyScripts
export MARLOWVANE_TEST_PROXIED_ORIGIN_PORT=$portProxiedOrigin
export MARLOWVANE_TEST_DIRECT_ORIGIN_PORT=$portDirectOrigin
export MARLOWVANE_TEST_DEAD_PROXY_PORT=$portDeadProxy
export MARLOWVANE_TEST_PROXY_LOG='$(windowsPath "$run/proxy-open.log")'
export MARLOWVANE_TEST_ASKING_BASIC_PORT=$portAskingBasic
export MARLOWVANE_TEST_ASKING_WINDOWS_PORT=$portAskingWindows
export MARLOWVANE_TEST_ASKING_LOG='$(windowsPath "$run/proxy-asking.log")'
ENV
}

# tinyproxy: an open proxy, one that asks for Basic authentication, and one
# that allows CONNECT to no port of ours; and a proxy that logs the
# credentials it is offered.
startProxies() {
  writeProxyConfig proxy-open "$portProxy"
  writeProxyConfig proxy-basic "$portProxyBasic" "BasicAuth marlowvane not-a-windows-login"
  writeProxyConfig proxy-forbidding "$portProxyForbidding" "ConnectPort 1"
  writeProxyScripts
  writeProxyNginxConfig
  writeProxyEnvironment
  local name
  for name in proxy-open proxy-basic proxy-forbidding; do
    tinyproxy -c "$run/$name.conf"
  done
  nginx -q -e "$run/proxy-nginx-error.log" -p "$run" -c "$run/proxy-nginx.conf"
  : > "$run/proxy-asking.log"
  setsid python3 "$here/asking_proxy.py" --basic "$portAskingBasic" --windows "$portAskingWindows" \
    --log "$run/proxy-asking.log" </dev/null >"$run/proxy-asking.out" 2>&1 &
  echo $! > "$run/proxy-asking.pid"
  for port in "$portProxy" "$portProxyBasic" "$portProxyForbidding" "$portProxyScripts" "$portProxiedOrigin" \
    "$portDirectOrigin" "$portAskingBasic" "$portAskingWindows"; do
    waitForPort "$port"
  done
}

stopProxies() {
  local name
  for name in proxy-open proxy-basic proxy-forbidding proxy-nginx proxy-asking; do
    stopPid "$run/$name.pid"
  done
}

# A server that never listens is shown with what holds its port and with
# what the servers logged, since the run that failed may be on another machine.
waitForPort() {
  local port=$1
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "testenv: nothing listens on port $port; the sockets on it:" >&2
  ss -tanp "( sport = :$port or dport = :$port )" >&2 || true
  tail -n 5 "$run"/*.log >&2 || true
  return 1
}

start() {
  stop
  rm -rf "$run/scripted-log" "$run/untrusted-scripted-log" "$run/resetting-scripted-log" \
    "$run/changing-to-untrusted-log" "$run/changing-to-renewed-log" "$run/slow-access.log"
  # Folders of 2,047 characters, which Wine can make but not list or remove.
  rm -rf "$env/scratch/long-folders"
  mkdir -p "$run"
  makeCertificates
  makeRenewedCertificate
  makeFiles
  makeStrictCertificates
  makeRevokedCertificate
  publishRevocationList
  writeNginxConfig
  writeEnvironment
  OPENSSL_CONF="$run/openssl.cnf" nginx -q -e "$run/nginx-error.log" -p "$run" -c "$run/nginx.conf"
  startScripted scripted "$portScripted" good
  startScripted untrusted-scripted "$portUntrustedScripted" untrusted
  startScripted resetting-scripted "$portResettingScripted" good
  startScripted changing-to-untrusted "$portChangingToUntrusted" good untrusted
  startScripted changing-to-renewed "$portChangingToRenewed" good renewed
  for port in "$portGood" "$portWrongHost" "$portExpired" "$portUntrusted" "$portScripted" "$portPlain" \
    "$portUntrustedScripted" "$portResettingScripted" "$portChangingToUntrusted" "$portChangingToRenewed" \
    $strictPorts; do
    waitForPort "$port"
  done
  startProxies
}

startScripted() { # name port certificate [certificate from the second connection on]
  local later=()
  [ -n "${4:-}" ] && later=(--then-certificate "$certs/$4.pem" --then-key "$certs/$4.key")
  setsid python3 "$here/scripted_server.py" --port "$2" --certificate "$certs/$3.pem" --key "$certs/$3.key" \
    "${later[@]}" --www "$www" --log-dir "$run/$1-log" </dev/null >"$run/$1.log" 2>&1 &
  echo $! > "$run/$1.pid"
}

stopPid() {
  local file=$1
  [ -f "$file" ] || return 0
  kill "$(cat "$file")" 2>/dev/null || true
  rm -f "$file"
}

stop() {
  stopPid "$run/nginx.pid"
  stopPid "$run/scripted.pid"
  stopPid "$run/untrusted-scripted.pid"
  stopPid "$run/resetting-scripted.pid"
  stopPid "$run/changing-to-untrusted.pid"
  stopPid "$run/changing-to-renewed.pid"
  stopProxies
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: testenv.sh start|stop BUILD_DIR FIRST_PORT" >&2; exit 2 ;;
esac
