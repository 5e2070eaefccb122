// The percent-encoding walks, one decision at a time, shared by the plain
// walk and the vector kernels (which skip runs that need no decision).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codecs/hex.h"

#ifndef TEXTCODECS_STEP
// The steps are inlined into every walk: called once per byte, a call
// would cost the plain walk more than the step itself.
#define TEXTCODECS_STEP __attribute__((always_inline)) inline
#endif

namespace textcodecs {

// 1 for the 65 bytes that pass unchanged, 0 for the 191 that are escaped.
struct PassThroughTable {
  uint8_t passes[256];
};

constexpr PassThroughTable MakePassThroughTable() {
  PassThroughTable t{};
  for (int c = '0'; c <= '9'; ++c) t.passes[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t.passes[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t.passes[c] = 1;
  t.passes[static_cast<uint8_t>('-')] = 1;
  t.passes[static_cast<uint8_t>('_')] = 1;
  t.passes[static_cast<uint8_t>('.')] = 1;
  return t;
}

inline constexpr PassThroughTable kPassThrough = MakePassThroughTable();

template <typename Sink>
TEXTCODECS_STEP void URLEncodeByte(uint8_t b, Sink& out) {
  if (kPassThrough.passes[b]) {
    out.Put(b);
  } else {
    out.Put('%', HighDigit(b), LowDigit(b));
  }
}

// Handles the byte at i (a "%" takes the two positions after it, valid
// digits or not); gives the index after it.
template <typename Sink>
TEXTCODECS_STEP size_t URLDecodeStep(const uint8_t* src, size_t length, size_t i, Sink& out) {
  if (src[i] == '%') {
    out.Put(EscapedByte(src, length, i));
    return i + 3;
  }
  out.Put(src[i]);
  return i + 1;
}

}  // namespace textcodecs
