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

# Only Windows' own DLLs may be imported.
allowed='^(KERNEL32|USER32|GDI32|ADVAPI32|WS2_32|CRYPT32|bcrypt|Secur32|SHELL32|ole32|OLEAUT32|COMCTL32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$'
foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -viE "$allowed" || true)
if [ -n "$foreign" ]; then
  echo "release: $exe imports DLLs that Windows does not ship: $foreign" >&2
  exit 1
fi
echo "$exe (downloads from https://$host/download/download/Marlowvane.zip)"
