#!/usr/bin/env bash
# Removes the user's proxy settings that proxy_test writes, should a run have
# ended before the test put them back: every other test in the prefix, in
# this run and the next, downloads directly.  Usage: proxy_settings_cleanup.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export MARLOWVANE_BUILD_DIR=$1
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
run() { "$here/../scripts/wine-run" "$@" </dev/null 2>/dev/null; }
if run reg query "$key" /v DefaultConnectionSettings >/dev/null; then
  echo "proxy settings left behind: removing them"
  run reg delete "$key" /v DefaultConnectionSettings /f >/dev/null
fi
echo "no proxy settings in the prefix"
