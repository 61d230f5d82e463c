#pragma once
// The engine's wide copy of its sample loop (AVX2 and FMA) compiles the same
// inline math with fused multiply-adds, which round differently: these let a
// test evaluate a function as that copy does, so that a bound measured on the
// baseline copy is measured on the wide one too.

#include "dsp/copies.h"

namespace velk::test {

// Whether the engine's wide copy runs on this machine.
inline bool machineHasWideCopy() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// f inlined into a function built for AVX2 and FMA; call only where
// machineHasWideCopy().
template <auto f>
[[gnu::noinline, gnu::flatten, VELK_WIDE_TARGET]] double onWideCopy(double x) noexcept {
    return f(x);
}

}  // namespace velk::test
