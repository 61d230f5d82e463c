#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test (once more with
# zenity and xdg-utils installed, where the machine lacks them), then the sanitizer,
# thread and fuzzing gates (scripts/gates.sh) and the release packages' test
# (scripts/package-test.sh); fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON </dev/null
cmake --build build -j"${jobs}" </dev/null
ctest --test-dir build -j"${jobs}" --timeout 600 --output-on-failure </dev/null | tee build/ctest-summary.log
# The same suite on a desktop's machine: no test may find the machine's own file
# dialogs or folder opener in their place. On a machine without zenity and xdg-utils
# (a fresh CI machine) they are installed for one more ctest over the same build, then
# exactly what that added is removed again, so the gates and the package test see the
# machine as it was. Where both are installed already, the run above had them.
desktop_packages=(zenity xdg-utils)
missing=()
for package in "${desktop_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  apt_get() {
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" </dev/null >>build/apt-desktop.log 2>&1 ||
      { cat build/apt-desktop.log >&2; return 1; }
  }
  : >build/apt-desktop.log
  before=$(dpkg-query -W -f='${Package}\n' | sort)
  apt_get install -y --no-install-recommends "${missing[@]}"
  added=$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort) | tr '\n' ' ')
  # shellcheck disable=SC2086 # one word per package
  trap 'apt_get purge -y $added' EXIT
  ctest --test-dir build -j"${jobs}" --timeout 600 --output-on-failure </dev/null | tee build/ctest-desktop.log
  # shellcheck disable=SC2086
  apt_get purge -y $added
  trap - EXIT
else
  echo "zenity and xdg-utils are installed here: the suite above ran with them"
fi
# The sound, its two copies of the sample loop and the module built by clang
# as well: the engine's, the stages', the processor's and the module's tests
# (on both copies), the module's instruction check among them. Only those
# test programs are built, so ctest skips the others' placeholders and the LV2
# bundle's checks.
CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=ON \
    -DORVANE_BUILD_TOOLS=OFF </dev/null
cmake --build build-clang -j"${jobs}" --target test_dsp test_dsp_voice test_dsp_effects test_processor test_module </dev/null
ctest --test-dir build-clang -j"${jobs}" --timeout 600 --output-on-failure -E '_NOT_BUILT$|^lv2\.' </dev/null
# The gates that need builds of their own: ASan+UBSan, ThreadSanitizer, fuzzing.
bash scripts/gates.sh </dev/null
# The release packages, built, checked and (in CI) installed and removed again.
bash scripts/package-test.sh </dev/null

# All ran clean (set -e): close with the plain build's count, the suite of record.
total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' build/ctest-summary.log | tail -n 1)
echo "tests: ${total:-0} passed, 0 failed"
