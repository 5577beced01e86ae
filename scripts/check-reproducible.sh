#!/usr/bin/env bash
# Builds the release twice, from two copies of the source in different
# folders, one after the other, the second with its own newly built libcurl
# and under another time zone, locale and umask; checks that the unsigned
# installers are byte for byte the same.
# Usage: scripts/check-reproducible.sh [HOST[:PORT]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${1:-downloads.marlowvane.example}
work=${MARLOWVANE_REPRODUCIBLE_DIR:-$root/build-reproducible}
copy="$work/elsewhere/marlowvane"

rm -rf "$work"
mkdir -p "$copy"
# The second copy holds the working tree's files that git does not ignore.
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$copy"
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# The copy is no git checkout: both builds take the version found here.
MARLOWVANE_VERSION=${MARLOWVANE_VERSION-$(git -C "$root" describe --tags --exact-match 2>/dev/null || true)}
export MARLOWVANE_VERSION
# Signing adds a signing time; the comparison is of the unsigned bytes.
unset MARLOWVANE_SIGN_PKCS12

# Each build's output goes to its log; a failed build shows the end of it.
build() { # log, then the environment and command
  local log=$1
  shift
  env "$@" >"$log" 2>&1 || { tail -n 20 "$log"; echo "FAIL a release build failed (see $log)"; exit 1; }
}

build "$work/first.log" MARLOWVANE_BUILD_DIR="$work/first" "$root/scripts/release.sh" "$host"
sleep 1
(
  umask 077
  export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8
  build "$work/second.log" MARLOWVANE_CACHE="$work/elsewhere/cache" MARLOWVANE_BUILD_DIR="$copy/build-second" \
    "$copy/scripts/release.sh" "$host"
)

failures=0
for name in MarlowvaneInstaller.exe MarlowvaneInstaller-admin.exe; do
  first="$work/first/src/app/$name" second="$copy/build-second/src/app/$name"
  if cmp -s "$first" "$second"; then
    echo "ok   $name is the same in both builds: $(sha256sum "$first" | cut -d' ' -f1)"
  else
    echo "FAIL $name differs between the builds, at $(cmp -l "$first" "$second" | wc -l) bytes; the first:"
    cmp -l "$first" "$second" | head -n 5
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
