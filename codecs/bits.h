// Bit counts for code that may not assume a popcount instruction (the
// i386 baseline and the SSSE3 kernels: there __builtin_popcount is a
// library call).
//
// References:
//   - S. E. Anderson, "Bit Twiddling Hacks" (Stanford), counting bits set
//     in parallel: pairs, nibbles and bytes summed, then one multiply.
#pragma once

#include <stdint.h>

namespace textcodecs {

// The set bits of a 32-bit word.
inline uint32_t CountBits(uint32_t x) {
  x = x - (x >> 1 & 0x55555555u);
  x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return x * 0x01010101u >> 24;
}

}  // namespace textcodecs
