#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and builds the
# static Windows libcurl (with Schannel) from Debian's source package into a
# cache outside the source tree. Prints the prefix.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mapfile -t packages < <(grep -v "^#" "$here/packages.txt")

installPackages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "deps: installing ${missing[*]}" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

cacheRoot=${MARLOWVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marlowvane}

fetchSources() {
  local work=$1 apt="$1/apt"
  mkdir -p "$apt/lists/partial" "$apt/sources.list.d"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt/sources.list.d/debian.sources"
  local opts=(-o "Dir::Etc::SourceParts=$apt/sources.list.d" -o Dir::Etc::SourceList=/dev/null -o "Dir::State::Lists=$apt/lists")
  apt-get "${opts[@]}" update -qq >&2
  (cd "$work" && apt-get "${opts[@]}" source -qq curl >&2)
}

# Each function and datum in a section of its own, so that the installer's
# link drops what it never calls; source paths (__FILE__) written relative to
# the source tree, which lies in a temporary folder of a different name each time.
sectionFlags() { echo "-ffunction-sections -fdata-sections -ffile-prefix-map=$1=."; }

# HTTP over Schannel only. Also left out: engines the installer never switches
# on (cookies, HSTS, alt-svc, DNS over HTTPS, .netrc, MIME posts, the option
# table, the text progress meter). Proxies, their authentication, ranges and
# date parsing stay. Optimised for size: the transfer's time goes to the
# network and Schannel, not to libcurl's own code.
buildCurl() {
  local src=$1 build=$2
  (cd "$src" && patch -R -p1 -s < debian/patches/99_nss.patch && patch -R -p1 -s < debian/patches/90_gnutls.patch)
  cmake -S "$src" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_C_FLAGS="$(sectionFlags "$src")" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_DOH=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_GETOPTIONS=ON \
    -DCURL_DISABLE_PROGRESS_METER=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a >&2
  cmake --build "$build" -j "$(nproc)" >&2
  cmake --install "$build" >&2
}

buildDependencies() {
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  rm -rf "$prefix"
  fetchSources "$work"
  buildCurl "$(ls -d "$work"/curl-*/)" "$work/curl-build"
  touch "$prefix/.complete"
}

# The cache key changes whenever the build functions or the toolchain file change.
recipeKey=$( (declare -f sectionFlags fetchSources buildCurl buildDependencies; cat "$here/../cmake/mingw-w64.cmake") |
  sha256sum | cut -c1-16)
prefix="$cacheRoot/deps-$recipeKey"

installPackages
mkdir -p "$cacheRoot"
(
  flock 9  # one build at a time; the others wait for it and use it
  if [ ! -f "$prefix/.complete" ]; then
    echo "deps: building libcurl into $prefix" >&2
    buildDependencies
  fi
) 9>"$cacheRoot/.lock"
echo "$prefix"
