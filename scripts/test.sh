#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test; prints ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null
cmake --build build -j"${jobs}" </dev/null
ctest --test-dir build -j"${jobs}" --output-on-failure </dev/null
