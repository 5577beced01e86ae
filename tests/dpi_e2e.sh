#!/usr/bin/env bash
# The real installer's window at 96, 120, 144 and 192 DPI (Wine's LogPixels,
# in a copy of the build tree's prefix): every control's place and size is the
# 96-DPI layout scaled, and at 96 DPI it is the layout the window always had.
# A picture of the screen at each DPI goes with the artifacts.
# Usage: dpi_e2e.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3 name=dpi_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
rm -rf "$artifacts"
mkdir -p "$artifacts"
copy="$build/wine-dpi"
rm -rf "$copy"
cp -a "$build/wine" "$copy"
trap '(source "$root/scripts/wine-env.sh" "$copy" && wineserver -k 2>/dev/null) || true; rm -rf "$copy"' EXIT

# The 96-DPI layout: "ID X Y W H", W of 0 for the client's width (less 40 for
# the folder box), X of -1 for the client's width less 40 (the Edit button).
layout96="7 0 70 200 20
1 0 90 0 25
4 -1 90 40 25
2 0 120 200 25
3 0 150 100 25
5 0 180 0 25
6 0 210 0 25"

scaled() { echo $(( ($1 * $2 + 48) / 96 )); }  # value dpi, rounded as MulDiv

at() { # dpi: the layout the window shows at it
  (
    source "$root/scripts/wine-env.sh" "$copy"
    wineserver -k 2>/dev/null || true
    "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wineserver -w
    timeout 60 "$WINE64" "$installer" >/dev/null 2>&1 &
    local pid=$!
    timeout 60 "$WINE64" "$driver" layout 30 | tr -d '\r'
    import -window root "$artifacts/window-$1-dpi.png" 2>/dev/null || true
    timeout 60 "$WINE64" "$driver" close 30 >/dev/null || true
    wait "$pid" || true
  )
}

for dpi in 96 120 144 192; do
  shown=$(at "$dpi")
  echo "$shown" >"$artifacts/layout-$dpi.txt"
  client=$(echo "$shown" | awk '/^client /{print $2}')
  [ -n "$client" ] || { fail "$dpi DPI: no window"; continue; }
  button=$(scaled 40 "$dpi")
  while read -r id x y w h; do
    [ "$x" = -1 ] && x=$((client - button)) || x=$(scaled "$x" "$dpi")
    if [ "$w" = 0 ]; then w=$client; [ "$id" = 1 ] && w=$((client - button)); else w=$(scaled "$w" "$dpi"); fi
    expected="control $id $x $(scaled "$y" "$dpi") $w $(scaled "$h" "$dpi")"
    expectEqual "$dpi DPI: control $id" "$(echo "$shown" | grep "^control $id ")" "$expected"
  done <<<"$layout96"
done
[ "$failures" = 0 ]
