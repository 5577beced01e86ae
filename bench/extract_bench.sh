#!/usr/bin/env bash
# extractZip under Wine against Info-ZIP unzip on Linux, extracting the same
# archives in the same run: many files (a few thousand entries, half random,
# half compressible data) and a few large files (17 entries, stored), each with
# 1, 2, 4 and 8 writer threads. Prints the median times, the speed ratios to
# unzip and the peak memory, for archives of two sizes so that memory can be
# seen flat in the archive's size.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_build "$bench" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port" >/dev/null
start_display
trap 'stop_display; stop_wine "$bench"' EXIT
(source "$root/scripts/wine-env.sh" "$bench/wine" && wineserver -p)
work="$bench/extract-bench"
writerCounts=(1 2 4 8)

# Many files, about MIB MiB archived: 5 of every 8 archived bytes are random,
# the rest is text with numbers that deflates about threefold; entry sizes
# vary from 1 KiB to 4 MiB.
makeManyFiles() { # mib archive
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

# A few large files, about MIB MiB: 16 random ones (which zip stores) and a
# small executable.
makeFewLarge() { # mib archive
  local mib=$1 archive=$2 tree="$work/large-$1m"
  [ -f "$archive" ] && return
  rm -rf "$tree" && mkdir -p "$tree/data"
  head -c 1048576 /dev/urandom > "$tree/Marlowvane.exe"
  for i in $(seq 16); do head -c $((mib * 65536)) /dev/urandom > "$tree/data/part$i.bin"; done
  (cd "$tree" && zip -q -r "$archive.part" .) && mv "$archive.part" "$archive"
  rm -rf "$tree"
}

seconds() { date +%s.%N; }
maxOf() { sort -n | tail -n 1; }

# Prints "SECONDS PEAK_KIB" of one unzip run into OUT.
unzipRun() { # archive out
  rm -rf "$2" && mkdir -p "$2" && sync
  local start end
  start=$(seconds)
  /usr/bin/time -f %M -o "$work/unzip-rss" unzip -q -o "$1" -d "$2"
  end=$(seconds)
  echo "$(echo "$end - $start" | bc -l) $(cat "$work/unzip-rss")"
}

# Prints "SECONDS PEAK_KIB" of one extractZip run into OUT with WRITERS threads.
oursRun() { # archive out writers
  rm -rf "$2" && mkdir -p "$2" && sync
  local line
  line=$("$root/scripts/wine-run" "$bench/bench/extract_bench.exe" "$(windows_path "$1")" "$(windows_path "$2")" \
    "$3" | tr -d "\r" | grep seconds=)
  local s=${line#seconds=}
  echo "${s%% *} $((${line##*peak_bytes=} / 1024))"
}

measure() { # label archive
  local label=$1 archive=$2 out="$work/out"
  local entries unpacked
  entries=$(unzip -Z1 "$archive" | wc -l)
  unpacked=$(unzip -Zt "$archive" | awk '{ print $3 / 1048576 }')
  local times=() peaks=() result
  for _ in $(seq "$runs"); do
    result=$(unzipRun "$archive" "$out/unzip")
    times+=("${result% *}") && peaks+=("${result#* }")
  done
  local unzipMedian unzipPeak
  unzipMedian=$(printf '%s\n' "${times[@]}" | median)
  unzipPeak=$(printf '%s\n' "${peaks[@]}" | maxOf)
  printf '%s: %d entries, %.0f MiB unpacked; unzip %.2f s, peak %.1f MiB\n' "$label" "$entries" "$unpacked" \
    "$unzipMedian" "$(echo "$unzipPeak / 1024" | bc -l)"
  local writers
  for writers in "${writerCounts[@]}"; do
    times=() peaks=()
    for run in $(seq "$runs"); do
      result=$(oursRun "$archive" "$out/ours" "$writers")
      times+=("${result% *}") && peaks+=("${result#* }")
      if [ "$run" = 1 ]; then
        diff -r -q "$out/unzip" "$out/ours" >/dev/null || { echo "extractions of $archive differ" >&2; exit 1; }
      fi
    done
    local median peak
    median=$(printf '%s\n' "${times[@]}" | median)
    peak=$(printf '%s\n' "${peaks[@]}" | maxOf)
    printf '  extractZip, %d writer(s): %6.2f s, %5.2f times unzip'"'"'s speed, peak %.1f MiB\n' "$writers" "$median" \
      "$(echo "$unzipMedian / $median" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
  done
  rm -rf "$out"
}

mkdir -p "$work"
echo "$(nproc) cores (shared with other work while measured); median of $runs runs each;"
echo "extractZip timed inside the process (Wine start-up excluded); goals at 8 writers: 5x unzip on many files, 3x on few large"
for mib in 100 1024; do
  makeManyFiles "$mib" "$work/many-$mib.zip"
  measure "many files, $mib MiB archive" "$work/many-$mib.zip"
  makeFewLarge "$mib" "$work/large-$mib.zip"
  measure "few large files, $mib MiB archive" "$work/large-$mib.zip"
done
