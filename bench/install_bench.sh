#!/usr/bin/env bash
# The whole install run through the real installer window under Wine
# (download of a 1 GiB archive with the progress display live, extraction,
# removal, shortcuts), pressed and answered by tests/e2e_driver, against the
# Linux curl command and unzip doing the same download and extraction from the
# same loopback nginx in the same run. Prints the median times and their
# ratio, and how fast the window answered a probe's WM_NULL every 50 ms during
# the runs (its worst and median answer times).
# With MARLOWVANE_BENCH_BASELINE_INSTALLER naming an installer of an earlier
# commit (built for the same port), it is timed the same way in the same
# runs, so that what a change costs the whole install can be read off.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_bench_environment

work="$bench/install-bench"
tree="$work/game"
archive="$work/game-1g.zip"
served="$www/download/download/Marlowvane.zip"
installer="$bench/src/app/marlowvane_installer_e2e.exe"
driver="$bench/tests/e2e_driver.exe"
ourFolder="$scratch/install-bench"
curlFolder="$scratch/install-bench-curl"

# 16 files of 64 MiB in two folders and the game's executable: 1 GiB of entries.
makeArchive() {
  [ -f "$archive" ] && return
  rm -rf "$work" && mkdir -p "$tree/data/levels" "$tree/data/media"
  head -c 1048576 /dev/urandom > "$tree/Marlowvane.exe"
  for i in $(seq 8); do head -c 67108864 /dev/urandom > "$tree/data/levels/level$i.bin"; done
  for i in $(seq 8); do head -c 67108864 /dev/urandom > "$tree/data/media/movie$i.bin"; done
  (cd "$tree" && zip -q -r "$archive.partial" .) && mv "$archive.partial" "$archive"
}

now() { date +%s.%N; }

# One run through the window of an installer; prints its seconds from the
# press to the end, and keeps the probe's answer line in $probeLines.
installerRun() { # installer
  rm -rf "$ourFolder"
  MARLOWVANE_RUN_TIMEOUT=900 "$root/scripts/wine-run" "$1" >/dev/null 2>&1 &
  local installerPid=$! report
  report=$("$root/scripts/wine-run" "$driver" run "$(windows_path "$ourFolder")" 600 | tr -d '\r')
  "$root/scripts/wine-run" "$driver" close 60 >/dev/null
  wait "$installerPid"
  grep -q '^box: Success | Installation completed!' <<<"$report" || { echo "installer run failed: $report" >&2; exit 1; }
  [ ! -e "$ourFolder/Marlowvane.zip" ] && cmp -s "$tree/data/media/movie8.bin" "$ourFolder/data/media/movie8.bin" ||
    { echo "installer run left a different tree" >&2; exit 1; }
  grep '^answers ' <<<"$report" >>"$probeLines"
  sed -n 's/^run ended after \([0-9.]*\) seconds$/\1/p' <<<"$report"
}

# The same download and extraction with curl and unzip; prints its seconds.
referenceRun() {
  rm -rf "$curlFolder" && mkdir -p "$curlFolder"
  local start
  start=$(now)
  curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$curlFolder/Marlowvane.zip" \
    "https://localhost:$port/download/download/Marlowvane.zip?dl=1"
  unzip -q -o "$curlFolder/Marlowvane.zip" -d "$curlFolder"
  rm "$curlFolder/Marlowvane.zip"
  echo "$(now) - $start" | bc -l
}

makeArchive
ln -f "$archive" "$served"
baseline=${MARLOWVANE_BENCH_BASELINE_INSTALLER:-}
probeLines="$work/probe.txt" baselineProbeLines="$work/baseline-probe.txt"
rm -f "$probeLines" "$baselineProbeLines"
ours=() reference=() earlier=()
for _ in $(seq "$runs"); do
  reference+=("$(referenceRun)")
  ours+=("$(installerRun "$installer")")
  if [ -n "$baseline" ]; then
    earlier+=("$(probeLines=$baselineProbeLines installerRun "$baseline")")
  fi
done
rm -rf "$ourFolder" "$curlFolder" "$served"
oursMedian=$(printf '%s\n' "${ours[@]}" | median)
referenceMedian=$(printf '%s\n' "${reference[@]}" | median)
# "answers N worst W ms median M ms ...": the worst of the runs' worst, the median of their medians.
worstAnswer() { awk '{ print $4 }' "$1" | sort -g | tail -1; }
medianAnswer() { awk '{ print $7 }' "$1" | median; }
echo "$(nproc) cores (shared with other work while measured)"
echo "1 GiB archive, median of $runs runs each (download, extraction, removal):"
printf '  installer window under Wine: %6.2f s   (runs: %s)\n' "$oursMedian" "${ours[*]}"
printf '  curl + unzip on Linux:       %6.2f s   (runs: %s)\n' "$referenceMedian" "${reference[*]}"
printf '  ratio (curl + unzip time / installer time): %.2f (goal: at least 1.5)\n' \
  "$(echo "$referenceMedian / $oursMedian" | bc -l)"
printf '  the window answered within %s ms at worst, %s ms in the median (WM_NULL every 50 ms)\n' \
  "$(worstAnswer "$probeLines")" "$(medianAnswer "$probeLines")"
if [ -n "$baseline" ]; then
  earlierMedian=$(printf '%s\n' "${earlier[@]}" | median)
  printf '  earlier installer:           %6.2f s   (runs: %s), answered within %s ms at worst\n' \
    "$earlierMedian" "${earlier[*]}" "$(worstAnswer "$baselineProbeLines")"
  printf '  this installer costs %+.1f%% of the earlier one'"'"'s whole-install time (goal: at most +2%%)\n' \
    "$(echo "($oursMedian - $earlierMedian) * 100 / $earlierMedian" | bc -l)"
fi