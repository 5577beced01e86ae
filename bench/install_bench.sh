#!/usr/bin/env bash
# The whole install through the real installer window under Wine (the
# download with the unpacking going on as the bytes land, then the removal,
# shortcuts and record), pressed and answered by tests/e2e_driver, against
# the download alone of the same archive by the installer's Downloader
# (bench/download_bench) and against the Linux curl command and unzip doing
# the same download and extraction from the same loopback nginx, in one run.
# Then, with the server held to 50 MB/s (tests/server/scripted_server.py's
# rate), the time from the server's last byte to the success box. Two
# archives: a few hundred files of mixed sizes (1 GiB), and thousands of
# small files. Each on all of the machine's cores and on 2 (taskset for the
# installer and the download alone; the servers and the driver on the rest).
# With MARLOWVANE_BENCH_BASELINE_INSTALLER naming an installer of an earlier
# commit (built for the same port), that one is timed too.
# Peak memory: the installer process's peak resident size during a run
# (Wine's own included; an idle window's beside it) and the Downloader's
# peak working set; and how fast the window answered throughout. Prints
# medians of MARLOWVANE_BENCH_RUNS runs (5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_bench_environment

work="$bench/install-bench"
served="$www/download/download/Marlowvane.zip"
faults="$www/download/download/faults"
scriptedLog="$bench/testenv/run/scripted-log"
installer="$bench/src/app/marlowvane_installer_e2e.exe"
driver="$bench/tests/e2e_driver.exe"
downloadBench="$bench/bench/download_bench.exe"
ourFolder="$scratch/install-bench"
curlFolder="$scratch/install-bench-curl"
url="https://localhost:$port/download/download/Marlowvane.zip?dl=1"
cpuSets=("" "0,1")

# A few hundred files: 100 small texts, 150 of 1-4 MiB, 50 of 12 MiB, an
# executable; random data stored, texts deflated.
makeMixed() {
  python3 - "$1" <<'PY'
import random, sys, zipfile
rng = random.Random(1)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("Marlowvane.exe"), rng.randbytes(1 << 20), zipfile.ZIP_DEFLATED)
    for i in range(100):
        z.writestr("config/text-%03d.ini" % i, ("option%d=%d\n" % (i, i)).encode() * 3000, zipfile.ZIP_DEFLATED)
    for i in range(150):
        z.writestr("data/levels/level-%03d.bin" % i, rng.randbytes(rng.randint(1 << 20, 4 << 20)), zipfile.ZIP_STORED)
    for i in range(50):
        z.writestr("data/media/movie-%02d.bin" % i, rng.randbytes(12 << 20), zipfile.ZIP_STORED)
PY
}

# Thousands of small files: 8000 of 1-32 KiB in 80 folders, half of them text.
makeSmall() {
  python3 - "$1" <<'PY'
import random, sys, zipfile
rng = random.Random(2)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("Marlowvane.exe"), rng.randbytes(1 << 20), zipfile.ZIP_DEFLATED)
    for i in range(8000):
        size = rng.randint(1024, 32768)
        if i % 2:
            z.writestr("assets/%02d/sprite-%04d.bin" % (i % 80, i), rng.randbytes(size), zipfile.ZIP_STORED)
        else:
            z.writestr("assets/%02d/script-%04d.txt" % (i % 80, i), (b"line %d\n" % i) * (size // 8),
                       zipfile.ZIP_DEFLATED)
PY
}

now() { date +%s.%N; }

# On a virtual machine whose guest hands its free memory back to the host,
# the first write into such memory costs several times a normal one (see
# download_bench.sh): every run is timed right after the same freed file,
# as large as what an install writes (the archive and what it unpacks to).
freshPages() {
  dd if=/dev/zero of="$scratch/pages.bin" bs=1M count=2200 status=none
  rm -f "$scratch/pages.bin"
}

# The largest peak resident size (KiB) of the running installer's processes.
installerPeak() {
  local pid peak=0 value
  for pid in $(pgrep -f "marlowvane_installer" || true); do
    value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ "${value:-0}" -gt "$peak" ] && peak=$value
  done
  echo "$peak"
}

