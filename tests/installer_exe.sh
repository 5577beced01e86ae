#!/usr/bin/env bash
# Checks the built installer executable from outside.
#   installer_exe.sh imports EXE...       each needs no DLL beyond Windows' own
#   installer_exe.sh close BUILD_DIR EXE  it shows its window under Wine and
#                                         ends with 0 when the window is closed
set -euo pipefail

imports() {
  local exe allowed dll failures=0
  allowed=" advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll"
  allowed+=" cryptnet.dll ole32.dll oleaut32.dll secur32.dll shell32.dll user32.dll winhttp.dll ws2_32.dll "
  for exe in "$@"; do
    local listing
    listing=$(x86_64-w64-mingw32-objdump -p "$exe")
    for dll in $(sed -n 's/^\tDLL Name: //p' <<<"$listing" | tr '[:upper:]' '[:lower:]'); do
      if [[ $allowed == *" $dll "* ]]; then
        echo "ok   $(basename "$exe") imports $dll"
      else
        echo "FAIL $(basename "$exe") imports $dll, which is not one of Windows' own DLLs"
        failures=$((failures + 1))
      fi
    done
  done
  [ "$failures" = 0 ]
}

# Waits up to 60 s for a window titled like the installer's and owned by the
# process PID; the window tests of other executables may show one too.
findWindow() {
  local pid=$1 window
  for _ in $(seq 300); do
    for window in $(xdotool search --name '^Marlowvane Installer$' 2>/dev/null); do
      [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$pid" ] && { echo "$window"; return; }
    done
    sleep 0.2
  done
  return 1
}

close() {
  local build=$1 exe=$2 pid window status output
  # Wine processes that the installer starts may outlive it and keep its
  # output open; on ctest's pipe, ctest would wait for them.
  output=$(mktemp)
  trap 'cat "$output"; rm -f "$output"' RETURN
  MARLOWVANE_BUILD_DIR=$build MARLOWVANE_RUN_TIMEOUT=90 "$(dirname "$0")/../scripts/wine-run" "$exe" >"$output" 2>&1 &
  pid=$!
  # wine-run execs timeout, whose one child is the installer's process.
  sleep 0.5
  if ! window=$(findWindow "$(pgrep -P "$pid")"); then
    echo "FAIL no window titled 'Marlowvane Installer' appeared"
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  echo "ok   the window is shown (after ${SECONDS} s)"
  kill -0 "$pid" 2>/dev/null || { echo "FAIL the installer ended before its window was closed"; return 1; }

  # Alt+F4 as a user closes it, only while the installer holds the focus: a
  # window of another test may take it at any time.
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ] && xdotool key alt+F4
    sleep 1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL the installer still runs 20 s after Alt+F4"
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  status=0
  wait "$pid" || status=$?
  if [ "$status" = 0 ]; then
    echo "ok   closing the window ends the installer with 0 (after ${SECONDS} s)"
  else
    echo "FAIL the installer ended with $status after its window was closed"
    return 1
  fi
}

"$@"
