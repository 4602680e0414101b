#!/usr/bin/env bash
# Runs every libFuzzer driver of a fuzz build for a bounded time: run_drivers.sh <build folder> <seconds>.
# Each starts from its seeds in fuzz/corpus/<driver> and the regression inputs; new inputs are kept in
# <build>/corpus/<driver>, a fault's input in <build>/findings/. Fails when any driver finds a fault.
# Inputs are kept to FUZZ_MAX_LEN bytes: the regression inputs run to hundreds of KB, and mutating inputs
# of that size would bring a driver down to a few runs a second. `make test` replays them whole.
set -euo pipefail
build=$(realpath "$1")
seconds=$2
max_len=${FUZZ_MAX_LEN:-8192}
source_dir=$(cd "$(dirname "$0")" && pwd)

status=0
for program in "$build"/fuzz/fuzz_*; do
  driver=${program##*/fuzz_}
  mkdir -p "$build/corpus/$driver" "$build/findings"
  seeds=("$source_dir/corpus/$driver")
  [[ -d "$source_dir/regressions/$driver" ]] && seeds+=("$source_dir/regressions/$driver")
  echo "== $driver: ${seconds} s"
  if ! "$program" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$driver-" "$build/corpus/$driver" "${seeds[@]}" \
       2> "$build/findings/$driver.log"; then
    echo "== $driver found a fault; see $build/findings/$driver.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/findings/$driver.log" || true
done
exit $status
