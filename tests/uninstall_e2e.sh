#!/usr/bin/env bash
# The real installers under Wine, then the uninstall as Settings > Apps starts
# it: the folder each installer proposes where nothing is installed; an
# install with the standard installer, listed by Wine's own "uninstaller
# --list", removed through "uninstaller --remove" with its two boxes
# answered, keeping a save made after the install; an install with the admin
# installer, listed in HKLM for all users and removed with its quiet command.
# The entries' commands start the uninstaller kept outside the game's folder.
# Usage: uninstall_e2e.sh BUILD_DIR INSTALLER_EXE ADMIN_INSTALLER_EXE DRIVER_EXE
set -euo pipefail
trap 'echo "FAIL ended early at line $LINENO (status $?)"' ERR
build=$1 installer=$2 adminInstaller=$3 driver=$4 name=uninstall_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
entryKey="$entriesKey\\Marlowvane"

rm -rf "$artifacts" "$unixRoot/scratch/uninstall-e2e" "$desktopLink" "$programsLink"
mkdir -p "$artifacts" "$unixRoot/scratch/uninstall-e2e"
cp "$unixRoot/fixtures/install/game.zip" "$unixRoot/www/download/download/Marlowvane.zip"
forgetInstalls

# Starts an installer, lets the driver do one thing (its output in a file), closes the window.
withInstaller() { # exe, output file, driver arguments
  local exe=$1 output=$2 pid
  shift 2
  MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$exe" >/dev/null 2>&1 &
  pid=$!
  timeout=150 wine "$driver" "$@" >"$output" || fail "the driver did not finish: $*"
  timeout=60 wine "$driver" close 30 >/dev/null || fail "the window did not close"
  wait "$pid" || fail "$(basename "$exe") ended with $?"
}

value() { # hive, value name: the entry's value as reg prints it
  wine reg query "$1\\$entryKey" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

# %LOCALAPPDATA% of the prefix's user, whose desktop the checks above use too.
localAppData='C:\users\root\AppData\Local'
[ -d "$prefix/users/root/AppData/Local" ] || fail "the prefix has no $localAppData"
withInstaller "$installer" "$artifacts/folder.txt" folder 60
expectEqual "the standard installer's folder" "$(cat "$artifacts/folder.txt")" "folder: $localAppData\\Programs\\Marlowvane
status: "
withInstaller "$adminInstaller" "$artifacts/admin-folder.txt" folder 60
expectEqual "the admin installer's folder" "$(cat "$artifacts/admin-folder.txt")" "folder: C:\\Program Files\\Marlowvane
status: "

folder="$unixRoot/scratch/uninstall-e2e/Marlowvane"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\uninstall-e2e\\Marlowvane"
withInstaller "$installer" "$artifacts/install.txt" run "$windowsFolder" 120
expectEqual "installed programs" "$(wine uninstaller --list)" "Marlowvane|||Marlowvane"
expectEqual "the user's entry names the folder" "$(value HKCU InstallLocation)" "$windowsFolder"
expectEqual "the user's entry's command" "$(value HKCU UninstallString)" \
  "\"$localAppData\\Marlowvane\\Uninstall.exe\" /uninstall \"$windowsFolder\""
expectEqual "no machine entry" "$(value HKLM InstallLocation)" ""
echo "slot 1" >"$folder/saves/slot1.sav"

timeout=60 wine "$driver" answer "Uninstall Marlowvane" 2 45 >"$artifacts/uninstall-boxes.txt" &
answerPid=$!
timeout=60 wine uninstaller --remove Marlowvane >/dev/null
wait "$answerPid" || fail "the uninstaller's boxes did not come"
expectEqual "the uninstaller's boxes" "$(cat "$artifacts/uninstall-boxes.txt")" \
  "box: Uninstall Marlowvane | Remove Marlowvane and the files it installed from\\n$windowsFolder?\\nFiles made there since, such as saved games, are kept.
box: Uninstall Marlowvane | Marlowvane was removed.\\nThese files were not installed with it and are kept in\\n$windowsFolder:\\n  saves\\slot1.sav"
waitUntilGone "$folder/Uninstall.exe" && pass "the folder's uninstaller is gone" || fail "Uninstall.exe is still there"
waitUntilGone "$(dirname "$keptUninstaller")" && pass "the kept uninstaller removed itself and its folder" ||
  fail "the kept uninstaller is still there"
expectEqual "what is left in the folder" "$(cd "$folder" && find . | sort | tr '\n' ' ')" ". ./saves ./saves/slot1.sav "
expectEqual "installed programs after the uninstall" "$(wine uninstaller --list)" ""
[ ! -e "$desktopLink" ] && [ ! -e "$programsLink" ] && pass "both shortcuts removed" || fail "a shortcut is left"
leftCopies=$(find "$prefix/users/root/Temp" -name 'mvu*' 2>/dev/null | wc -l)
expectEqual "temporary copies of the uninstaller left" "$leftCopies" 0

adminFolder="$unixRoot/scratch/uninstall-e2e/For everyone"
windowsAdminFolder="$MARLOWVANE_TEST_SCRATCH\\uninstall-e2e\\For everyone"
withInstaller "$adminInstaller" "$artifacts/admin-install.txt" run "$windowsAdminFolder" 120
expectEqual "the machine's entry names the folder" "$(value HKLM InstallLocation)" "$windowsAdminFolder"
expectEqual "the machine's entry's version" "$(value HKLM DisplayVersion)" "0.0.0.0"
expectEqual "no user entry" "$(value HKCU InstallLocation)" ""
expectEqual "installed programs" "$(wine uninstaller --list)" "Marlowvane|||Marlowvane (all users)"
expectEqual "the machine's entry's command" "$(value HKLM UninstallString)" \
  "\"C:\\ProgramData\\Marlowvane\\Uninstall.exe\" /uninstall \"$windowsAdminFolder\""
eval "quietCommand=($(value HKLM QuietUninstallString))"
quietExit=0
timeout=60 wine "${quietCommand[@]}" >/dev/null || quietExit=$?
expectEqual "the quiet uninstall's exit code" "$quietExit" 0
waitUntilGone "$adminFolder" && pass "the admin install's folder is gone" || fail "the admin install's folder stays"
expectEqual "the machine's entry after the quiet uninstall" "$(value HKLM InstallLocation)" ""
[ ! -e "$desktopLink" ] && [ ! -e "$programsLink" ] && pass "both shortcuts removed" || fail "a shortcut is left"
waitUntilGone "$(dirname "$machineKeptUninstaller")" && pass "the machine's kept uninstaller removed itself" ||
  fail "the machine's kept uninstaller is still there"

[ "$failures" = 0 ]
