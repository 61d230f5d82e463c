#!/usr/bin/env bash
# The release packages as a musician installs them; scripts/test.sh runs it after
# the gates.
#   1. scripts/package.sh builds the .deb and the tarball from one Release build;
#      their names carry the project version.
#   2. lintian reports no error on the .deb.
#   3. The tarball, unpacked into a temporary HOME, loads in the test host from
#      ~/.vst3, its renderer renders the demo, and lv2info finds ~/.lv2/Orvane.lv2
#      with its ports and presets.
#   4. The .deb installs with apt-get and its dependencies; the test host loads
#      /usr/lib/vst3/Orvane.vst3 and plays a note; /usr/bin/orvane-render renders the
#      demo; lv2info finds /usr/lib/lv2/Orvane.lv2; apt-get remove leaves nothing
#      under /usr/lib/vst3, /usr/share/vst3 or /usr/lib/lv2.
# Step 4 changes the system, so it runs only where the machine is the test's to
# change: as root, and in CI (CI=true) or with ORVANE_PACKAGE_TEST_INSTALL=1; outside
# CI an orvane package that is already installed is left alone. Otherwise the step
# says why and is skipped.
#
# Environment: TEST_BUILD_DIR (the plain build that holds the test host, default
# build), PACKAGE_BUILD_DIR and JOBS as for scripts/package.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TEST_BUILD_DIR:-$root/build}
version=$(sed -n 's/^project(Orvane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
exports="GetPluginFactory ModuleEntry ModuleExit"

fail() {
    echo "package test FAILED: $*" >&2
    exit 1
}
step() { echo "=== package test: $*"; }

# A binary exports its entry points and nothing else, and is stripped.
check_binary() {  # Orvane.so [its entry points, default the VST 3 module's]
    local found want=${2:-$exports}
    found=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort | tr '\n' ' ')
    [ "$found" = "$want " ] || fail "$1 exports '$found', not '$want'"
    ! readelf -S "$1" | grep -q '\.symtab' || fail "$1 is not stripped"
}

# An LV2 bundle: both binaries, the Turtle files, and lv2info sees its ports and
# presets when LV2_PATH (or the default path, when none is given) leads to it.
check_lv2() {  # Orvane.lv2 [LV2_PATH]
    local f info
    for f in Orvane.so Orvane_ui.so manifest.ttl Orvane.ttl presets/01-liquid_circuit.ttl; do
        [ -f "$1/$f" ] || fail "$1 holds no $f"
    done
    [ "$(find "$1/presets" -name '*.ttl' | wc -l)" -eq 24 ] || fail "$1 holds not 24 presets"
    check_binary "$1/Orvane.so" lv2_descriptor
    check_binary "$1/Orvane_ui.so" lv2ui_descriptor
    if [ -n "${2:-}" ]; then
        info=$(LV2_PATH="$2:/usr/lib/lv2" lv2info urn:brennick:orvane 2>&1) || fail "lv2info: $info"
    else
        info=$(lv2info urn:brennick:orvane 2>&1) || fail "lv2info: $info"
    fi
    grep -q "Bundle: *file://$(realpath "$1")/" <<<"$info" || fail "lv2info finds no plug-in in $1: $info"
    grep -q "24 SPACE BASS Orbit" <<<"$info" || fail "lv2info lists no factory presets for $1"
}

# A WAV file of the demo: more than a header.
check_wav() {
    [ "$(stat -c %s "$1")" -gt 100000 ] || fail "$1 is too short to hold the demo"
}

tmp=$(mktemp -d)
installed_here=0
cleanup() {
    if [ "$installed_here" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y orvane </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

step "build the test host and the packages (version $version)"
cmake --build "$build" --target orvane-bundle-check </dev/null >"$tmp/host-build.log" 2>&1 ||
    { cat "$tmp/host-build.log"; fail "cannot build the test host in $build"; }
bundle_check="$build/tests/orvane-bundle-check"
mapfile -t packages < <(bash "$root/scripts/package.sh")
deb="" tarball=""
for p in "${packages[@]}"; do
    case $(basename "$p") in
    "orvane_${version}_amd64.deb") deb=$p ;;
    "Orvane-${version}-linux-x86_64.tar.gz") tarball=$p ;;
    esac
