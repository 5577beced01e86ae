#!/usr/bin/env bash
# The real installer executable under Wine, driven from another process:
# press "Download" against the loopback server, answer the boxes, close the
# window; then check the installed files, the shortcuts (read with Debian's
# lnkinfo), the standard output, the exit code, a screenshot of the window and
# that the window answered throughout. Then the runs that are stopped by
# closing the window, and a drag and a click made during a run.
# Usage: install_e2e.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3 name=install_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
folder="$unixRoot/scratch/e2e/Marlowvane Game"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\e2e\\Marlowvane Game"

rm -rf "$artifacts" "$unixRoot/scratch/e2e" "$desktopLink" "$programsLink"
mkdir -p "$artifacts"
forgetInstalls
cp "$unixRoot/fixtures/install/game.zip" "$unixRoot/www/download/download/Marlowvane.zip"

startInstaller() { # output file
  MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >"$1" 2>>"$artifacts/stderr.txt" &
  installerPid=$!
}

# Every answer to the probe's WM_NULL within 1 s (generous for a shared
# machine), and never hung by Windows' own test.
expectResponsive() { # what driver-output
  local line worst
  line=$(grep '^answers ' "$2") || { fail "$1: no probe answers"; return; }
  worst=$(awk '{ print int($4) }' <<<"$line")
  if [ "$(awk '{ print $2 }' <<<"$line")" -gt 0 ] && [ "$worst" -lt 1000 ] &&
    [ "$(awk '{ print $10 }' <<<"$line")" = 0 ] && [ "$(awk '{ print $12 }' <<<"$line")" = 0 ]; then
    pass "$1: the window answered throughout ($line)"
  else
    fail "$1: the window did not answer throughout ($line)"
  fi
}

startInstaller "$artifacts/stdout.txt"
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 120 | tr -d '\r' >"$artifacts/driver.txt" ||
  fail "the driver did not finish the run"
import -window root "$artifacts/window.png"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
installerExit=0
wait "$installerPid" || installerExit=$?

expectEqual "exit code" "$installerExit" 0
expectResponsive "full run" "$artifacts/driver.txt"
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

# A slow download through the scripted server: 64 KiB every 200 ms.
faults="$unixRoot/www/download/download/faults"
slowDownload() { # token
  echo "token=$1-$$-$(date +%s%N)&pace=200" >"$faults"
  sed 's/.*token=\([^&]*\).*/\1/' "$faults"
}
logOf() { cat "$unixRoot/run/scripted-log/$1.log" 2>/dev/null; }
archive="$folder/Marlowvane.zip"
stopQuestion="box: Marlowvane Installer | Stop installing Marlowvane?\\n\\nWhat was downloaded is kept: the next Download continues from there."

# Closed during the download, answered Yes: the process ends with 0 and keeps
# the archive and its record; the next run continues with a range request.
rm -rf "$unixRoot/scratch/e2e" "$desktopLink" "$programsLink"
token=$(slowDownload stop-yes)
startInstaller /dev/null
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" stop "$windowsFolder" yes 120 | tr -d '\r' \
  >"$artifacts/stop-yes.txt" || fail "the driver did not stop the run"
installerExit=0
wait "$installerPid" || installerExit=$?
expectEqual "stopped: exit code" "$installerExit" 0
expectEqual "stopped: boxes" "$(grep '^box: ' "$artifacts/stop-yes.txt")" "$stopQuestion"
expectResponsive "stopped run" "$artifacts/stop-yes.txt"
kept=$(stat -c %s "$archive" 2>/dev/null || echo 0)
full=$(stat -c %s "$unixRoot/fixtures/install/game.zip")
if [ "$kept" -gt 0 ] && [ "$kept" -lt "$full" ] && [ -f "$archive.resume" ]; then
  pass "stopped: archive ($kept of $full bytes) and its record kept"
else
  fail "stopped: archive $kept of $full bytes, record $(ls "$archive.resume" 2>&1)"
fi
startInstaller /dev/null
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 120 | tr -d '\r' \
  >"$artifacts/after-stop.txt" || fail "the run after the stop did not finish"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
wait "$installerPid" || true
expectEqual "after the stop: boxes" "$(grep '^box: ' "$artifacts/after-stop.txt")" "box: Success | Desktop shortcut created!
box: Success | Installation completed!"
# Each run first asks for the archive's tail (its directory tells the room the
# install needs), then for the body, or for the rest of it; the run that
# resumes asks for the tail by the size it knows.
expectEqual "after the stop: requests" "$(logOf "$token")" "range=bytes=-65577 if-range=-
range=- if-range=-
range=bytes=$((full - 65577))-$((full - 1)) if-range=\"$token-v1\"
range=bytes=$kept- if-range=\"$token-v1\""
diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$folder" >/dev/null && pass "after the stop: installed tree" ||
  fail "after the stop: installed tree differs"

# Closed during the download, answered No: the run goes on to both boxes.
rm -rf "$unixRoot/scratch/e2e" "$desktopLink" "$programsLink"
token=$(slowDownload stop-no)
startInstaller /dev/null
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" stop "$windowsFolder" no 120 | tr -d '\r' \
  >"$artifacts/stop-no.txt" || fail "the run answered No did not finish"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
wait "$installerPid" || true
expectEqual "not stopped: boxes" "$(grep '^box: ' "$artifacts/stop-no.txt")" "$stopQuestion
box: Success | Desktop shortcut created!
box: Success | Installation completed!"
diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$folder" >/dev/null && pass "not stopped: installed tree" ||
  fail "not stopped: installed tree differs"

# A drag of the title bar and a click on "Download" (now "Stop") during the
# run: the window moves at once, the click asks the question (answered with
# OK, so the run goes on), and nothing is replayed when the run has ended.
rm -rf "$unixRoot/scratch/e2e" "$desktopLink" "$programsLink"
token=$(slowDownload drag-click)
startInstaller /dev/null
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 120 >"$artifacts/drag-click.raw" &
driverPid=$!
for _ in $(seq 100); do [ -n "$(logOf "$token")" ] && break; sleep 0.1; done
window=$(xdotool search --name '^Marlowvane Installer$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 200)) $((Y + 8)) mousedown 1 mousemove $((X + 230)) $((Y + 28)) \
  mousemove $((X + 260)) $((Y + 48)) mouseup 1
sleep 0.5
draggedX=$X draggedY=$Y
eval "$(xdotool getwindowgeometry --shell "$window")"
expectEqual "drag during the run: moved at once" "$((X - draggedX)) $((Y - draggedY))" "60 40"
read -r _ clientX clientY _ < <(tr -d '\r' <"$artifacts/drag-click.raw" | grep '^client ')
# The driver printed the client area before the drag.
xdotool mousemove $((clientX + 60 + 50)) $((clientY + 40 + 162)) click 1
wait "$driverPid" || fail "the dragged and clicked run did not finish"
tr -d '\r' <"$artifacts/drag-click.raw" >"$artifacts/drag-click.txt"
sleep 2
expectEqual "drag and click: boxes" "$(grep '^box: ' "$artifacts/drag-click.txt")" "$stopQuestion
box: Success | Desktop shortcut created!
box: Success | Installation completed!"
eval "$(xdotool getwindowgeometry --shell "$window")"
expectEqual "drag and click: the window stays where it was dragged" "$X $Y" "$((draggedX + 60)) $((draggedY + 40))"
expectEqual "drag and click: no second run" "$(logOf "$token" | grep -c '^range=- ')" 1
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
wait "$installerPid" || true

rm -f "$faults"
[ "$failures" = 0 ]
