#!/usr/bin/env bash
# The real installer ended from outside (taskkill /F) while it unpacks, then
# run again: the archive it had downloaded whole is taken again once the
# server says it is unchanged, not fetched a second time.
# Usage: install_e2e_ended.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3 name=install_e2e_ended
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
links=("$desktopLink" "$programsLink")
folder="$unixRoot/scratch/e2e-ended/Marlowvane Game"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\e2e-ended\\Marlowvane Game"
token=e2e-ended
faults="$unixRoot/www/download/download/faults"
responses="$unixRoot/run/scripted-log/$token.sent.log"

rm -rf "$artifacts" "$unixRoot/scratch/e2e-ended" "$responses" "${links[@]}"
mkdir -p "$artifacts"
forgetInstalls
archive="$unixRoot/fixtures/install/game.zip"
cp "$archive" "$unixRoot/www/download/download/Marlowvane.zip"
# The download goes through the scripted server, which logs what it sends.
echo "token=$token" >"$faults"
trap 'rm -f "$faults"' EXIT
# A folder where the archive's readme.txt goes: the unpacking ends at a box that names it.
mkdir -p "$folder/readme.txt"

runInstaller first
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run-until-box "$windowsFolder" "readme.txt" 120 |
  tr -d '\r' >"$artifacts/first-driver.txt" || fail "the first run did not reach the unpacking's box"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" taskkill /F /IM "$(basename "$installer")" >/dev/null 2>&1 ||
  fail "taskkill did not end the installer"
wait "$installerPid" || true
[ -f "$folder/Marlowvane.zip" ] && [ -f "$folder/Marlowvane.zip.resume" ] &&
  pass "the whole archive and its record outlive the ended run" || fail "the archive or its record is gone"

rmdir "$folder/readme.txt"
runToSuccess second
expectEqual "what the server sent" "$(cat "$responses")" "206 65577
200 $(stat -c %s "$archive")
304 0"
# Besides the archive's files, the folder holds the uninstaller and its record.
if diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$folder" >"$artifacts/tree.diff"; then
  pass "installed tree equals the archive's, archive and record removed"
else
  fail "installed tree differs (see $artifacts/tree.diff)"
fi
rm -f "${links[@]}"
[ "$failures" = 0 ]
