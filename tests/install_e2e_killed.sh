#!/usr/bin/env bash
# The real installer ended from outside (taskkill /F) while it downloads and
# unpacks, halfway through the archive, with an entry cut in the middle; then
# run again: the download goes on where it stopped, the entries written and
# verified before the kill stay as they are, and only the cut one is
# written again.
# Usage: install_e2e_killed.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3 name=install_e2e_killed
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
links=("$desktopLink" "$programsLink")
folder="$unixRoot/scratch/e2e-killed/Marlowvane"
windowsFolder="$MARLOWVANE_TEST_SCRATCH\\e2e-killed\\Marlowvane"
token=e2e-killed-$$
faults="$unixRoot/www/download/download/faults"
logs="$unixRoot/run/scripted-log"
fixtures="$unixRoot/fixtures/install"

rm -rf "$artifacts" "$unixRoot/scratch/e2e-killed" "${links[@]}"
mkdir -p "$artifacts"
# An install listed by another test would make the window ask about a second copy.
forgetInstalls
cp "$fixtures/stream.zip" "$unixRoot/www/download/download/Marlowvane.zip"
# The server holds the first body halfway through data/middle.bin.
echo "token=$token&hold=$(cat "$fixtures/stream.hold")" >"$faults"
trap 'rm -f "$faults"; touch "$logs/$token.release"' EXIT

# The entries before data/middle.bin, whole on the disk.
beforeTheMiddle() {
  (cd "$fixtures/stream" && find text data -type f ! -name 'middle.bin' ! -name 'after-*')
}
allThere() {
  [ -f "$logs/$token.held.log" ] || return 1
  local name
  for name in $(beforeTheMiddle); do cmp -s "$fixtures/stream/$name" "$folder/$name" || return 1; done
  [ -f "$folder/data/middle.bin" ]
}

runInstaller first
MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 20 >"$artifacts/first-driver.txt" 2>&1 &
driverPid=$!
for _ in $(seq 600); do allThere && break; sleep 0.1; done
allThere && pass "the entries before the held byte are on the disk" || fail "the entries before the held byte never came"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" taskkill /F /IM "$(basename "$installer")" >/dev/null 2>&1 ||
  fail "taskkill did not end the installer"
wait "$installerPid" || true
wait "$driverPid" || true
[ "$(stat -c %s "$folder/data/middle.bin")" -lt "$(stat -c %s "$fixtures/stream/data/middle.bin")" ] &&
  pass "the entry being written when the installer was ended is cut" || fail "the entry in the middle is whole"

# Every file there now gets a time of long ago: a file written again shows a new one.
(cd "$folder" && find text data -type f) | sort >"$artifacts/before-kill.txt"
(cd "$folder" && find text data -type f -exec touch -d '2001-01-01 00:00:00' {} +)

runToSuccess second
longAgo=$(date -d '2001-01-01 00:00:00' +%s)
writtenAgain=$(cd "$folder" && while read -r name; do
  if [ "$(stat -c %Y "$name")" != "$longAgo" ]; then echo "$name"; fi
done <"$artifacts/before-kill.txt")
expectEqual "files of the first run written again" "$writtenAgain" "data/middle.bin"
kept=$(grep -c . "$artifacts/before-kill.txt")
[ "$kept" -gt 20 ] && pass "$kept files were there before the kill" || fail "only $kept files were there before the kill"
sent=$(cat "$logs/$token.sent.log")
expectEqual "the second body is the rest" "$(sed -n 4p <<<"$sent" | cut -d' ' -f1)" "206"
if diff -r -x Uninstall.exe -x Uninstall.dat "$fixtures/stream" "$folder" >"$artifacts/tree.diff"; then
  pass "installed tree equals the archive's; archive and records removed"
else
  fail "installed tree differs (see $artifacts/tree.diff)"
fi
rm -f "${links[@]}"
[ "$failures" = 0 ]
