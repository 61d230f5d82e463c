#!/usr/bin/env bash
# Installs what the plug-in and the renderer need (no test, sanitizer or fuzzing
# tools), builds the plug-in bundle (build/Orvane.vst3) and the command-line
# renderer, and renders the built-in demo to demo.wav in the project folder.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh plugin
# Without the tests, which need what only the full install brings (scripts/test.sh
# turns them on again in the same folder).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF </dev/null
cmake --build build -j"${jobs}" --target Orvane orvane-render </dev/null
echo
echo "Built build/Orvane.vst3 (install it into ~/.vst3 with: cmake --install build)"
sh scripts/render-demo.sh build </dev/null
