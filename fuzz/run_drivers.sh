#!/usr/bin/env bash
# Runs every libFuzzer driver of a fuzz build for a bounded time: run_drivers.sh <build folder> <seconds>.
# Each starts from its seeds in fuzz/corpus/<driver> and the regression inputs; new inputs are kept in
# <build>/corpus/<driver>, a fault's input in <build>/findings/. Fails when any driver finds a fault.
set -euo pipefail
build=$(realpath "$1")
seconds=$2
source_dir=$(cd "$(dirname "$0")" && pwd)

status=0
for program in "$build"/fuzz/fuzz_*; do
  driver=${program##*/fuzz_}
  mkdir -p "$build/corpus/$driver" "$build/findings"
  seeds=("$source_dir/corpus/$driver")
  [[ -d "$source_dir/regressions/$driver" ]] && seeds+=("$source_dir/regressions/$driver")
  echo "== $driver: ${seconds} s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$driver-" "$build/corpus/$driver" "${seeds[@]}" \
       2> "$build/findings/$driver.log"; then
    echo "== $driver found a fault; see $build/findings/$driver.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/findings/$driver.log" || true
done
exit $status
