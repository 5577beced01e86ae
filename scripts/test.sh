#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine, headless when
# there is no display. Installs what it needs on a fresh Debian 12 machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"

build=${MARLOWVANE_BUILD_DIR:-$root/build}
port=${MARLOWVANE_TEST_PORT:-27443}
configure_build "$build" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port"

start_display
finish() {
  # ctest skips its clean-up when it is interrupted: no mount may stay behind.
  bash "$root/tests/small_volumes.sh" unmount "$build" || true
  stop_wine "$build"
  stop_display
}
trap finish EXIT
(
  source "$root/scripts/wine-env.sh" "$build/wine"
  wineserver -p  # keeps the server warm between test executables
  # Wine's services start with the first program and keep its standard error
  # open; started under ctest they would hold a test's output pipe open and
  # ctest would wait for it forever.
  "$WINE64" cmd /c exit 0 </dev/null >/dev/null 2>&1
)
status=0
# The window's tests race Wine's message loop against real servers on a
# loaded machine: a test that fails is run once more, and its first failure
# stays in the output above.
ctest --test-dir "$build" --output-on-failure --repeat "${MARLOWVANE_TEST_REPEAT:-until-pass:2}" -j "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  # What failed, again at the very end, where a shortened log keeps it.
  echo "==== the failures again ===="
  grep -a -A40 -e '---- what failed ----' "$build/Testing/Temporary/LastTest.log" | head -c 20000 || true
fi
exit "$status"
