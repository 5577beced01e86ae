# Sourced by the benchmark scripts: a build tree with the test servers
# running and the test CA trusted in its Wine prefix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"
bench=${MARLOWVANE_BENCH_DIR:-$root/build-bench}
port=${MARLOWVANE_BENCH_PORT:-27943}
runs=${MARLOWVANE_BENCH_RUNS:-5}
export MARLOWVANE_BUILD_DIR=$bench

start_bench_environment() {
  configure_build "$bench" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port" >/dev/null
  start_display
  trap stop_bench_environment EXIT
  bash "$root/tests/server/testenv.sh" start "$bench" "$port" servers-only
  "$root/scripts/wine-run" "$bench/tests/support/trust_ca.exe" "$bench/testenv/certs/ca.pem"
  www="$bench/testenv/www"
  scratch="$bench/testenv/scratch"
}

stop_bench_environment() {
  bash "$root/tests/server/testenv.sh" stop "$bench" "$port"
  stop_wine "$bench"
  stop_display
}

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

windows_path() { echo "Z:${1//\//\\}"; }
