#!/usr/bin/env bash
# The Downloader under Wine against the Linux curl command and against the
# ceiling of TLS under Wine (libcurl there, throwing the data away), fetching
# the same file from the same loopback nginx over HTTPS in the same run.
# Prints the fixed cost of a download (a file of 1 KiB); then, for a 100 MiB
# and a 1 GiB file, the median throughput of each, the Downloader as a
# fraction of the ceiling and of curl, and its peak memory; then the cost of
# three dropped connections against their waits; then, for 1 GiB, the
# Downloader with rings of 1 to 8 write buffers. Run it under
# `taskset -c 0,1` for the figures on 2 cores.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_bench_environment

# On a virtual machine whose guest hands its free memory back to the host,
# the first write into such memory costs several times a normal one: a
# writer that follows a pause writes the page cache at 0.4-0.6 GB/s, one that
# follows a freed file at 3-4 GB/s. Every writer is timed right after the
# same freed file, so that none of them is measured on colder memory.
freshPages() {
  dd if=/dev/zero of="$scratch/pages.bin" bs=1M count=1100 status=none
  rm -f "$scratch/pages.bin"
}

# MB/s for a file of bytes in seconds.
rate() { echo "$1 / $2 / 1000000" | bc -l; }

curlSeconds() { # url
  freshPages
  curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$scratch/curl.bin" -w '%{time_total}' "$1"
  rm -f "$scratch/curl.bin"
}

ceilingSeconds() { # url
  local line
  line=$("$root/scripts/wine-run" "$bench/bench/tls_ceiling.exe" "$1" | tr -d "\r" | grep seconds=)
  line=${line#seconds=}
  echo "${line%% *}"
}

# "SECONDS PEAK_BYTES" of the Downloader for URL into the bench folder; checks the bytes.
downloaderRun() { # url file [write buffers]
  rm -rf "$scratch/bench"
  freshPages
  local line
  line=$("$root/scripts/wine-run" "$bench/bench/download_bench.exe" "$1" "$(windows_path "$scratch/bench")" ${3:-} |
    tr -d "\r" | grep seconds=)
  cmp -s "$www/files/$2" "$scratch/bench/Marlowvane.zip" || { echo "download of $2 differs" >&2; exit 1; }
  rm -rf "$scratch/bench"
  line=${line#seconds=}
  echo "${line%% *} ${line##*peak_bytes=}"
}

downloaderSeconds() { local run; run=$(downloaderRun "$@"); echo "${run%% *}"; }

measure() { # file size in MiB
  local mib=$1 file="bench-$1m.bin" bytes=$(($1 * 1048576))
  [ -f "$www/files/$file" ] || head -c "$bytes" /dev/urandom > "$www/files/$file"
  local url="https://localhost:$port/files/$file" curlRates=() ceilingRates=() ourRates=() peaks=() run
  for _ in $(seq "$runs"); do
    curlRates+=("$(rate "$bytes" "$(curlSeconds "$url")")")
    ceilingRates+=("$(rate "$bytes" "$(ceilingSeconds "$url")")")
    run=$(downloaderRun "$url" "$file")
    ourRates+=("$(rate "$bytes" "${run%% *}")")
    peaks+=("${run##* }")
  done
  local curlMedian ceilingMedian ourMedian peak
  curlMedian=$(printf '%s\n' "${curlRates[@]}" | median)
  ceilingMedian=$(printf '%s\n' "${ceilingRates[@]}" | median)
  ourMedian=$(printf '%s\n' "${ourRates[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  printf '%5d MiB: curl %4.0f MB/s, ceiling %4.0f MB/s, Downloader %4.0f MB/s:' \
    "$mib" "$curlMedian" "$ceilingMedian" "$ourMedian"
  printf ' %.2f of the ceiling (goal 0.85), %.2f of curl; Downloader peak memory %.1f MiB (goal 64)\n' \
    "$(echo "$ourMedian / $ceilingMedian" | bc -l)" "$(echo "$ourMedian / $curlMedian" | bc -l)" \
    "$(echo "$peak / 1048576" | bc -l)"
}

# What a download costs before its first byte: a file of 1 KiB. The ceiling
# checks no certificate (Wine's Schannel accepts any), the Downloader builds
# its chain, and the first chain of a process loads the Root store.
measureFirstConnection() {
  local file=bench-1k.bin url ceilings=() ours=()
  [ -f "$www/files/$file" ] || head -c 1024 /dev/urandom > "$www/files/$file"
  url="https://localhost:$port/files/$file"
  for _ in $(seq "$runs"); do
    ceilings+=("$(ceilingSeconds "$url")")
    ours+=("$(downloaderSeconds "$url" "$file")")
  done
  printf '    1 KiB: ceiling %.3f s, Downloader %.3f s: the fixed cost of a download\n' \
    "$(printf '%s\n' "${ceilings[@]}" | median)" "$(printf '%s\n' "${ours[@]}" | median)"
}

# Three drops, each after a quarter of the file, each followed by a wait of 1 s.
measureDrops() {
  local file=bench-1024m.bin quarter=268435456 scripted="https://localhost:$((port + 4))/serve"
  local plain=() dropped=()
  for run in $(seq "$runs"); do
    plain+=("$(downloaderSeconds "$scripted/plain-$run?file=$file" "$file")")
    dropped+=("$(downloaderSeconds "$scripted/drops-$run?file=$file&cut=$quarter,$quarter,$quarter" "$file")")
  done
  local plainMedian droppedMedian
  plainMedian=$(printf '%s\n' "${plain[@]}" | median)
  droppedMedian=$(printf '%s\n' "${dropped[@]}" | median)
  printf ' 1024 MiB from the scripted server: %.2f s without drops, %.2f s with 3 drops (waits 3 s);' \
    "$plainMedian" "$droppedMedian"
  printf ' the drops cost %.2f s, goal under %.2f s\n' "$(echo "$droppedMedian - $plainMedian" | bc -l)" \
    "$(echo "3 + 0.05 * $plainMedian" | bc -l)"
}

measureRing() {
  local file=bench-1024m.bin bytes=1073741824 url="https://localhost:$port/files/bench-1024m.bin" count
  declare -A ringRates
  for _ in $(seq "$runs"); do
    for count in 1 2 4 8; do
      ringRates[$count]+=" $(rate $bytes "$(downloaderSeconds "$url" "$file" "$count")")"
    done
  done
  for count in 1 2 4 8; do
    printf '   Downloader, %d write buffer(s) of 1 MiB: %.0f MB/s\n' "$count" \
      "$(printf '%s\n' ${ringRates[$count]} | median)"
  done
}

echo "median of $runs runs each, $(nproc) cores, shared with other work (load $(cut -d' ' -f1-3 /proc/loadavg))"
measureFirstConnection
measure 100
measure 1024
measureDrops
measureRing
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
