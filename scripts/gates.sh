#!/usr/bin/env bash
# The permanent gates that need builds of their own, each in its own folder:
#   build-asan  every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan  the state hand-over tests (plug-in, standalone) under ThreadSanitizer
#   build-fuzz  every libFuzzer target (clang), each run for a few seconds
# Any finding fails the run (exit 1); all three run even when one fails, and the
# end says which. The plain build's own gates (real-time safety, subnormal tails)
# run with the other tests.
#
# Environment: JOBS (parallel build jobs, default all cores), FUZZ_SECONDS (per
# target, default 5), GATES=asan,tsan,fuzz (which to run), GATES_BUILD_ROOT
# (where the build folders go, default the source tree).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${GATES_BUILD_ROOT:-$root}
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-5}
gates=${GATES:-asan,tsan,fuzz}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

failed=()
summary=()
start_all=$SECONDS

run_gate() {  # name, function
    local name=$1 fn=$2 t0=$SECONDS
    echo "=== gate $name"
    if "$fn"; then
        summary+=("$name: passed in $((SECONDS - t0)) s")
    else
        failed+=("$name")
        summary+=("$name: FAILED after $((SECONDS - t0)) s")
    fi
}

configure() {  # build dir, cmake arguments...
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
        { cat "$dir/configure.log"; return 1; }
}

asan_gate() {
    local dir=$out/build-asan
    mkdir -p "$dir"
    configure "$dir" -DORVANE_SANITIZE=address,undefined || return 1
    cmake --build "$dir" -j "$jobs" || return 1
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1 \
    LSAN_OPTIONS=suppressions="$root/tests/gates/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

tsan_gate() {
    local dir=$out/build-tsan
    mkdir -p "$dir"
    configure "$dir" -DORVANE_SANITIZE=thread -DORVANE_BUILD_TOOLS=OFF || return 1
    cmake --build "$dir" -j "$jobs" --target test_gates_state_threads test_gates_standalone_threads || return 1
    # halt_on_error: a report is a failure, not a line in the log.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$dir/gates/test_gates_state_threads" &&
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$dir/gates/test_gates_standalone_threads"
}

fuzz_gate() {
    local dir=$out/build-fuzz
    mkdir -p "$dir"
    configure "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF \
        -DVELK_FUZZ_SECONDS="$fuzz_seconds" || return 1
    cmake --build "$dir" -j "$jobs" --target orvane_fuzzers || return 1
    if ! ctest --test-dir "$dir" --output-on-failure; then
        echo "Crashing inputs are in $dir/fuzz/artifacts/; once fixed, copy each into"
        echo "tests/fuzz/corpus/<target>/ so that every later run replays it."
        return 1
    fi
}

IFS=, read -r -a wanted <<<"$gates"
for g in "${wanted[@]}"; do
    case $g in
    asan) run_gate "ASan+UBSan tests" asan_gate ;;
    tsan) run_gate "ThreadSanitizer state hand-over" tsan_gate ;;
    fuzz) run_gate "fuzz (${fuzz_seconds} s per target)" fuzz_gate ;;
    *) echo "unknown gate '$g' (asan, tsan, fuzz)"; failed+=("$g") ;;
    esac
done

echo "=== gates summary ($((SECONDS - start_all)) s)"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
    echo "gates failed: ${failed[*]}"
    exit 1
fi
echo "all gates passed"
