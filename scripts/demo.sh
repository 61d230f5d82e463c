#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in bundle (build/Orvane.vst3) and the
# command-line renderer, and renders the built-in demo to demo.wav in the project folder.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null
cmake --build build -j"${jobs}" --target Orvane orvane-render </dev/null
echo
echo "Built build/Orvane.vst3 (install it into ~/.vst3 with: cmake --install build)"
sh scripts/render-demo.sh build </dev/null
