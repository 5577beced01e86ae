#!/usr/bin/env bash
# One installer at a time, with the real installers under Wine: a second one
# started while the first downloads, the standard and the admin one, brings
# the first one's window to the front from its minimised state and ends, and
# the first run's archive comes whole. Then the Uninstall.exe in the
# installed folder, started without arguments, asks to uninstall that folder;
# while its question is open an install into the folder is refused, and
# once answered it removes the game.
# Usage: second_installer_e2e.sh BUILD_DIR INSTALLER_EXE ADMIN_INSTALLER_EXE DRIVER_EXE
set -euo pipefail
trap 'echo "FAIL ended early at line $LINENO (status $?)"' ERR
build=$1 installer=$2 adminInstaller=$3 driver=$4 name=second_installer_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
folder="$unixRoot/scratch/second-installer/Marlowvane"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\second-installer\\Marlowvane"
faults="$unixRoot/www/download/download/faults"

rm -rf "$artifacts" "$unixRoot/scratch/second-installer" "$desktopLink" "$programsLink"
mkdir -p "$artifacts"
forgetInstalls
cp "$unixRoot/fixtures/install/game.zip" "$unixRoot/www/download/download/Marlowvane.zip"
trap 'rm -f "$faults"' EXIT

# A slow download through the scripted server (64 KiB every 500 ms: about
# 13 s), so that the first run is under way while the others start.
token="second-installer-$$-$(date +%s%N)"
echo "token=$token&pace=500" >"$faults"
logOf() { cat "$unixRoot/run/scripted-log/$1.log" 2>/dev/null; }

MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >/dev/null 2>>"$artifacts/wine-stderr.txt" &
firstPid=$!
timeout=150 wine "$driver" run "$windowsFolder" 120 >"$artifacts/first-run.txt" &
driverPid=$!
for _ in $(seq 200); do [ "$(logOf "$token" | grep -c '^range=- ')" = 1 ] && break; sleep 0.1; done
[ "$(logOf "$token" | grep -c '^range=- ')" = 1 ] && pass "the first run downloads" || fail "the first run did not start"

for second in "$installer" "$adminInstaller"; do
  what=$(basename "$second")
  wine "$driver" minimize 30 || fail "$what: the first window could not be minimised"
  secondExit=0
  MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$second" </dev/null >/dev/null 2>>"$artifacts/wine-stderr.txt" ||
    secondExit=$?
  expectEqual "$what started second: its exit code" "$secondExit" 0
  expectEqual "$what started second: the first window" "$(wine "$driver" front 30)" "in front"
  kill -0 "$firstPid" 2>/dev/null && pass "$what started second: the first installer goes on" ||
    fail "$what started second: the first installer ended"
  expectEqual "$what started second: installer windows" "$(xdotool search --name '^Marlowvane Installer$' | wc -l)" 1
done

wait "$driverPid" || fail "the first run did not finish"
expectEqual "the first run's boxes" "$(grep '^box: ' "$artifacts/first-run.txt")" "box: Success | Desktop shortcut created!
box: Success | Installation completed!"
expectEqual "downloads of the archive" "$(logOf "$token" | grep -c '^range=- ')" 1
if diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$folder" >"$artifacts/tree.diff"; then
  pass "the installed tree equals the archive's"
else
  fail "the installed tree differs (see $artifacts/tree.diff)"
fi
timeout=60 wine "$driver" close 30 >/dev/null || fail "the window did not close"
firstExit=0
wait "$firstPid" || firstExit=$?
expectEqual "the first installer's exit code" "$firstExit" 0
rm -f "$faults"

# The folder's Uninstall.exe started as a user double-clicks it.
MARLOWVANE_RUN_TIMEOUT=120 "$root/scripts/wine-run" "$windowsFolder\\Uninstall.exe" </dev/null >/dev/null \
  2>>"$artifacts/wine-stderr.txt" &
uninstallPid=$!
for _ in $(seq 300); do xdotool search --name '^Uninstall Marlowvane$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --name '^Uninstall Marlowvane$' >/dev/null 2>&1 && pass "Uninstall.exe asks" || fail "Uninstall.exe shows no box"

MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >/dev/null 2>>"$artifacts/wine-stderr.txt" &
installerPid=$!
timeout=90 wine "$driver" run "$windowsFolder" 60 >"$artifacts/refused-run.txt" || fail "the refused run did not end"
timeout=60 wine "$driver" close 30 >/dev/null || fail "the window did not close"
wait "$installerPid" || fail "the installer ended with $?"
expectEqual "the run beside the uninstall's question" "$(grep '^box: ' "$artifacts/refused-run.txt")" \
  "box: Error | Marlowvane cannot be installed in\\n$windowsFolder\\nwhile another program installs or uninstalls it there.\\nPress Download again once that has finished."

timeout=60 wine "$driver" answer "Uninstall Marlowvane" 2 45 >"$artifacts/uninstall-boxes.txt" ||
  fail "the uninstaller's boxes did not come"
uninstallExit=0
wait "$uninstallPid" || uninstallExit=$?
expectEqual "Uninstall.exe's boxes" "$(cat "$artifacts/uninstall-boxes.txt")" \
  "box: Uninstall Marlowvane | Remove Marlowvane and the files it installed from\\n$windowsFolder?\\nFiles made there since, such as saved games, are kept.
box: Uninstall Marlowvane | Marlowvane was removed."
expectEqual "Uninstall.exe's exit code" "$uninstallExit" 0
waitUntilGone "$folder" && pass "the folder is gone" || fail "the folder stays: $(ls -A "$folder")"
expectEqual "installed programs after the uninstall" "$(wine uninstaller --list)" ""
[ ! -e "$desktopLink" ] && [ ! -e "$programsLink" ] && pass "both shortcuts removed" || fail "a shortcut is left"
[ ! -e "$(dirname "$keptUninstaller")" ] && pass "the kept uninstaller, which served this install alone, is gone" ||
  fail "the kept uninstaller is still there"

[ "$failures" = 0 ]
