#!/usr/bin/env bash
# Builds the installer for a loopback demo server, serves a demo Marlowvane.zip
# (the project's demo game and a few folders of files) over HTTPS from a local
# nginx whose CA only the demo's Wine prefix trusts, and opens the installer.
# With a display the user clicks through it; without one it runs under Xvfb,
# is driven from another process, and the script prints each message box it
# answered and where the screenshot is. Exits with the installer's exit code.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"

build=${MARLOWVANE_DEMO_DIR:-$root/build-demo}
port=${MARLOWVANE_DEMO_PORT:-27643}
installFolder='C:\Program Files\Marlowvane'
export MARLOWVANE_BUILD_DIR=$build

echo "demo: building the installer for https://localhost:$port (in $build)"
configure_build "$build" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port"

headless=no
[ -z "${DISPLAY:-}" ] && headless=yes
start_display
finish() {
  bash "$root/tests/server/testenv.sh" stop "$build" "$port"
  stop_wine "$build"
  stop_display
}
trap finish EXIT

echo "demo: starting the download server with its own CA"
bash "$root/tests/server/testenv.sh" start "$build" "$port" servers-only
"$root/scripts/wine-run" "$build/tests/support/trust_ca.exe" "$build/testenv/certs/ca.pem"

makeDemoArchive() {
  local tree="$build/demo-archive/Marlowvane" archive=$1
  rm -rf "$build/demo-archive" && mkdir -p "$tree/data/levels" "$tree/data/sounds" "$tree/saves"
  cp "$build/demo/Marlowvane.exe" "$tree/Marlowvane.exe"
  printf 'Marlowvane demo\r\nRun Marlowvane.exe to see the demo game.\r\n' > "$tree/readme.txt"
  for level in 1 2 3; do printf 'level %s: a demo level\r\n' "$level" > "$tree/data/levels/level$level.txt"; done
  head -c 262144 /dev/urandom > "$tree/data/sounds/theme.bin"
  rm -f "$archive"
  (cd "$tree" && zip -q -r "$archive" .)
}
makeDemoArchive "$build/testenv/www/download/download/Marlowvane.zip"
echo "demo: serving $(unzip -Z1 "$build/testenv/www/download/download/Marlowvane.zip" | wc -l) entries as Marlowvane.zip"

prefix="$build/wine/prefix/drive_c"
rm -rf "$prefix/Program Files/Marlowvane" "$prefix/users/root/Desktop/Marlowvane.lnk" \
  "$prefix/ProgramData/Microsoft/Windows/Start Menu/Programs/Marlowvane.lnk"
installer="$build/src/app/MarlowvaneInstaller.exe"

if [ "$headless" = no ]; then
  echo "demo: opening the installer on $DISPLAY; press \"Download\" and close the window when done"
  exitCode=0
  MARLOWVANE_RUN_TIMEOUT=3600 "$root/scripts/wine-run" "$installer" || exitCode=$?
  echo "demo: the installer exited with $exitCode"
  exit "$exitCode"
fi

echo "demo: no display, so the installer runs under Xvfb ($DISPLAY) and is driven from another process"
artifacts="$build/artifacts/demo"
rm -rf "$artifacts" && mkdir -p "$artifacts"
MARLOWVANE_RUN_TIMEOUT=300 "$root/scripts/wine-run" "$installer" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
installerPid=$!
"$root/scripts/wine-run" "$build/tests/e2e_driver.exe" run "$installFolder" 240 | tr -d '\r' >"$artifacts/driver.txt" ||
  echo "demo: the driver did not see the run end" >&2
sed -n 's/^box: /demo: answered the message box: /p' "$artifacts/driver.txt"
import -window root "$artifacts/window.png"
"$root/scripts/wine-run" "$build/tests/e2e_driver.exe" close 30 >/dev/null || echo "demo: the window did not close" >&2
exitCode=0
wait "$installerPid" || exitCode=$?
echo "demo: the installer wrote:$(tr -d '\r' <"$artifacts/stdout.txt" | tr '\n' ' ')"
echo "demo: installed into $prefix/Program Files/Marlowvane:"
(cd "$prefix/Program Files/Marlowvane" 2>/dev/null && find . -mindepth 1 | sort | sed 's/^/  /') || echo "  (nothing)"
echo "demo: screenshot of the window: $artifacts/window.png"
echo "demo: the installer exited with $exitCode"
exit "$exitCode"
