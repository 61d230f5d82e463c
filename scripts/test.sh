#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test, then the
# sanitizer, thread and fuzzing gates (scripts/gates.sh); fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null
cmake --build build -j"${jobs}" </dev/null
ctest --test-dir build -j"${jobs}" --output-on-failure </dev/null
# The gates that need builds of their own: ASan+UBSan, ThreadSanitizer, fuzzing.
bash scripts/gates.sh </dev/null