# One run through the window; prints "SECONDS PEAK_KIB LASTBYTE_TO_BOX":
# the seconds from the press of Download to the success box, and, only when
# the server's token is given, from the server's last byte to that box.
installerRun() { # installer archive [token]
  local token=${3:-} report="$work/driver.txt" peak=0 value lastByte="" box=""
  rm -rf "$ourFolder" "$report"
  freshPages
  MARLOWVANE_RUN_TIMEOUT=900 on_client_cpus "$root/scripts/wine-run" "$1" >/dev/null 2>&1 &
  local installerPid=$!
  "$root/scripts/wine-run" "$driver" run "$(windows_path "$ourFolder")" 600 >"$report" 2>&1 &
  local driverPid=$!
  local polls=0
  while kill -0 "$driverPid" 2>/dev/null; do
    # The memory less often: each look takes a few milliseconds.
    if [ $((polls++ % 10)) = 0 ]; then
      value=$(installerPeak)
      [ "$value" -gt "$peak" ] && peak=$value
    fi
    if [ -n "$token" ] && [ -z "$lastByte" ] && grep -q '^200 ' "$scriptedLog/$token.sent.log" 2>/dev/null; then
      lastByte=$(now)
    fi
    if [ -z "$box" ] && grep -q 'Installation completed!' "$report" 2>/dev/null; then box=$(now); fi
    sleep 0.01
  done
  wait "$driverPid"
  "$root/scripts/wine-run" "$driver" close 60 >/dev/null
  wait "$installerPid"
  tr -d '\r' <"$report" | grep -q '^box: Success | Installation completed!' ||
    { echo "installer run failed: $(cat "$report")" >&2; exit 1; }
  [ ! -e "$ourFolder/Marlowvane.zip" ] || { echo "the archive stayed" >&2; exit 1; }
  unzip -p "$2" Marlowvane.exe | cmp -s - "$ourFolder/Marlowvane.exe" || { echo "a different tree" >&2; exit 1; }
  tr -d '\r' <"$report" | grep '^answers ' >>"$work/${probeFile:-probe}.txt" || true
  # The install is done for the player when its last box appears.
  local seconds
  seconds=$(tr -d '\r' <"$report" | grep -B1 '^box: Success | Installation completed!' |
    sed -n 's/^box after \([0-9.]*\) seconds$/\1/p')
  if [ -n "$token" ]; then
    echo "$seconds $peak $(echo "$box - $lastByte" | bc -l)"
  else
    echo "$seconds $peak"
  fi
}

# The installer's window open and idle: its peak resident size (KiB).
idlePeak() {
  MARLOWVANE_RUN_TIMEOUT=120 on_client_cpus "$root/scripts/wine-run" "$installer" >/dev/null 2>&1 &
  local installerPid=$!
  "$root/scripts/wine-run" "$driver" folder 60 >/dev/null
  sleep 1
  installerPeak
  "$root/scripts/wine-run" "$driver" close 60 >/dev/null
  wait "$installerPid"
}

# The download alone by the installer's Downloader: "SECONDS PEAK_BYTES".
downloadRun() {
  rm -rf "$ourFolder"
  freshPages
  local line
  line=$(on_client_cpus "$root/scripts/wine-run" "$downloadBench" "$url" "$(windows_path "$ourFolder")" | tr -d '\r')
  rm -rf "$ourFolder"
  sed -n 's/^seconds=\([0-9.]*\) peak_bytes=\([0-9]*\)$/\1 \2/p' <<<"$line"
}

# The same download and extraction with curl and unzip; prints its seconds.
referenceRun() {
  rm -rf "$curlFolder" && mkdir -p "$curlFolder"
  freshPages
  local start
  start=$(now)
  curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$curlFolder/Marlowvane.zip" "$url"
  unzip -q -o "$curlFolder/Marlowvane.zip" -d "$curlFolder"
  rm "$curlFolder/Marlowvane.zip"
  echo "$(now) - $start" | bc -l
  rm -rf "$curlFolder"
}

column() { awk -v n="$1" '{ print $n }'; }

