#!/usr/bin/env bash
# Builds the release packages from a Release build of their own and prints their
# paths: orvane_<version>_amd64.deb and Orvane-<version>-linux-x86_64.tar.gz, both
# in <build>/packages/. Only what the packages hold is built. Needs what
# `bash scripts/install-deps.sh` installs (CPack's dependency scan uses `file` and
# dpkg-shlibdeps).
#
# Environment: PACKAGE_BUILD_DIR (default build-release in the source tree), JOBS
# (parallel build jobs, default all cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${PACKAGE_BUILD_DIR:-$root/build-release}
jobs=${JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$dir/CMakeCache.txt" ] && generator=(-G Ninja)

mkdir -p "$dir"
log="$dir/package.log"
# A system prefix, so that `cmake --install` of this build matches the .deb too.
{
    cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DORVANE_BUILD_TESTS=OFF &&
        cmake --build "$dir" -j "$jobs" --target Orvane orvane-render orvane orvane_vstpresets orvane_docs \
            Orvane_lv2 Orvane_lv2_ui orvane_lv2_ttl
} </dev/null >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

out="$dir/packages"
rm -rf "$out"
(cd "$dir" && cpack -B "$out") </dev/null >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/orvane_*_amd64.deb "$out"/Orvane-*-linux-x86_64.tar.gz
