#!/usr/bin/env bash
# Runs a GoogleTest program under Wine. It passes only when the program exits
# with 0 after printing GoogleTest's summary: a program that ends early has
# skipped every test after the one it ended in, whatever its exit code says.
# A failing program's failures are printed again at the end, where a log that
# keeps only the start and the end of the output still shows them.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=$(mktemp)
trap 'rm -f "$output"' EXIT

print_failures() {
  echo "---- what failed ----" >&2
  # Wine's programs end their lines with CR LF.
  tr -d '\r' <"$output" | grep -a -A12 -E '(: Failure$|^\[  FAILED  \])' | head -c 6000 >&2
  echo "---- the last test started ----" >&2
  tr -d '\r' <"$output" | grep -a '^\[ RUN      \]' | tail -1 >&2
}

"$here/../../scripts/wine-run" "$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  print_failures
  exit "$status"
fi
grep -q '^\[  PASSED  \] [0-9]* test' "$output" && exit 0
echo "The test program ended without GoogleTest's summary: a test ended it early." >&2
print_failures
exit 1
