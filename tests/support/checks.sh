# Sourced by the script tests: each check prints one line, and the script
# ends with `[ "$failures" = 0 ]`.
failures=0

fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }
expectEqual() { # what actual expected
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}
