#!/bin/sh
# Renders the built-in demo through the built plug-in to demo.wav in the current folder.
# Usage: scripts/render-demo.sh [BUILD_DIR] [more orvane-render options]
# BUILD_DIR defaults to "build" (as made by: cmake -S . -B build && cmake --build build).
set -eu
build_dir=${1:-build}
[ $# -gt 0 ] && shift
renderer="$build_dir/tools/orvane-render"
if [ ! -x "$renderer" ]; then
    echo "render-demo.sh: $renderer not found; build first: cmake -S . -B $build_dir && cmake --build $build_dir" >&2
    exit 1
fi
exec "$renderer" --demo -o demo.wav "$@"
