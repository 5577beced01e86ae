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
