#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test, then the
# sanitizer, thread and fuzzing gates (scripts/gates.sh) and the release packages'
# test (scripts/package-test.sh); fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON </dev/null
cmake --build build -j"${jobs}" </dev/null
ctest --test-dir build -j"${jobs}" --output-on-failure </dev/null | tee build/ctest-summary.log
# The sound, its two copies of the sample loop and the module built by clang
# as well: the engine's, the stages', the processor's and the module's tests
# (on both copies), the module's instruction check among them. Only those
# test programs are built, so ctest skips the others' placeholders.
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON \
    -DORVANE_BUILD_TOOLS=OFF </dev/null
cmake --build build-clang -j"${jobs}" --target test_dsp test_dsp_voice test_dsp_effects test_processor test_module </dev/null
ctest --test-dir build-clang -j"${jobs}" --output-on-failure -E '_NOT_BUILT$' </dev/null
# The gates that need builds of their own: ASan+UBSan, ThreadSanitizer, fuzzing.
bash scripts/gates.sh </dev/null
# The release packages, built, checked and (in CI) installed and removed again.
bash scripts/package-test.sh </dev/null

# All ran clean (set -e): close with the plain build's count, the suite of record.
total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' build/ctest-summary.log | tail -n 1)
echo "tests: ${total:-0} passed, 0 failed"
