# Sourced by the benchmark scripts: a build tree with the test servers
# running and the test CA trusted in its Wine prefix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/configure.sh"
bench=${MARLOWVANE_BENCH_DIR:-$root/build-bench}
port=${MARLOWVANE_BENCH_PORT:-27943}
runs=${MARLOWVANE_BENCH_RUNS:-5}
export MARLOWVANE_BUILD_DIR=$bench
# MARLOWVANE_BENCH_CPUS=0,1 runs the programs measured, and Wine, on those
# cores alone, as on a machine of that many; the servers, which stand for
# another machine, run on the other cores.
clientCpus=${MARLOWVANE_BENCH_CPUS:-}

# The machine's cores outside a list such as 0,1 or 0-3, as a list.
other_cpus() {
  local part cpu others=()
  local -A taken
  for part in ${1//,/ }; do
    for cpu in $(seq "${part%-*}" "${part#*-}"); do taken[$cpu]=1; done
  done
  for cpu in $(seq 0 $(($(nproc --all) - 1))); do
    [ -n "${taken[$cpu]:-}" ] || others+=("$cpu")
  done
  local IFS=,
  echo "${others[*]}"
}

on_client_cpus() { if [ -n "$clientCpus" ]; then taskset -c "$clientCpus" "$@"; else "$@"; fi; }

on_server_cpus() {
  local others=""
  [ -z "$clientCpus" ] || others=$(other_cpus "$clientCpus")
  if [ -n "$others" ]; then taskset -c "$others" "$@"; else "$@"; fi
}

start_bench_environment() {
  configure_build "$bench" "localhost:$port" -DMARLOWVANE_BUILD_TESTS=ON -DMARLOWVANE_TEST_PORT="$port" >/dev/null
  start_display
  trap stop_bench_environment EXIT
  # A wineserver that stays, with Wine's services started once and apart
  # from any output the script reads: else each program started a new one,
  # and the services' start ran beside the figures.
  (
    source "$root/scripts/wine-env.sh" "$bench/wine"
    on_client_cpus wineserver -p
    on_client_cpus "$WINE64" cmd /c exit 0 </dev/null >/dev/null 2>&1
  )
  on_server_cpus bash "$root/tests/server/testenv.sh" start "$bench" "$port" servers-only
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
