#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 300), one after the other, in
# the fuzz build (build-fuzz, built here with clang, ASan and UBSan if needed).
#   scripts/fuzz.sh 600             all targets, ten minutes each
#   scripts/fuzz.sh 60 preset_decode one target
# New interesting inputs collect in build-fuzz/fuzz/work/<target>/ and survive
# between runs. A crash stops that target and leaves its input in
# build-fuzz/fuzz/artifacts/; fix the fault, then copy the input into
# tests/fuzz/corpus/<target>/ (a small, named file) so that the test run replays it
# from then on. Exit status 1 when any target found something.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
shift || true
dir=${GATES_BUILD_ROOT:-$root}/build-fuzz
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

mkdir -p "$dir"
cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target orvane_fuzzers || exit 1

targets=("$@")
if ((${#targets[@]} == 0)); then
    for exe in "$dir"/fuzz/fuzz_*; do
        [[ -x $exe ]] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
    done
fi

status=0
for t in "${targets[@]}"; do
    echo "=== fuzz $t for $seconds s"
    mkdir -p "$dir/fuzz/work/$t" "$dir/fuzz/artifacts"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/fuzz/artifacts/$t-" "$dir/fuzz/work/$t" "$root/tests/fuzz/corpus/$t" ||
        { echo "fuzz $t: FOUND SOMETHING (see $dir/fuzz/artifacts/)"; status=1; }
done
exit $status
