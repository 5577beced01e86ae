#!/usr/bin/env bash
# The silent install, as a package manager starts it: no window and no box,
# and an exit code for each outcome, each from a real failure.
# Usage: silent_install_e2e.sh BUILD_DIR INSTALLER_EXE DRIVER_EXE
set -euo pipefail
build=$1 installer=$2 driver=$3 name=silent_install_e2e
source "$(dirname "${BASH_SOURCE[0]}")/support/e2e_environment.sh"
links=("$desktopLink" "$programsLink")
served="$unixRoot/www/download/download/Marlowvane.zip"
faults="$unixRoot/www/download/download/faults"
scratch="$unixRoot/scratch/silent"
windowsScratch="$MARLOWVANE_TEST_SCRATCH\\silent"
volume="$build/testenv/small-volumes/silent"
windowsVolume="Z:${volume//\//\\}"
rm -rf "$artifacts" "$scratch" "${links[@]}"
mkdir -p "$artifacts" "$scratch"
forgetInstalls
trap 'rm -f "$faults"' EXIT

# Runs the installer with the switches; prints its exit code. Meanwhile any
# window of it that shows is recorded.
silently() {
  MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" "$@" >"$artifacts/stdout.txt" 2>&1 &
  local pid=$! code=0
  while kill -0 "$pid" 2>/dev/null; do
    xdotool search --onlyvisible --name 'Marlowvane|FATAL ERROR|Error|Success' >>"$artifacts/windows.txt" 2>/dev/null || true
    sleep 0.1
  done
  wait "$pid" || code=$?
  echo "$code"
}

serveGame() { cp "$unixRoot/fixtures/install/$1" "$served"; }

: >"$artifacts/windows.txt"
serveGame game.zip
echo "token=silent-paced-$$&pace=50" >"$faults"
code=$(silently /quiet "/dir=$windowsScratch\\game" "/log=$windowsScratch\\game.log")
expectEqual "installed: exit code" "$code" 0
diff -r -x Uninstall.exe -x Uninstall.dat "$unixRoot/fixtures/install/game" "$scratch/game" >/dev/null &&
  pass "installed: the tree" || fail "installed: the tree differs"
[ -f "$desktopLink" ] && pass "installed: the shortcut" || fail "installed: no shortcut"
grep -q "outcome: installed" "$scratch/game.log" && pass "installed: the log named by /log=" ||
  fail "installed: the log does not tell it"
rm -f "$faults" "${links[@]}"

code=$(silently /quiet /noshortcuts "/dir=$windowsScratch\\no-shortcuts")
expectEqual "without shortcuts: exit code" "$code" 0
[ ! -e "$desktopLink" ] && [ ! -e "$programsLink" ] && pass "without shortcuts: none made" ||
  fail "without shortcuts: a shortcut was made"

rm -f "$served"
expectEqual "no download on the server (404)" "$(silently /quiet "/dir=$windowsScratch\\not-found")" 3

serveGame game.zip
echo "token=silent-untrusted-$$&redirect=https://localhost:$MARLOWVANE_TEST_UNTRUSTED_PORT/files/small.bin" >"$faults"
expectEqual "a refused certificate" "$(silently /quiet "/dir=$windowsScratch\\untrusted")" 4
rm -f "$faults"

serveGame too-big.zip
expectEqual "no room on a small volume" "$(silently /quiet "/dir=$windowsVolume\\Marlowvane")" 5
[ -z "$(ls -A "$volume/Marlowvane" 2>/dev/null)" ] && pass "no room: nothing written" || fail "no room: files written"

serveGame game.zip
mkdir -p "$scratch/blocked/Marlowvane.zip"
expectEqual "a folder where the archive goes" "$(silently /quiet "/dir=$windowsScratch\\blocked")" 6

python3 - "$unixRoot/fixtures/install/game.zip" "$served" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x55
open(sys.argv[2], "wb").write(data)
PY
expectEqual "a damaged archive" "$(silently /quiet "/dir=$windowsScratch\\damaged")" 7
[ ! -e "$scratch/damaged/Marlowvane.zip" ] && pass "damaged: the archive is not kept" ||
  fail "damaged: the archive stays"

expectEqual "an unknown switch" "$(silently /quiet /fast)" 9
expectEqual "a relative folder" "$(silently /quiet "/dir=Games\\Marlowvane")" 9
expectEqual "no /quiet" "$(silently "/dir=$windowsScratch\\x")" 9

expectEqual "nothing shown on the screen" "$(sort -u "$artifacts/windows.txt")" ""

# With the window of another installer open, a silent one ends at once.
MARLOWVANE_RUN_TIMEOUT=120 "$root/scripts/wine-run" "$installer" >/dev/null 2>&1 &
windowPid=$!
for _ in $(seq 200); do xdotool search --onlyvisible --name '^Marlowvane Installer$' >/dev/null 2>&1 && break; sleep 0.1; done
expectEqual "another installer running" "$(silently /quiet "/dir=$windowsScratch\\second")" 8
[ ! -e "$scratch/second" ] && pass "another installer: nothing made" || fail "another installer: a folder was made"
MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
wait "$windowPid" || true
rm -f "$served" "${links[@]}"
[ "$failures" = 0 ]
