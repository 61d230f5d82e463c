#!/usr/bin/env bash
# Installs the dependencies and builds the plug-in bundle (build/Orvane.vst3), then
# loads it the way a host does and plays a few blocks (the host smoke check).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null
cmake --build build -j"${jobs}" --target Orvane test_module </dev/null
echo
echo "Built build/Orvane.vst3 (install it into ~/.vst3 with: cmake --install build)"
echo "Host smoke check: load the bundle, set up 48 kHz, process a few blocks, tear down"
./build/tests/test_module --gtest_filter='HostSmoke.*' </dev/null