benchArchive() { # label archive
  local label=$1 archive=$2 cpus
  ln -f "$archive" "$served"
  echo "$label: $(unzip -Z1 "$archive" | wc -l) entries, $(stat -c %s "$archive") bytes"
  for cpus in "${cpuSets[@]}"; do
    clientCpus=$cpus
    local installs="" downloads="" references="" held="" earlier="" run token
    rm -f "$work/probe.txt" "$work/earlier-probe.txt"
    for run in $(seq "$runs"); do
      rm -f "$faults"
      references+="$(referenceRun)"$'\n'
      downloads+="$(downloadRun)"$'\n'
      installs+="$(installerRun "$installer" "$archive")"$'\n'
      if [ -n "$baseline" ]; then earlier+="$(probeFile=earlier-probe installerRun "$baseline" "$archive")"$'\n'; fi
      token=bench-$$-$(basename "$archive" .zip)-$run-${cpus:-all}
      echo "token=$token&rate=50" >"$faults"
      held+="$(installerRun "$installer" "$archive" "$token")"$'\n'
      rm -f "$faults"
    done
    local install download reference
    install=$(column 1 <<<"$installs" | grep . | median)
    download=$(column 1 <<<"$downloads" | grep . | median)
    reference=$(column 1 <<<"$references" | grep . | median)
    if [ -n "$cpus" ]; then echo "  on cores $cpus (taskset), medians of $runs runs:"; else
      echo "  on all $(nproc) cores, medians of $runs runs:"; fi
    printf '    whole install %6.2f s, download alone %6.2f s: install / download %.2f\n' \
      "$install" "$download" "$(echo "$install / $download" | bc -l)"
    printf '    curl + unzip  %6.2f s: (curl + unzip) / install %.2f\n' \
      "$reference" "$(echo "$reference / $install" | bc -l)"
    if [ -n "$baseline" ]; then
      printf '    earlier installer (download, then unpack) %6.2f s: install / earlier %.2f\n' \
        "$(column 1 <<<"$earlier" | grep . | median)" "$(echo "$install / $(column 1 <<<"$earlier" | grep . | median)" | bc -l)"
    fi
    printf '    at 50 MB/s: last byte to the success box %.2f s (runs: %s); install %.2f s\n' \
      "$(column 3 <<<"$held" | grep . | median)" "$(column 3 <<<"$held" | grep . | tr '\n' ' ')" \
      "$(column 1 <<<"$held" | grep . | median)"
    printf '    peak memory: installer %d MiB (idle window %d MiB), Downloader alone %d MiB\n' \
      "$(( $(column 2 <<<"$installs$held" | grep . | sort -n | tail -1) / 1024 ))" "$(( idle / 1024 ))" \
      "$(( $(column 2 <<<"$downloads" | grep . | sort -n | tail -1) / 1048576 ))"
    # "answers N worst W ms median M ms": the worst of every run's worst.
    printf '    the window answered a WM_NULL every 50 ms within %s ms at worst' \
      "$(awk '{ print $4 }' "$work/probe.txt" | sort -g | tail -1)"
    if [ -n "$baseline" ]; then
      printf ' (the earlier installer: %s ms)' "$(awk '{ print $4 }' "$work/earlier-probe.txt" | sort -g | tail -1)"
    fi
    echo
  done
  rm -f "$served"
}

# MARLOWVANE_BENCH_BASELINE_INSTALLER: an installer of an earlier commit,
# built for the same port, timed the same way in the same runs.
baseline=${MARLOWVANE_BENCH_BASELINE_INSTALLER:-}
mkdir -p "$work"
[ -f "$work/mixed.zip" ] || { makeMixed "$work/mixed.zip.partial" && mv "$work/mixed.zip.partial" "$work/mixed.zip"; }
[ -f "$work/small.zip" ] || { makeSmall "$work/small.zip.partial" && mv "$work/small.zip.partial" "$work/small.zip"; }
echo "$(nproc) cores"
idle=$(idlePeak)
benchArchive "mixed sizes" "$work/mixed.zip"
benchArchive "small files" "$work/small.zip"
