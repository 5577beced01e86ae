#!/usr/bin/env bash
# The real installer executable under Wine, driven from another process:
# press "Download" against the loopback server, answer the boxes, close the
# window; then check the installed files, the shortcuts (read with Debian's
# lnkinfo), the standard output, the exit code and a screenshot of the window.
# Usage: install_e2e.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$build/testenv/env.sh"
export MARLOWVANE_BUILD_DIR=$build
unixRoot=$MARLOWVANE_TEST_UNIX_ROOT
artifacts="$build/artifacts/install_e2e"
prefix="$build/wine/prefix/drive_c"
desktopLink="$prefix/users/root/Desktop/Marlowvane.lnk"
programsLink="$prefix/ProgramData/Microsoft/Windows/Start Menu/Programs/Marlowvane.lnk"
folder="$unixRoot/scratch/e2e/Marlowvane Game"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\e2e\\Marlowvane Game"
source "$(dirname "${BASH_SOURCE[0]}")/support/checks.sh"

rm -rf "$artifacts" "$unixRoot/scratch/e2e" "$desktopLink" "$programsLink"
mkdir -p "$artifacts"
cp "$unixRoot/fixtures/install/game.zip" "$unixRoot/www/download/download/Marlowvane.zip"

MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
installerPid=$!
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 120 | tr -d '\r' >"$artifacts/driver.txt" ||
  fail "the driver did not finish the run"
import -window root "$artifacts/window.png"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
installerExit=0
wait "$installerPid" || installerExit=$?

expectEqual "exit code" "$installerExit" 0
expectEqual "message boxes" "$(grep '^box: ' "$artifacts/driver.txt")" \
  "box: Success | Desktop shortcut created!
box: Success | Installation completed!"
expectEqual "standard output" "$(tr -d '\r' <"$artifacts/stdout.txt")" \
  "
Download successful: $windowsFolder\\Marlowvane.zip"
# Besides the archive's files, the folder holds the uninstaller and its
# record (checked by uninstall_e2e.sh).
if diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$folder" >"$artifacts/tree.diff"; then
  pass "installed tree equals the archive's, archive removed"
else
  fail "installed tree differs (see $artifacts/tree.diff)"
fi

linkField() { lnkinfo "$1" 2>/dev/null | sed -n "s/^\t$2\t*: //p"; }
for link in "$desktopLink" "$programsLink"; do
  expectEqual "$(basename "$(dirname "$link")") link target" "$(linkField "$link" "Local path")" \
    "$windowsFolder\\Marlowvane.exe"
  expectEqual "$(basename "$(dirname "$link")") link working directory" "$(linkField "$link" "Working directory")" \
    "$windowsFolder"
done

# The screenshot, by the places the driver printed (screen x, y, width, height).
read -r _ clientX clientY clientWidth _ < <(grep '^client ' "$artifacts/driver.txt")
read -r _ editX editY editWidth editHeight < <(grep '^edit ' "$artifacts/driver.txt")
colourShare() { # x y width height colour: percent of the pixels in that colour
  convert "$artifacts/window.png" -crop "$3x$4+$1+$2" +repage -depth 8 txt:- |
    awk -v colour="$5" 'NR > 1 { total++; if ($3 == colour) hits++ } END { print int(100 * hits / total) }'
}
darkPixels() { # x y width height: pixels darker than the background and the edit box
  convert "$artifacts/window.png" -crop "$3x$4+$1+$2" +repage -depth 8 txt:- |
    awk 'NR > 1 { rgb = $2; gsub(/[()]/, "", rgb); split(rgb, c, ","); if (c[1] + c[2] + c[3] < 150) dark++ }
      END { print dark + 0 }'
}
# Right of the painted lines and above the controls, only the background shows.
background=$(colourShare $((clientX + 300)) "$clientY" $((clientWidth - 300)) 80 "#268DA6")
[ "$background" -ge 95 ] && pass "background RGB(38,141,166) ($background%)" || fail "background share $background%"
edit=$(colourShare "$editX" "$editY" "$editWidth" "$editHeight" "#99FF99")
[ "$edit" -ge 50 ] && pass "edit box RGB(153,255,153) ($edit%)" || fail "edit box share $edit%"
text=$(darkPixels "$clientX" "$clientY" 250 50)
[ "$text" -ge 100 ] && pass "painted text ($text dark pixels)" || fail "painted text: only $text dark pixels"

echo "screenshot: $artifacts/window.png"
[ "$failures" = 0 ]
