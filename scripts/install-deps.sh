#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev
  juce-modules-source-data   # the VST 3 SDK copy the plug-in builds against
  libsndfile1-dev libsmf-dev
  clang libclang-rt-14-dev   # sanitizer and fuzzing builds
  binutils                   # nm, for the exported-symbols check
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}" </dev/null
