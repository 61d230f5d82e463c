#!/usr/bin/env bash
# Installs the Debian packages the project needs, with apt-get. Safe to run again.
#   scripts/install-deps.sh          everything: the build, the tests, the benchmarks
#                                    and the sanitizer and fuzzing gates (scripts/test.sh)
#   scripts/install-deps.sh plugin   only what the plug-in, the renderer and orvane need
#                                    (scripts/demo.sh): no test, sanitizer or fuzzing tools
# Made for Debian 12 and 13 and Ubuntu 22.04 and 24.04 (x86_64); nothing in it names
# a release.
set -euo pipefail

what=${1:-all}
plugin_packages=(
  build-essential cmake pkg-config
  zlib1g-dev
  juce-modules-source-data   # the VST 3 SDK copy the plug-in builds against
  libsndfile1-dev            # the renderer's WAV output
  libcairo2-dev libpango1.0-dev libfontconfig-dev libxcb1-dev  # the editor on X11
  libxcb-xinput-dev          # the editor's smooth scrolling (XInput 2.1)
  fonts-dejavu-core          # a user-interface font, so every machine draws the same text
  libdbus-1-dev              # the desktop's file-chooser portal
  lv2-dev                    # the LV2 headers the LV2 bundle builds against
  libjack-jackd2-dev libasound2-dev  # the standalone program: JACK, the ALSA sequencer
)
test_packages=(
  git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang                      # the fuzzing build; its runtimes follow below
  binutils                   # nm and objdump, for the exported-symbols and AVX checks
  locales                    # a decimal-comma locale for the value-text locale test
  xvfb libxcb-xtest0-dev     # the editor tests: a display of their own, XTest input
  dbus-daemon                # a private session bus for the file-chooser portal tests
  lintian file               # the release packages: lintian's check, CPack's dependency scan
  liblilv-dev                # the LV2 tests' host
  sordi lilv-utils           # the LV2 bundle's checks: sord_validate (for lv2_validate), lv2info
  jalv jackd2                # the LV2 bundle in jalv, and the standalone program's tests:
                             # JACK dummy servers of their own
  libjack-jackd2-dev         # the JACK client of the jalv test
)
case $what in
plugin) packages=("${plugin_packages[@]}") ;;
all) packages=("${plugin_packages[@]}" "${test_packages[@]}") ;;
*) echo "install-deps.sh: unknown set '$what' (all or plugin)" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
install() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" </dev/null
}

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null
install "${packages[@]}"
[ "$what" = all ] || exit 0

# clang's sanitizer and libFuzzer runtimes come in a package of their own, named for
# clang's major version: libclang-rt-NN-dev, or, before that package was split off,
# libclang-common-NN-dev. Take the one that matches the clang just installed.
major=$(clang -dumpversion | cut -d. -f1)
runtime=
for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
  if apt-cache show "$candidate" >/dev/null 2>&1; then
    runtime=$candidate
    break
  fi
done
if [ -z "$runtime" ]; then
  echo "install-deps.sh: no package holds the runtimes of clang $major" >&2
  exit 1
fi
install "$runtime"
# What the fuzz build needs, tried for real: clang links a libFuzzer target with ASan.
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >"$probe/log" 2>&1; then
  cat "$probe/log" >&2
  rm -rf "$probe"
  echo "install-deps.sh: clang $major cannot link a fuzz target with $runtime" >&2
  exit 1
fi
rm -rf "$probe"

# Value text must not follow the host's numeric locale; the test needs one with a
# decimal comma to show it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 </dev/null || true
fi
