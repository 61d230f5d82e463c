#pragma once
// The engine's sample loop is compiled twice from one source: a baseline
// x86-64 copy and a wide one for AVX2 with fused multiply-adds, taken where
// the processor has both. Each copy is a flattened function, so that whatever
// it inlines is compiled for its instruction set; what it calls stays baseline
// code. GCC's flatten inlines the whole tree of calls below it. Clang's (14)
// inlines only the calls written in the flattened function itself (and those
// even when the callee says noinline), so under clang
// - a function that the loop reaches through one that must not be flattened
//   (it calls the control-rate update, kept apart on purpose) is
//   VELK_INLINE_IN_COPIES, and
// - each function on the way down to the arithmetic is VELK_FLATTEN_IN_COPIES
//   in turn (on a member template's declaration: clang drops the attribute
//   from the definition of a member template used before it).
// Both are empty for GCC, whose copies they would only reshuffle.
// tests/module/wide_code_check.sh holds the built module's wide copy to it.

// The wide copy's instruction sets, as one target attribute.
#define VELK_WIDE_TARGET gnu::target("avx2,fma")

#if defined(__clang__)
#define VELK_INLINE_IN_COPIES [[gnu::always_inline]]
#define VELK_FLATTEN_IN_COPIES [[gnu::flatten]]
#else
#define VELK_INLINE_IN_COPIES
#define VELK_FLATTEN_IN_COPIES
#endif
