#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs them all, about a minute.
#   scripts/bench.sh                      every case
#   scripts/bench.sh 'Preset|FloorRatio'  only the cases matching the regex
# MIN_TIME (seconds per case, default 0.4) trades run time for steadier figures.
# The table goes to the terminal; the same run is kept as JSON in
# build-bench/bench.json for comparing two runs.
# Figures move with the machine's load and clock: compare runs made back to back.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-bench
filter=${1:-.}
min_time=${MIN_TIME:-0.4}

mkdir -p "$dir"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j"$(nproc)" --target orvane-bench </dev/null

"$dir/tools/orvane-bench" \
    --benchmark_filter="$filter" \
    --benchmark_min_time="$min_time" \
    --benchmark_out="$dir/bench.json" \
    --benchmark_out_format=json </dev/null
