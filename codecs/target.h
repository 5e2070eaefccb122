// Target attributes of the vector kernels, in one place.
//
// The kernels are compiled with the tree's baseline flags and carry their
// instruction set per function, so one object runs on any x86 CPU and a
// kernel is only reached once the CPU has been seen to support it (see
// kernels.cpp). Helpers that a kernel shares must be inlined into it: a
// call across differing targets would not be allowed to inline and would
// lose the vector registers.
#pragma once

// SSE2 for code that a build without it in its baseline (i386) reaches
// only once the CPU has been seen to run it.
#define TEXTCODECS_SSE2 __attribute__((target("sse2")))

#define TEXTCODECS_SSSE3 __attribute__((target("ssse3")))
#define TEXTCODECS_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

#define TEXTCODECS_AVX2 __attribute__((target("avx2,popcnt")))
#define TEXTCODECS_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline
// For a lambda inside an AVX2 kernel, after its parameters.
#define TEXTCODECS_AVX2_LAMBDA __attribute__((target("avx2,popcnt"), always_inline))
