#!/usr/bin/env bash
# The Downloader under Wine against the Linux curl command, fetching the same
# file from the same loopback nginx over HTTPS in the same run.
# Prints the median throughput of each, their ratio and the Downloader's peak
# memory for a 100 MiB and a 1 GiB file; then the Downloader's time for 1 GiB
# from the scripted server with three dropped connections against the same
# download without drops; then, for 1 GiB from nginx, the Downloader with
# rings of 1 to 8 write buffers against curl and against libcurl under Wine
# throwing the data away (the ceiling of TLS there).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_bench_environment

measure() { # file size in MiB
  local mib=$1 file="bench-$1m.bin" bytes=$(($1 * 1048576))
  [ -f "$www/files/$file" ] || head -c "$bytes" /dev/urandom > "$www/files/$file"
  local url="https://localhost:$port/files/$file" curlRates=() ourRates=() peaks=()
  for _ in $(seq "$runs"); do
    rm -rf "$scratch/bench"
    local seconds
    seconds=$(curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$scratch/curl.bin" -w '%{time_total}' "$url")
    curlRates+=("$(echo "$bytes / $seconds / 1000000" | bc -l)")
    local line
    line=$("$root/scripts/wine-run" "$bench/bench/download_bench.exe" "$url" "$(windows_path "$scratch/bench")" | tr -d "\r" | grep seconds=)
    seconds=${line#seconds=}; seconds=${seconds%% *}
    ourRates+=("$(echo "$bytes / $seconds / 1000000" | bc -l)")
    peaks+=("${line##*peak_bytes=}")
    cmp -s "$www/files/$file" "$scratch/bench/Marlowvane.zip" || { echo "download of $file differs" >&2; exit 1; }
  done
  rm -rf "$scratch/bench" "$scratch/curl.bin"
  local curlMedian ourMedian peak
  curlMedian=$(printf '%s\n' "${curlRates[@]}" | median)
  ourMedian=$(printf '%s\n' "${ourRates[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  printf '%5d MiB: curl %6.0f MB/s, Downloader %6.0f MB/s, ratio %.2f, Downloader peak memory %.1f MiB\n' \
    "$mib" "$curlMedian" "$ourMedian" "$(echo "$ourMedian / $curlMedian" | bc -l)" "$(echo "$peak / 1048576" | bc -l)"
}

# Seconds the Downloader takes for URL into the bench folder; checks the bytes.
downloaderSeconds() { # url file [write buffers]
  rm -rf "$scratch/bench"
  local line
  line=$("$root/scripts/wine-run" "$bench/bench/download_bench.exe" "$1" "$(windows_path "$scratch/bench")" ${3:-} |
    tr -d "\r" | grep seconds=)
  cmp -s "$www/files/$2" "$scratch/bench/Marlowvane.zip" || { echo "download of $2 differs" >&2; exit 1; }
  rm -rf "$scratch/bench"
  line=${line#seconds=}
  echo "${line%% *}"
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

# MB/s for a file of bytes in seconds.
rate() { echo "$1 / $2 / 1000000" | bc -l; }

measureRing() {
  local file=bench-1024m.bin bytes=1073741824 url="https://localhost:$port/files/bench-1024m.bin"
  local curlRates=() ceilingRates=() count line
  declare -A ringRates
  for _ in $(seq "$runs"); do
    curlRates+=("$(rate $bytes "$(curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$scratch/curl.bin" -w '%{time_total}' "$url")")")
    line=$("$root/scripts/wine-run" "$bench/bench/tls_ceiling.exe" "$url" | tr -d "\r" | grep seconds=)
    line=${line#seconds=}
    ceilingRates+=("$(rate $bytes "${line%% *}")")
    for count in 1 2 4 8; do
      ringRates[$count]+=" $(rate $bytes "$(downloaderSeconds "$url" "$file" "$count")")"
    done
  done
  rm -f "$scratch/curl.bin"
  local curlMedian ceilingMedian ringMedian
  curlMedian=$(printf '%s\n' "${curlRates[@]}" | median)
  ceilingMedian=$(printf '%s\n' "${ceilingRates[@]}" | median)
  printf ' 1024 MiB: curl %.0f MB/s, libcurl under Wine throwing the data away %.0f MB/s (%.2f of curl)\n' \
    "$curlMedian" "$ceilingMedian" "$(echo "$ceilingMedian / $curlMedian" | bc -l)"
  for count in 1 2 4 8; do
    ringMedian=$(printf '%s\n' ${ringRates[$count]} | median)
    printf '   Downloader, %d write buffer(s) of 1 MiB: %.0f MB/s, %.2f of curl, %.2f of the ceiling\n' "$count" \
      "$ringMedian" "$(echo "$ringMedian / $curlMedian" | bc -l)" "$(echo "$ringMedian / $ceilingMedian" | bc -l)"
  done
}

echo "median of $runs runs each, $(nproc) cores, shared with other work"
measure 100
measure 1024
measureDrops
measureRing
