# Sourced by the end-to-end scripts once they have set build (the build tree)
# and name (their artifacts' folder): the tree's test environment, the
# checks, and the paths every such script uses.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$build/testenv/env.sh"
export MARLOWVANE_BUILD_DIR=$build
source "$root/tests/support/checks.sh"
unixRoot=$MARLOWVANE_TEST_UNIX_ROOT
artifacts="$build/artifacts/$name"
prefix="$build/wine/prefix/drive_c"
desktopLink="$prefix/users/root/Desktop/Marlowvane.lnk"
programsLink="$prefix/ProgramData/Microsoft/Windows/Start Menu/Programs/Marlowvane.lnk"
entriesKey='Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Where the entries' uninstaller is kept, for the user and for the machine.
keptUninstaller="$prefix/users/root/AppData/Local/Marlowvane/Uninstall.exe"
machineKeptUninstaller="$prefix/ProgramData/Marlowvane/Uninstall.exe"

# No entry of the game in either list of installed programs and no kept
# uninstaller, as on a machine where it was never installed: the installer
# would propose the folder of one left by another test and ask about others.
forgetInstalls() {
  local hive key
  for hive in HKCU HKLM; do
    for key in $("$root/scripts/wine-run" reg query "$hive\\$entriesKey" </dev/null 2>/dev/null | tr -d '\r' |
      grep -o '\\Marlowvane[^\\]*$'); do
      "$root/scripts/wine-run" reg delete "$hive\\$entriesKey$key" /f </dev/null >/dev/null 2>&1 || true
    done
  done
  rm -rf "$(dirname "$keptUninstaller")" "$(dirname "$machineKeptUninstaller")"
}

# A Wine program with no input, its standard error in the artifacts and its
# lines without CR; ${timeout:-60} seconds at most.
wine() { MARLOWVANE_RUN_TIMEOUT=${timeout:-60} "$root/scripts/wine-run" "$@" </dev/null 2>>"$artifacts/wine-stderr.txt" | tr -d "\r"; }

# Polls, since an uninstaller's last file goes once it has ended.
waitUntilGone() {
  for _ in $(seq 100); do
    [ -e "$1" ] || return 0
    sleep 0.1
  done
  return 1
}

# Starts the script's $installer in the background, its output in LOG-stdout.txt.
runInstaller() { # log name
  MARLOWVANE_RUN_TIMEOUT=180 "$root/scripts/wine-run" "$installer" >"$artifacts/$1-stdout.txt" 2>&1 &
  installerPid=$!
}

# A new installer's run into $windowsFolder through the window, which must
# end with the two success boxes; the driver's output in LOG-driver.txt.
runToSuccess() { # log name
  runInstaller "$1"
  MARLOWVANE_RUN_TIMEOUT=150 "$root/scripts/wine-run" "$driver" run "$windowsFolder" 120 | tr -d '\r' \
    >"$artifacts/$1-driver.txt" || fail "the $1 run did not finish"
  MARLOWVANE_RUN_TIMEOUT=60 "$root/scripts/wine-run" "$driver" close 30 || fail "the window did not close"
  wait "$installerPid" || fail "the $1 installer did not exit cleanly"
  expectEqual "$1 run's boxes" "$(grep '^box: ' "$artifacts/$1-driver.txt")" "box: Success | Desktop shortcut created!
box: Success | Installation completed!"
}
