#!/usr/bin/env bash
# Fails if any function of the module outside the engine's wide copy of its
# sample loop holds an AVX (VEX- or EVEX-encoded) instruction: the module must
# load and play on a processor without AVX2, where only the baseline copy runs.
#   wide_code_check.sh <objdump> <Orvane.so>
set -euo pipefail
objdump=$1
module=$2
allowed='velk::SynthEngine::(renderBlockWide|settledVoiceRunWide)\('
found=$("$objdump" -d -C --no-show-raw-insn "$module" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
         /^ *[0-9a-f]+:\t+v[a-z0-9]+/ { n[fn]++ }
         END { for (f in n) print n[f] "\t" f }')
wide=$(printf '%s\n' "$found" | grep -E "$allowed" || true)
other=$(printf '%s\n' "$found" | grep -v -E "$allowed" | grep -v '^$' || true)
if [ -n "$other" ]; then
    printf 'AVX instructions outside the wide copy (count, function):\n%s\n' "$other" >&2
    exit 1
fi
if [ -z "$wide" ]; then
    echo "the wide copy holds no AVX instruction: is it built?" >&2
    exit 1
fi
printf 'AVX instructions only in the wide copy:\n%s\n' "$wide"
