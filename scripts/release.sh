#!/usr/bin/env bash
# Builds the installer for the real download host: one static, stripped
# Windows executable. Usage: scripts/release.sh HOST[:PORT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"

host=${1:?usage: scripts/release.sh HOST[:PORT]}
build=${MARLOWVANE_BUILD_DIR:-$root/build-release}
configure_build "$build" "$host" -DMARLOWVANE_BUILD_TESTS=OFF >/dev/null
exe="$build/src/app/MarlowvaneInstaller.exe"
x86_64-w64-mingw32-strip "$exe"

# Only Windows' own DLLs may be imported: the same check the tests make.
if ! report=$(bash "$root/tests/installer_exe.sh" imports "$exe"); then
  grep FAIL <<<"$report" >&2
  exit 1
fi
echo "$exe (downloads from https://$host/download/download/Marlowvane.zip)"
