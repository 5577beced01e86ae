#!/usr/bin/env bash
# Builds the two installers for the real download host, static and stripped:
# MarlowvaneInstaller.exe runs with the user's own rights, and
# MarlowvaneInstaller-admin.exe asks Windows for an administrator's. Signs
# both when a certificate is configured (see scripts/sign.sh) and prints each
# one's SHA-256. Two builds of one commit give the same bytes before signing.
# Usage: [MARLOWVANE_VERSION=1.4.2] scripts/release.sh HOST[:PORT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"

host=${1:?usage: scripts/release.sh HOST[:PORT]}
build=${MARLOWVANE_BUILD_DIR:-$root/build-release}
# The one time the build records, the link time in the executables' headers,
# is the commit's (the linker reads SOURCE_DATE_EPOCH).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) ||
    { echo "release: set SOURCE_DATE_EPOCH outside a git checkout" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
# The version: MARLOWVANE_VERSION when set (also when empty), else the
# commit's tag (such as v1.4.2); without either the installers say 0.0.0.0.
version=${MARLOWVANE_VERSION-$(git -C "$root" describe --tags --exact-match 2>/dev/null || true)}
exes=("$build/src/app/MarlowvaneInstaller.exe" "$build/src/app/MarlowvaneInstaller-admin.exe")
# Linked anew each time: an earlier run left them stripped and maybe signed.
rm -f "${exes[@]}"
configure_build "$build" "$host" -DMARLOWVANE_BUILD_TESTS=OFF -DMARLOWVANE_VERSION="$version" >/dev/null
x86_64-w64-mingw32-strip "${exes[@]}"

# Only Windows' own DLLs may be imported: the same check the tests make.
if ! report=$(bash "$root/tests/installer_exe.sh" imports "${exes[@]}"); then
  grep FAIL <<<"$report" >&2
  exit 1
fi
echo "SHA-256 before signing, the same for every build of this commit:"
sha256sum "${exes[@]}"
state=$("$root/scripts/sign.sh" "${exes[@]}")
if [[ $state == Signed* ]]; then
  echo "SHA-256 as signed:"
  sha256sum "${exes[@]}"
fi
echo "$state: installers ${version:-0.0.0.0} for https://$host/download/download/Marlowvane.zip"
