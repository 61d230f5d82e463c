#!/usr/bin/env bash
# Fails if any function of the module outside the engine's wide copies of its
# sample loop holds an AVX (VEX- or EVEX-encoded) instruction: the module must
# load and play on a processor without AVX2, where only the baseline copy runs.
# Only the AVX-512 copy may hold EVEX instructions (the opmask registers'
# k-forms or the upper sixteen vector registers): the AVX2 copy runs where
# AVX-512 is missing.
#   wide_code_check.sh <objdump> <Orvane.so>
set -euo pipefail
objdump=$1
module=$2
allowed='velk::SynthEngine::(renderBlock|settledVoiceRun)(Wide|Avx512)\('
avx2Copy='velk::SynthEngine::(renderBlockWide|settledVoiceRunWide)\('
found=$("$objdump" -d -C --no-show-raw-insn "$module" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
         /^ *[0-9a-f]+:\t+v[a-z0-9]+/ { n[fn]++ }
         END { for (f in n) print n[f] "\t" f }')
wide=$(printf '%s\n' "$found" | grep -E "$allowed" || true)
other=$(printf '%s\n' "$found" | grep -v -E "$allowed" | grep -v '^$' || true)
if [ -n "$other" ]; then
    printf 'AVX instructions outside the wide copies (count, function):\n%s\n' "$other" >&2
    exit 1
fi
if [ -z "$wide" ]; then
    echo "the wide copies hold no AVX instruction: are they built?" >&2
    exit 1
fi
# EVEX-only: a register xmm16..31 / ymm16..31 / zmm, or an opmask register.
evex=$("$objdump" -d -C --no-show-raw-insn "$module" |
    awk -v pat="$avx2Copy" '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
         fn ~ pat && /^ *[0-9a-f]+:\t+v[a-z0-9]+/ && /%(xmm|ymm)(1[6-9]|2[0-9]|3[01])|%zmm|%k[0-7]/ { n[fn]++ }
         END { for (f in n) print n[f] "\t" f }')
if [ -n "$evex" ]; then
    printf 'AVX-512 instructions in the AVX2 copy (count, function):\n%s\n' "$evex" >&2
    exit 1
fi
printf 'AVX instructions only in the wide copies:\n%s\n' "$wide"
