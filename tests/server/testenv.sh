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
  cat > "$run/locations.conf" <<CONF
    root $www;
    location = /redirect/first { return 302 /redirect/second; }
    location = /redirect/second { return 301 https://localhost:$portGood/files/small.bin; }
    location = /redirect/to-http { return 302 http://localhost:$portPlain/files/small.bin; }
CONF
  cat > "$run/nginx.conf" <<CONF
$user
worker_processes 2;
pid $run/nginx.pid;
error_log $run/nginx-error.log;
events { worker_connections 256; }
http {
  access_log $run/nginx-access.log;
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
  server {
    listen 127.0.0.1:$portPlain;
    include $run/locations.conf;
  }
}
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
export MARLOWVANE_TEST_WWW='$(windowsPath "$www")'
export MARLOWVANE_TEST_FIXTURES='$(windowsPath "$env/fixtures")'
export MARLOWVANE_TEST_SCRATCH='$(windowsPath "$env/scratch")'
export MARLOWVANE_TEST_UNIX_ROOT='$env'
export MARLOWVANE_TEST_FULL_DISK='$(windowsPath "$env/full-disk")'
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

waitForPort() {
  local port=$1
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "testenv: nothing listens on port $port" >&2
  return 1
}

start() {
  stop
  mkdir -p "$run"
  makeCertificates
  makeFiles
  writeNginxConfig
  writeEnvironment
  nginx -q -e "$run/nginx-error.log" -p "$run" -c "$run/nginx.conf"
  setsid python3 "$here/scripted_server.py" --port "$portScripted" \
    --certificate "$certs/good.pem" --key "$certs/good.key" </dev/null >"$run/scripted.log" 2>&1 &
  echo $! > "$run/scripted.pid"
  for port in "$portGood" "$portWrongHost" "$portExpired" "$portUntrusted" "$portScripted" "$portPlain"; do
    waitForPort "$port"
  done
  startProxies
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
  stopProxies
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: testenv.sh start|stop BUILD_DIR FIRST_PORT" >&2; exit 2 ;;
esac
