#!/usr/bin/env bash
# The module must load and play on a processor without AVX2, where only the
# engine's baseline copy of its sample loop runs, and the wide copy must be what
# its name says on every compiler that builds it. Fails if
# - any function outside the wide copy holds an AVX (VEX- or EVEX-encoded)
#   instruction, or any function an AVX-512 one (an opmask register, a zmm
#   register or one of the upper sixteen xmm/ymm registers);
# - a function of the wide copy holds no fused multiply-add: its target was
#   ignored and it is the baseline code under another name;
# - the wide copy calls a function of ours other than the control update (kept
#   apart on purpose), its voice run and the frame's safeNormalized: whatever
#   it calls runs in its baseline form.
#   wide_code_check.sh <GNU objdump> <Orvane.so>
set -euo pipefail
objdump=$1
module=$2
wide='velk::SynthEngine::(renderBlockWide|settledVoiceRunWide)\('
listing=$("$objdump" -d -C --no-show-raw-insn "$module" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
         /^ *[0-9a-f]+:\t/ { print fn "\t" $0 }')
counts() { awk -F'\t' '{ n[$1]++ } END { for (f in n) print n[f] "\t" f }'; }
status=0

avx=$(printf '%s\n' "$listing" | awk -F'\t' '$3 ~ /^v[a-z0-9]+/' | counts)
other=$(printf '%s\n' "$avx" | grep -v -E "	$wide" | grep -v '^$' || true)
if [ -n "$other" ]; then
    printf 'AVX instructions outside the wide copy (count, function):\n%s\n' "$other" >&2
    status=1
fi

evex=$(printf '%s\n' "$listing" | awk -F'\t' '$3 ~ /^v/ && $3 ~ /%(xmm|ymm)(1[6-9]|2[0-9]|3[01])|%zmm|%k[0-7]/' | counts)
if [ -n "$evex" ]; then
    printf 'AVX-512 instructions (count, function):\n%s\n' "$evex" >&2
    status=1
fi

fma=$(printf '%s\n' "$listing" | awk -F'\t' '$3 ~ /^vfn?m(add|sub)/' | counts)
for fn in 'renderBlockWide(double*, double*, int)' 'settledVoiceRunWide(double*, int)'; do
    if ! printf '%s\n' "$fma" | grep -q -F "	velk::SynthEngine::$fn"; then
        printf 'velk::SynthEngine::%s holds no fused multiply-add: is it built for AVX2 and FMA?\n' "$fn" >&2
        status=1
    fi
done

calls=$(printf '%s\n' "$listing" |
    awk -F'\t' -v pat="^$wide" '$1 ~ pat && $3 ~ /^(call|jmp)/ && $3 ~ /</ && $3 !~ /@plt>/ {
            callee = $3; sub(/^[^<]*</, "", callee); sub(/>$/, "", callee); sub(/\+0x[0-9a-f]+$/, "", callee)
            print $1 " -> " callee }' |
    grep -v -E -- '-> velk::(SynthEngine::(controlUpdate|settledVoiceRunWide|renderBlockWide)\(|safeNormalized\()' |
    sort -u || true)
if [ -n "$calls" ]; then
    printf 'the wide copy calls these in their baseline form:\n%s\n' "$calls" >&2
    status=1
fi

[ "$status" -eq 0 ] && printf 'AVX instructions only in the wide copy:\n%s\n' "$avx"
exit "$status"
