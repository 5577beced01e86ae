# Sourced. Installs the dependencies and configures a build tree.
# Usage: configure_build BUILD_DIR DOWNLOAD_HOST [more cmake arguments]
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

configure_build() {
  local build=$1 host=$2
  shift 2
  local deps
  deps=$("$root/scripts/deps.sh")
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMARLOWVANE_DEPS_DIR="$deps" -DMARLOWVANE_DOWNLOAD_HOST="$host" "$@" >/dev/null
  cmake --build "$build" -j "$(nproc)"
}

# Starts Xvfb on a free display when there is none; stop_display ends it.
start_display() {
  displayPid=""
  [ -n "${DISPLAY:-}" ] && return
  local n
  for n in $(seq 90 190); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  displayPid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && return
    sleep 0.1
  done
  echo "Xvfb did not start on :$n" >&2
  return 1
}

stop_display() {
  [ -n "${displayPid:-}" ] && kill "$displayPid" 2>/dev/null
  displayPid=""
}

# Ends the wineserver of a build tree's Wine prefix, and with it every Wine process there.
stop_wine() {
  (source "$root/scripts/wine-env.sh" "$1/wine" && wineserver -k 2>/dev/null) || true
}
