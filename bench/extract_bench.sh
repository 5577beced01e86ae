#!/usr/bin/env bash
# extractZip under Wine against Info-ZIP unzip on Linux, extracting the same
# archive (a few thousand entries, half random, half compressible data, made
# by Info-ZIP zip) in the same run. Prints the median times, their ratio and
# the peak memory of both for a 100 MiB and a 1 GiB archive.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_build "$bench" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port" >/dev/null
start_display
trap 'stop_display; stop_wine "$bench"' EXIT
(source "$root/scripts/wine-env.sh" "$bench/wine" && wineserver -p)
work="$bench/extract-bench"

# An archive of about MIB MiB: 5 of every 8 archived bytes are random, the rest
# is text with numbers that deflates about threefold; entry sizes vary from
# 1 KiB to 4 MiB.
makeArchive() { # mib archive
  local mib=$1 archive=$2 tree="$work/tree-$1m"
  [ -f "$archive" ] && return
  rm -rf "$tree" && mkdir -p "$tree"
  python3 - "$tree" "$mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(mib)
words = [b"marlowvane", b"texture", b"level", b"sound", b"script", b"vertex", b"\n"]
pool = b" ".join(rng.choice(words) + b"%d" % rng.randrange(1 << 20) for _ in range(1 << 21))
budget = {"random": mib * 5 // 8 << 20, "text": mib * 3 // 8 * 3 << 20}
count = 0
for kind in ("random", "text"):
    while budget[kind] > 0:
        size = min(budget[kind], int(rng.expovariate(1 / (700 << 10))) % (4 << 20) + 1024)
        folder = os.path.join(root, kind, "d%02d" % (count % 40))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.bin" % count), "wb") as f:
            if kind == "random":
                f.write(os.urandom(size))
            else:
                start = rng.randrange(len(pool) - size)
                f.write(pool[start:start + size])
        budget[kind] -= size
        count += 1
PY
  (cd "$tree" && zip -q -r "$archive.part" .) && mv "$archive.part" "$archive"
  rm -rf "$tree"
}

seconds() { date +%s.%N; }

measure() { # mib
  local mib=$1 archive="$work/bench-$1m.zip" out="$work/out"
  makeArchive "$mib" "$archive"
  local entries
  entries=$(unzip -Z1 "$archive" | wc -l)
  local unzipTimes=() ourTimes=() ourPeaks=() unzipPeaks=()
  for _ in $(seq "$runs"); do
    # Each side starts with no dirty pages of the other's output to flush.
    rm -rf "$out" && mkdir -p "$out" && sync
    local start end line
    start=$(seconds)
    /usr/bin/time -f %M -o "$work/unzip-rss" unzip -q -o "$archive" -d "$out/unzip"
    end=$(seconds)
    unzipTimes+=("$(echo "$end - $start" | bc -l)")
    unzipPeaks+=("$(cat "$work/unzip-rss")")
    sync
    line=$("$root/scripts/wine-run" "$bench/bench/extract_bench.exe" "$(windows_path "$archive")" \
      "$(windows_path "$out/ours")" | tr -d "\r" | grep seconds=)
    local s=${line#seconds=}
    ourTimes+=("${s%% *}")
    ourPeaks+=("${line##*peak_bytes=}")
    diff -r -q "$out/unzip" "$out/ours" >/dev/null || { echo "extractions of $archive differ" >&2; exit 1; }
  done
  rm -rf "$out"
  local unzipMedian ourMedian
  unzipMedian=$(printf '%s\n' "${unzipTimes[@]}" | median)
  ourMedian=$(printf '%s\n' "${ourTimes[@]}" | median)
  printf '%5d MiB archive (%d entries, %.0f MiB unpacked): unzip %.2f s, extractZip %.2f s, speed ratio %.2f, ' \
    "$mib" "$entries" "$(unzip -Zt "$archive" | awk '{ print $3 / 1048576 }')" \
    "$unzipMedian" "$ourMedian" "$(echo "$unzipMedian / $ourMedian" | bc -l)"
  printf 'peak memory extractZip %.1f MiB, unzip %.1f MiB\n' \
    "$(echo "$(printf '%s\n' "${ourPeaks[@]}" | sort -n | tail -n 1) / 1048576" | bc -l)" \
    "$(echo "$(printf '%s\n' "${unzipPeaks[@]}" | sort -n | tail -n 1) / 1024" | bc -l)"
}

mkdir -p "$work"
echo "median of $runs runs each; extractZip timed inside the process (Wine start-up excluded)"
measure 100
measure 1024
