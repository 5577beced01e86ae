#!/usr/bin/env bash
# What the certificate check costs: the Downloader under Wine fetches a
# 100-byte file, a new process and connection each time, from servers whose
# chains ask for more or less of it, beside the Linux curl command (OpenSSL's
# check) on the first server. Prints the median seconds of each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
start_bench_environment
source "$bench/testenv/env.sh"

measure() { # label port
  local label=$1 url="https://localhost:$2/files/tiny.bin" times=()
  for _ in $(seq "$runs"); do
    local line
    line=$("$root/scripts/wine-run" "$bench/bench/download_bench.exe" "$url" "$(windows_path "$scratch/bench")" | tr -d "\r" | grep seconds=)
    line=${line#seconds=}
    times+=("${line%% *}")
    cmp -s "$www/files/tiny.bin" "$scratch/bench/Marlowvane.zip" || { echo "download from $label differs" >&2; exit 1; }
  done
  rm -rf "$scratch/bench"
  printf '%-55s %6.3f s\n' "$label" "$(printf '%s\n' "${times[@]}" | median)"
}

curlSeconds() {
  local times=()
  for _ in $(seq "$runs"); do
    times+=("$(curl -s --cacert "$bench/testenv/certs/ca.pem" -o /dev/null -w '%{time_total}' \
      "https://localhost:$MARLOWVANE_TEST_HTTPS_PORT/files/tiny.bin")")
  done
  printf '%-55s %6.3f s\n' "curl command, RSA-2048 leaf" "$(printf '%s\n' "${times[@]}" | median)"
}

echo "median of $runs runs each, $(nproc) cores (shared with other builds)"
curlSeconds
measure "RSA-2048 leaf, no revocation list" "$MARLOWVANE_TEST_HTTPS_PORT"
measure "ECDSA leaf below an intermediate, no revocation list" "$MARLOWVANE_TEST_GOOD_INTERMEDIATE_PORT"
measure "leaf with a revocation list that does not name it" "$MARLOWVANE_TEST_SEVERAL_NAMES_PORT"
measure "leaf whose revocation list cannot be fetched" "$MARLOWVANE_TEST_UNREACHABLE_LIST_PORT"
