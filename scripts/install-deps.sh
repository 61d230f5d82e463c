#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev
  juce-modules-source-data   # the VST 3 SDK copy the plug-in builds against
  libsndfile1-dev libsmf-dev
  libcairo2-dev libpango1.0-dev libfontconfig-dev libxcb1-dev  # the editor on X11
  xvfb libxcb-xtest0-dev     # the editor tests: a display of their own, XTest input
  fonts-dejavu-core          # a user-interface font, so every machine draws the same text
  libdbus-1-dev dbus-daemon  # the desktop's file-chooser portal; a private bus in its tests
  clang libclang-rt-14-dev   # sanitizer and fuzzing builds
  binutils                   # nm, for the exported-symbols check
  locales                    # a decimal-comma locale for the value-text locale test
)

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}" </dev/null

# Value text must not follow the host's numeric locale; the test needs one with a
# decimal comma to show it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 </dev/null || true
fi