done
[ -f "$deb" ] || fail "scripts/package.sh made no orvane_${version}_amd64.deb (it printed: ${packages[*]})"
[ -f "$tarball" ] || fail "scripts/package.sh made no Orvane-${version}-linux-x86_64.tar.gz"
echo "$deb"
echo "$tarball"

step "lintian"
command -v lintian >/dev/null || fail "lintian is missing (bash scripts/install-deps.sh)"
lintian_status=0
lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$tmp/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors on $deb"

step "the tarball in a temporary home folder"
home="$tmp/home"
mkdir -p "$home"
tar -xzf "$tarball" -C "$home"
vst3="$home/.vst3"
for f in Orvane.vst3/Contents/x86_64-linux/Orvane.so Orvane.vst3/Contents/Resources/moduleinfo.json \
    "presets/Brennick/Orvane/01 Liquid Circuit.vstpreset" orvane/orvane-render orvane/orvane orvane/README.md \
    orvane/LICENSE; do
    [ -f "$vst3/$f" ] || fail "the tarball holds no $f"
done
count=$(find "$vst3/presets/Brennick/Orvane" -name '*.vstpreset' | wc -l)
[ "$count" -eq 24 ] || fail "the tarball holds $count factory presets, not 24"
check_binary "$vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so"
HOME="$home" "$bundle_check" "$vst3/Orvane.vst3" "$version"
HOME="$home" "$vst3/orvane/orvane-render" --demo --rate 8000 --tail 0 -o "$tmp/tarball-demo.wav" </dev/null
check_wav "$tmp/tarball-demo.wav"
HOME="$home" "$vst3/orvane/orvane" --version </dev/null | grep -qx "orvane $version" ||
    fail "the tarball's orvane does not report version $version"
check_lv2 "$home/.lv2/Orvane.lv2" "$home/.lv2"

step "the .deb on this system"
skip=""
if [ "$(id -u)" -ne 0 ]; then
    skip="not root, so apt-get cannot install the package"
elif [ "${CI:-}" != true ] && [ "${ORVANE_PACKAGE_TEST_INSTALL:-}" != 1 ]; then
    skip="this is not CI; set ORVANE_PACKAGE_TEST_INSTALL=1 to let the test install and remove the package here"
elif [ "${CI:-}" != true ] && dpkg-query -W -f='${Status}' orvane 2>/dev/null | grep -q 'ok installed'; then
    skip="an orvane package is installed on this machine; the test leaves it alone"
fi
if [ -n "$skip" ]; then
    echo "SKIPPED installing the .deb: $skip."
    echo "package test passed (without the system install)"
    exit 0
fi

list_vst3_dirs() { { find /usr/lib/vst3 /usr/share/vst3 /usr/lib/lv2 2>/dev/null || true; } | sort; }
list_vst3_dirs >"$tmp/before"
installed_here=1
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" </dev/null
for f in /usr/lib/vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so /usr/lib/vst3/Orvane.vst3/Contents/Resources/moduleinfo.json \
    "/usr/share/vst3/presets/Brennick/Orvane/24 SPACE BASS Orbit.vstpreset" /usr/bin/orvane-render /usr/bin/orvane \
    /usr/share/doc/orvane/README.md /usr/share/doc/orvane/LICENSE /usr/share/doc/orvane/copyright; do
    [ -f "$f" ] || fail "the installed package holds no $f"
done
check_binary /usr/lib/vst3/Orvane.vst3/Contents/x86_64-linux/Orvane.so
"$bundle_check" /usr/lib/vst3/Orvane.vst3 "$version"
/usr/bin/orvane-render --demo -o "$tmp/demo.wav" </dev/null
check_wav "$tmp/demo.wav"
/usr/bin/orvane --version </dev/null | grep -qx "orvane $version" || fail "/usr/bin/orvane does not report version $version"
check_lv2 /usr/lib/lv2/Orvane.lv2

DEBIAN_FRONTEND=noninteractive apt-get remove -y orvane </dev/null
installed_here=0
list_vst3_dirs >"$tmp/after"
diff "$tmp/before" "$tmp/after" || fail "apt-get remove left the files above under /usr/lib/vst3, /usr/share/vst3 or /usr/lib/lv2"
[ ! -e /usr/bin/orvane-render ] || fail "apt-get remove left /usr/bin/orvane-render"
[ ! -e /usr/bin/orvane ] || fail "apt-get remove left /usr/bin/orvane"
echo "package test passed"
