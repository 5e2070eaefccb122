// The Base64 decoder with SSSE3: 16 characters become 12 bytes; the same
// scheme as the AVX2 unit at half the width, for CPUs without AVX2. Every
// function here carries the ssse3 target attribute and only runs once the
// CPU has been seen to support it. (The encoder: base64_encode_ssse3.cpp.)
//
// The decoder translates and checks 16 characters at once; a block whose bytes
// are all in the alphabet becomes 12 bytes, and at the first other byte (a
// CR, an LF, any skipped byte, or the "=" that ends the text) the full
// groups before it are still written from the vector, and the plain rules
// take over until a group boundary lines up again after it.
#include <immintrin.h>
#include <string.h>

#include "codecs/base64.h"
#include "codecs/base64_steps.h"
#include "codecs/kernels.h"
#include "codecs/sink.h"
#include "codecs/target.h"

namespace textcodecs {
namespace ssse3 {
namespace {

// The decoder's check and translation of 16 characters. `bad` gets a bit
// for each byte outside the alphabet ("=" included).
TEXTCODECS_SSSE3_INLINE __m128i DecodeValues(__m128i in, uint32_t* bad) {
  const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask2F = _mm_set1_epi8(0x2F);
  const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(in, 4), mask2F);
  const __m128i loNibbles = _mm_and_si128(in, mask2F);
  const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
  const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
  const __m128i valid = _mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128());
  *bad = ~static_cast<uint32_t>(_mm_movemask_epi8(valid)) & 0xFFFF;
  const __m128i eq2F = _mm_cmpeq_epi8(in, mask2F);
  const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(eq2F, hiNibbles));
  return _mm_add_epi8(in, roll);
}

// 16 six-bit values become 12 bytes at the start of the 16 stored.
//
//   values  |s0 5..0|s1 5..0|s2 5..0|s3 5..0|  per 32-bit word
//   bytes   |7...byte 0...0|7...byte 1...0|7...byte 2...0|
TEXTCODECS_SSSE3_INLINE void Store12(__m128i values, uint8_t* dst) {
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  words = _mm_shuffle_epi8(words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), words);
}

}  // namespace

TEXTCODECS_SSSE3 int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  int32_t symbols = 0;
  const __m128i equals = _mm_set1_epi8('=');
  while (end - p >= 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    uint32_t bad;
    DecodeValues(in, &bad);
    const uint32_t eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, equals)));
    if (eq != 0) {
      const uint32_t before = (1u << __builtin_ctz(eq)) - 1;
      return symbols + __builtin_popcount(~bad & before);
    }
    symbols += __builtin_popcount(~bad & 0xFFFF);
    p += 16;
  }
  return symbols + plain::Base64CountSymbols(p, static_cast<int32_t>(end - p));
}

TEXTCODECS_SSSE3 void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  uint8_t* out = dst;
  uint8_t* const outEnd = dst + decodedLength;
  Base64Group group;
  for (;;) {
    while (end - p >= 16 && outEnd - out >= 16) {
      uint32_t bad;
      const __m128i values = DecodeValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), &bad);
      if (bad == 0) {
        Store12(values, out);
        p += 16;
        out += 12;
        continue;
      }
      const int groups = __builtin_ctz(bad) / 4;
      if (groups != 0) {
        Store12(values, out);
        p += groups * 4;
        out += groups * 3;
      }
      break;
    }
    // The plain rules: to the end when the vector can no longer run, else
    // past the byte that stopped it and on to the next group boundary.
    const bool toEnd = end - p < 16 || outEnd - out < 16;
    if (!Base64PlainSteps(p, end, toEnd, out, group) || p >= end) break;
  }
  out = Base64FinishGroup(out, group);
  TEXTCODECS_CHECK(out == outEnd);
}

}  // namespace ssse3
}  // namespace textcodecs
