#!/usr/bin/env bash
# The Downloader under Wine against the Linux curl command and against the
# ceiling of TLS under Wine (libcurl there, throwing the data away), fetching
# the same file from the same loopback nginx over HTTPS in the same run.
# Prints the fixed cost of a download (a file of 1 KiB); then, for a 100 MiB
# and a 1 GiB file, the median throughput of each, the Downloader as a
# fraction of the ceiling and of curl, the same without the fixed costs, the
# ceiling when it also writes the file, and the Downloader's peak memory;
# then the cost of three dropped connections beyond their waits; then, for
# 1 GiB, the Downloader with rings of 1 to 8 write buffers.
# MARLOWVANE_BENCH_CPUS=0,1 gives the figures on 2 cores.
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
  on_client_cpus curl -s --cacert "$bench/testenv/certs/ca.pem" -o "$scratch/curl.bin" -w '%{time_total}' "$1"
  rm -f "$scratch/curl.bin"
}

# The value of NAME=VALUE in a line of such pairs.
field() { # line name
  local rest=${1#*$2=}
  echo "${rest%% *}"
}

# The ceiling's line for URL: "seconds=S bytes=B".
ceilingRun() { # url
  on_client_cpus "$root/scripts/wine-run" "$bench/bench/tls_ceiling.exe" "$1" | tr -d "\r" | grep seconds=
}

# The "seconds=..." line of a Windows program that writes the served file's
# bytes to output, started on fresh pages; checks the bytes.
writingRun() { # file output program [arguments...]
  local file=$1 output=$2 line
  shift 2
  freshPages
  line=$(on_client_cpus "$root/scripts/wine-run" "$@" | tr -d "\r" | grep seconds=)
  cmp -s "$www/files/$file" "$output" || { echo "$(basename "$1") wrote $file wrongly" >&2; exit 1; }
  echo "$line"
}

# The ceiling's line with the data written to a file as it comes.
writingCeilingRun() { # url file
  writingRun "$2" "$scratch/ceiling.bin" "$bench/bench/tls_ceiling.exe" "$1" "$(windows_path "$scratch/ceiling.bin")"
  rm -f "$scratch/ceiling.bin"
}

# The Downloader's line for URL into the bench folder, as download_bench.cpp prints it.
downloaderRun() { # url file [write buffers]
  rm -rf "$scratch/bench"
  writingRun "$2" "$scratch/bench/Marlowvane.zip" "$bench/bench/download_bench.exe" "$1" \
    "$(windows_path "$scratch/bench")" ${3:-}
  rm -rf "$scratch/bench"
}

seconds() { field "$1" seconds; }

# The MB/s of a run's line, whole and without a fixed cost of seconds.
wholeRate() { rate "$1" "$(seconds "$2")"; }
rateBeyond() { rate "$1" "$(echo "$(seconds "$2") - $3" | bc -l)"; }

# Besides the whole runs, the rates without the fixed cost of each (the
# 1 KiB line, measured first): what the writer keeps of what TLS delivers,
# apart from what the first connection costs before the first byte. A
# progress report cannot time that byte: libcurl reads on for as long as
# Schannel holds data, tens of MiB here, before it reports. The ceiling
# writing the file shows what writing it costs any program here.
measure() { # file size in MiB
  local mib=$1 file="bench-$1m.bin" bytes=$(($1 * 1048576))
  [ -f "$www/files/$file" ] || head -c "$bytes" /dev/urandom > "$www/files/$file"
  local url="https://localhost:$port/files/$file" curlRates=() ceilingRates=() writingRates=() ourRates=()
  local ceilingBodyRates=() ourBodyRates=() peaks=() run
  for _ in $(seq "$runs"); do
    curlRates+=("$(rate "$bytes" "$(curlSeconds "$url")")")
    run=$(ceilingRun "$url")
    ceilingRates+=("$(wholeRate "$bytes" "$run")")
    ceilingBodyRates+=("$(rateBeyond "$bytes" "$run" "$ceilingFixedCost")")
    writingRates+=("$(wholeRate "$bytes" "$(writingCeilingRun "$url" "$file")")")
    run=$(downloaderRun "$url" "$file")
    ourRates+=("$(wholeRate "$bytes" "$run")")
    ourBodyRates+=("$(rateBeyond "$bytes" "$run" "$ourFixedCost")")
    peaks+=("$(field "$run" peak_bytes)")
  done
  local curlMedian ceilingMedian writingMedian ourMedian ceilingBodyMedian ourBodyMedian peak
  curlMedian=$(printf '%s\n' "${curlRates[@]}" | median)
  ceilingMedian=$(printf '%s\n' "${ceilingRates[@]}" | median)
  writingMedian=$(printf '%s\n' "${writingRates[@]}" | median)
  ourMedian=$(printf '%s\n' "${ourRates[@]}" | median)
  ceilingBodyMedian=$(printf '%s\n' "${ceilingBodyRates[@]}" | median)
  ourBodyMedian=$(printf '%s\n' "${ourBodyRates[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  printf '%5d MiB: curl %4.0f MB/s, ceiling %4.0f MB/s, Downloader %4.0f MB/s:' \
    "$mib" "$curlMedian" "$ceilingMedian" "$ourMedian"
  printf ' %.2f of the ceiling (goal 0.85), %.2f of curl; Downloader peak memory %.1f MiB (goal 64)\n' \
    "$(echo "$ourMedian / $ceilingMedian" | bc -l)" "$(echo "$ourMedian / $curlMedian" | bc -l)" \
    "$(echo "$peak / 1048576" | bc -l)"
  printf '           without the fixed costs: ceiling %4.0f MB/s, Downloader %4.0f MB/s: %.2f of the ceiling\n' \
    "$ceilingBodyMedian" "$ourBodyMedian" "$(echo "$ourBodyMedian / $ceilingBodyMedian" | bc -l)"
  printf '           the ceiling writing the file: %4.0f MB/s, %.2f of the ceiling; the Downloader %.2f of it\n' \
    "$writingMedian" "$(echo "$writingMedian / $ceilingMedian" | bc -l)" "$(echo "$ourMedian / $writingMedian" | bc -l)"
}

# What a download costs before its first byte: a file of 1 KiB. The ceiling
# checks no certificate (Wine's Schannel accepts any), the Downloader builds
# its chain, and the first chain of a process loads the Root store.
measureFirstConnection() {
  local file=bench-1k.bin url ceilings=() ours=()
  [ -f "$www/files/$file" ] || head -c 1024 /dev/urandom > "$www/files/$file"
  url="https://localhost:$port/files/$file"
  for _ in $(seq "$runs"); do
    ceilings+=("$(seconds "$(ceilingRun "$url")")")
    ours+=("$(seconds "$(downloaderRun "$url" "$file")")")
  done
  ceilingFixedCost=$(printf '%s\n' "${ceilings[@]}" | median)
  ourFixedCost=$(printf '%s\n' "${ours[@]}" | median)
  printf '    1 KiB: ceiling %.3f s, Downloader %.3f s: the fixed cost of a download\n' \
    "$ceilingFixedCost" "$ourFixedCost"
}

# Three drops, each after a quarter of the file, each followed by a wait of
# 1 s. What they cost is timed by the server, from the last byte of each cut
# body to the first byte of the next: two whole runs differ by more than that
# here, as a pause makes the memory that follows it slower (above).
measureDrops() {
  local file=bench-1024m.bin quarter=268435456 scripted="https://localhost:$((port + 4))/serve"
  local plain=() dropped=() costs=() index token
  for index in $(seq "$runs"); do
    token=drops-$$-$index
    plain+=("$(seconds "$(downloaderRun "$scripted/plain-$$-$index?file=$file" "$file")")")
    dropped+=("$(seconds "$(downloaderRun "$scripted/$token?file=$file&cut=$quarter,$quarter,$quarter" "$file")")")
    costs+=("$(awk 'NR > 1 { gaps += $1 - last } { last = $2 } END { print gaps - 3 }' \
      "$bench/testenv/run/scripted-log/$token.times.log")")
  done
  local plainMedian droppedMedian
  plainMedian=$(printf '%s\n' "${plain[@]}" | median)
  droppedMedian=$(printf '%s\n' "${dropped[@]}" | median)
  printf ' 1024 MiB from the scripted server: %.2f s plain, %.2f s with 3 drops and their waits of 1 s;' \
    "$plainMedian" "$droppedMedian"
  printf ' the drops cost %.3f s beyond their waits (goal under %.2f s)\n' \
    "$(printf '%s\n' "${costs[@]}" | median)" "$(echo "0.05 * $plainMedian" | bc -l)"
}

measureRing() {
  local file=bench-1024m.bin bytes=1073741824 url="https://localhost:$port/files/bench-1024m.bin" count
  declare -A ringRates
  for _ in $(seq "$runs"); do
    for count in 1 2 4 8; do
      ringRates[$count]+=" $(wholeRate $bytes "$(downloaderRun "$url" "$file" "$count")")"
    done
  done
  for count in 1 2 4 8; do
    printf '   Downloader, %d write buffer(s) of 1 MiB: %.0f MB/s\n' "$count" \
      "$(printf '%s\n' ${ringRates[$count]} | median)"
  done
}

echo "median of $runs runs each, $(on_client_cpus nproc) cores, shared with other work (load $(cut -d' ' -f1-3 /proc/loadavg))"
measureFirstConnection
measure 100
measure 1024
measureDrops
measureRing
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
