#pragma once
// The engine's copy of its sample loop for AVX2 and FMA compiles the same
// inline math with fused multiply-adds, which round differently: these let a
// test evaluate a function as that copy does, so that a bound measured on the
// baseline copy is measured on the wide one too.

namespace velk::test {

inline bool machineHasWideMath() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Whether the engine's widest copy, AVX-512 as well, runs on this machine.
inline bool machineHasAvx512() {
    __builtin_cpu_init();
    return machineHasWideMath() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq");
}

// f inlined into a function built for AVX2 and FMA; call only where
// machineHasWideMath().
template <auto f>
[[gnu::noinline, gnu::flatten, gnu::target("avx2,fma")]] double onWideCopy(double x) noexcept {
    return f(x);
}

}  // namespace velk::test
