#!/usr/bin/env bash
# The release installers' sizes against the goal of 1.5 MiB each, and what the
# standard one is made of, by library and by archive member, from its link map.
# Exits non-zero when an installer is over the goal.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MARLOWVANE_BENCH_DIR:-$root/build-bench-size}
goal=$((3 * 512 * 1024))

unset MARLOWVANE_SIGN_PKCS12
MARLOWVANE_BUILD_DIR=$build "$root/scripts/release.sh" downloads.marlowvane.example >/dev/null
over=0
for exe in "$build"/src/app/MarlowvaneInstaller.exe "$build"/src/app/MarlowvaneInstaller-admin.exe; do
  size=$(stat -c %s "$exe")
  printf '%-32s %9d bytes, %.3f MiB (goal under 1.5 MiB)\n' "$(basename "$exe")" "$size" \
    "$(echo "$size / 1048576" | bc -l)"
  [ "$size" -lt "$goal" ] || over=1
done
python3 "$root/bench/link_map_sizes.py" "$build/src/app/MarlowvaneInstaller.exe.map" 12
[ "$over" = 0 ]
