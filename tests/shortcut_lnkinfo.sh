#!/usr/bin/env bash
# Reads the links that a test kept in the scratch folder with Debian's
# lnkinfo, a parser that no one here wrote, and checks the local path and the
# working directory that each one carries.
# Usage: shortcut_lnkinfo.sh BUILD_DIR shortcut|install-run
#   shortcut     the links of shortcut_test
#   install-run  the link that install_run_test's run put in the user's own
#                Programs menu, the all-users one being closed to it
set -euo pipefail
source "$1/testenv/env.sh"
scratch=$MARLOWVANE_TEST_SCRATCH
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

shortcutLinks() {
  links="$MARLOWVANE_TEST_UNIX_ROOT/scratch/shortcut-links"
  local target="$scratch\\shortcut-target"
  check desktop "Local path" "$target\\Marlowvane.exe"
  check desktop "Working directory" "$target"
  check programs "Local path" "$target\\Marlowvane.exe"
  check programs "Working directory" "$target"
  check user-programs "Local path" "$target\\Marlowvane.exe"
  check user-programs "Working directory" "$target"
  # The shell stores the full path name with backslashes; the working directory
  # is stored as it was cut from the target.
  check forward-slashes "Local path" "$target\\Marlowvane.exe"
  check forward-slashes "Working directory" "${target//\\//}"
}

installRunLinks() {
  links="$MARLOWVANE_TEST_UNIX_ROOT/scratch/install-run-links"
  local folder="$scratch\\menu-all_users_menu"
  check all_users_menu "Local path" "$folder\\Marlowvane.exe"
  check all_users_menu "Working directory" "$folder"
}

case $2 in
  shortcut) shortcutLinks ;;
  install-run) installRunLinks ;;
  *) echo "usage: shortcut_lnkinfo.sh BUILD_DIR shortcut|install-run" >&2; exit 2 ;;
esac
[ "$failures" = 0 ]
