#!/usr/bin/env bash
# The install already there, with the real installer under Wine: an install
# listed in the installed programs is proposed at the start, with the status
# line saying so, and installed again by Download; a second copy elsewhere,
# agreed to when asked, gets an entry of its own; each entry, started as
# Settings > Apps starts it (Wine's "uninstaller --remove"), removes its own
# copy, the last one after its folder was deleted by hand, and with the last
# install the kept uninstaller goes.
# Usage: known_install_e2e.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
trap 'echo "FAIL ended early at line $LINENO (status $?)"' ERR
build=$1 installer=$2 driver=$3 name=known_install_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
first="$unixRoot/scratch/known-install/Marlowvane"
windowsFirst="$MARLOWVANE_TEST_SCRATCH\\known-install\\Marlowvane"
second="$unixRoot/scratch/known-install/Second copy"
windowsSecond="$MARLOWVANE_TEST_SCRATCH\\known-install\\Second copy"

rm -rf "$artifacts" "$unixRoot/scratch/known-install" "$desktopLink" "$programsLink"
mkdir -p "$artifacts"
forgetInstalls
cp "$unixRoot/fixtures/install/game.zip" "$unixRoot/www/download/download/Marlowvane.zip"

# Starts the installer, lets the driver do each thing asked (its output in
# a file), closes the window.
withInstaller() { # output file, driver arguments...
  local output=$1 pid
  shift
  MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >/dev/null 2>>"$artifacts/wine-stderr.txt" &
  pid=$!
  timeout=150 wine "$driver" "$@" >"$output" || fail "the driver did not finish: $*"
  timeout=60 wine "$driver" close 30 >/dev/null || fail "the window did not close"
  wait "$pid" || fail "the installer ended with $?"
}

value() { # entry key, value name: the user's entry's value as reg prints it
  wine reg query "HKCU\\$entriesKey\\$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# The archive's files, the uninstaller, its record and the save made there.
installed() { diff -r -x Uninstall.exe -x Uninstall.dat -x slot1.sav "$unixRoot/fixtures/install/game" "$1" >/dev/null; }

# Removes the install of an entry as Settings > Apps does, answering the
# question and the box after it.
removeByEntry() { # key, output file
  timeout=60 wine "$driver" answer "Uninstall Marlowvane" 2 45 >"$2" &
  local answerPid=$!
  timeout=60 wine uninstaller --remove "$1" >/dev/null
  wait "$answerPid" || fail "the boxes of $1's uninstall did not come"
}

withInstaller "$artifacts/first.txt" run "$windowsFirst" 120
expectEqual "installed programs" "$(wine uninstaller --list)" "Marlowvane|||Marlowvane"

withInstaller "$artifacts/proposed.txt" folder 60
expectEqual "the window at the start" "$(cat "$artifacts/proposed.txt")" "folder: $windowsFirst
status: Marlowvane is installed in $windowsFirst."

rm "$first/readme.txt"
echo "slot 1" >"$first/saves/slot1.sav"
withInstaller "$artifacts/again.txt" run "$windowsFirst" 120
expectEqual "the install again: boxes" "$(grep '^box: ' "$artifacts/again.txt")" "box: Success | Desktop shortcut created!
box: Success | Installation completed!"
installed "$first" && pass "the install again repaired the folder" || fail "the folder differs from the archive"
expectEqual "the install again: installed programs" "$(wine uninstaller --list)" "Marlowvane|||Marlowvane"

withInstaller "$artifacts/second.txt" run-yes "$windowsSecond" 120
expectEqual "a second copy: boxes" "$(grep '^box: ' "$artifacts/second.txt")" \
  "box: Marlowvane Installer | Marlowvane is already installed in\\n$windowsFirst\\nInstall a second copy in\\n$windowsSecond?\\nEach copy has an entry of its own in the installed programs.
box: Success | Desktop shortcut created!
box: Success | Installation completed!"
installed "$second" && pass "the second copy is installed" || fail "the second copy differs from the archive"
secondKey=$(wine uninstaller --list | sed -n 's/^\(Marlowvane-[0-9A-F]*\)|||.*/\1/p')
[ -n "$secondKey" ] && pass "the second copy's entry is $secondKey" || fail "no entry of the second copy"
expectEqual "a second copy: installed programs" "$(wine uninstaller --list | sort)" "$(sort <<<"Marlowvane|||Marlowvane
$secondKey|||Marlowvane ($windowsSecond)")"
keptCommand='"C:\users\root\AppData\Local\Marlowvane\Uninstall.exe" /uninstall'
expectEqual "the first copy's command" "$(value Marlowvane UninstallString)" "$keptCommand \"$windowsFirst\""
expectEqual "the second copy's command" "$(value "$secondKey" UninstallString)" "$keptCommand \"$windowsSecond\""

removeByEntry Marlowvane "$artifacts/first-removed.txt"
expectEqual "the first copy's uninstall: boxes" "$(cat "$artifacts/first-removed.txt")" \
  "box: Uninstall Marlowvane | Remove Marlowvane and the files it installed from\\n$windowsFirst?\\nFiles made there since, such as saved games, are kept.
box: Uninstall Marlowvane | Marlowvane was removed.\\nThese files were not installed with it and are kept in\\n$windowsFirst:\\n  saves\\slot1.sav"
expectEqual "the first copy's uninstall: installed programs" "$(wine uninstaller --list)" \
  "$secondKey|||Marlowvane ($windowsSecond)"
installed "$second" && pass "the second copy stays" || fail "the second copy changed"
[ -e "$desktopLink" ] && [ -e "$programsLink" ] && pass "the second copy's shortcuts stay" || fail "a shortcut went"
[ -e "$keptUninstaller" ] && pass "the kept uninstaller stays for the second copy" || fail "the kept uninstaller went"

rm -rf "$second"
removeByEntry "$secondKey" "$artifacts/second-removed.txt"
expectEqual "the uninstall after the folder was deleted: boxes" "$(cat "$artifacts/second-removed.txt")" \
  "box: Uninstall Marlowvane | Remove Marlowvane and the files it installed from\\n$windowsSecond?\\nFiles made there since, such as saved games, are kept.
box: Uninstall Marlowvane | Marlowvane had already been removed from\\n$windowsSecond\\nIts shortcuts and its entry in the installed programs are removed now."
expectEqual "installed programs at the end" "$(wine uninstaller --list)" ""
[ ! -e "$desktopLink" ] && [ ! -e "$programsLink" ] && pass "both shortcuts removed" || fail "a shortcut is left"
waitUntilGone "$(dirname "$keptUninstaller")" && pass "the kept uninstaller removed itself and its folder" ||
  fail "the kept uninstaller is still there"
temporaryCopies() { find "$prefix/users/root/Temp" -name 'mvu*' 2>/dev/null | wc -l; }
for _ in $(seq 100); do [ "$(temporaryCopies)" = 0 ] && break; sleep 0.1; done
expectEqual "temporary copies of the uninstaller left" "$(temporaryCopies)" 0

[ "$failures" = 0 ]
