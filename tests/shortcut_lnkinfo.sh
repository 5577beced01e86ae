#!/usr/bin/env bash
# Reads the links that shortcut_test kept in the scratch folder with Debian's
# lnkinfo, a parser that no one here wrote, and checks the local path and the
# working directory that each one carries.  Usage: shortcut_lnkinfo.sh BUILD_DIR
set -euo pipefail
source "$1/testenv/env.sh"
links="$MARLOWVANE_TEST_UNIX_ROOT/scratch/shortcut-links"
target="$MARLOWVANE_TEST_SCRATCH\\shortcut-target"
failures=0

check() { # link field expected
  local file="$links/$1.lnk" actual
  actual=$(lnkinfo "$file" 2>&1 | sed -n "s/^\t$2\t*: //p") || true
  if [ "$actual" = "$3" ]; then
    echo "ok   $1: $2 is '$3'"
  else
    echo "FAIL $1: $2 is '$actual', expected '$3'"
    failures=$((failures + 1))
  fi
}

check desktop "Local path" "$target\\Marlowvane.exe"
check desktop "Working directory" "$target"
check programs "Local path" "$target\\Marlowvane.exe"
check programs "Working directory" "$target"
# The shell stores the full path name with backslashes; the working directory
# is stored as it was cut from the target.
check forward-slashes "Local path" "$target\\Marlowvane.exe"
check forward-slashes "Working directory" "${target//\\//}"
[ "$failures" = 0 ]
