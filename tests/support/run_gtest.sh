#!/usr/bin/env bash
# Runs a GoogleTest program under Wine. It passes only when the program exits
# with 0 after printing GoogleTest's summary: a program that ends early has
# skipped every test after the one it ended in, whatever its exit code says.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$here/../../scripts/wine-run" "$@" | tee "$output"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
grep -q '^\[  PASSED  \] [0-9]* test' "$output" && exit 0
echo "The test program ended without GoogleTest's summary: a test ended it early." >&2
exit 1
