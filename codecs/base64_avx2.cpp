// The Base64 decoder with AVX2: 32 characters become 24 bytes. Every
// function here carries the avx2 target attribute, so the unit builds with
// the default flags of each tree and only runs once the CPU has been seen to
// support AVX2. (The encoder: base64_encode_avx2.cpp.)
//
// The decoder translates and checks 32 characters at once; a block whose bytes
// are all in the alphabet becomes 24 bytes, and at the first other byte (a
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
namespace avx2 {
namespace {

// The decoder's check and translation of 32 characters. `bad` gets a bit
// for each byte outside the alphabet ("=" included).
TEXTCODECS_AVX2_INLINE __m256i DecodeValues(__m256i in, uint32_t* bad) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A,  //
                                         0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10,  //
                                         0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
  const __m256i loNibbles = _mm256_and_si256(in, mask2F);
  const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
  const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
  const __m256i valid = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
  *bad = ~static_cast<uint32_t>(_mm256_movemask_epi8(valid));
  const __m256i eq2F = _mm256_cmpeq_epi8(in, mask2F);
  const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
  return _mm256_add_epi8(in, roll);
}

// 32 six-bit values become 24 bytes at the start of the 32 stored.
//
//   values  |s0 5..0|s1 5..0|s2 5..0|s3 5..0|  per 32-bit word
//   bytes   |7...byte 0...0|7...byte 1...0|7...byte 2...0|
TEXTCODECS_AVX2_INLINE void Store24(__m256i values, uint8_t* dst) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  words = _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                                      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  words = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), words);
}

}  // namespace

TEXTCODECS_AVX2 int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  int32_t symbols = 0;
  const __m256i equals = _mm256_set1_epi8('=');
  while (end - p >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    uint32_t bad;
    DecodeValues(in, &bad);
    const uint32_t eq = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, equals)));
    if (eq != 0) {
      const uint32_t before = (1u << __builtin_ctz(eq)) - 1;
      return symbols + __builtin_popcount(~bad & before);
    }
    symbols += __builtin_popcount(~bad);
    p += 32;
  }
  return symbols + plain::Base64CountSymbols(p, static_cast<int32_t>(end - p));
}

TEXTCODECS_AVX2 void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  uint8_t* out = dst;
  uint8_t* const outEnd = dst + decodedLength;
  Base64Group group;
  for (;;) {
    // Two blocks at a time while both are clean: the steps overlap.
    while (end - p >= 64 && outEnd - out >= 56) {
      uint32_t bad0, bad1;
      const __m256i v0 = DecodeValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), &bad0);
      const __m256i v1 = DecodeValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), &bad1);
      if ((bad0 | bad1) != 0) break;
      Store24(v0, out);
      Store24(v1, out + 24);
      p += 64;
      out += 48;
    }
    while (end - p >= 32 && outEnd - out >= 32) {
      uint32_t bad;
      const __m256i values = DecodeValues(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), &bad);
      if (bad == 0) {
        Store24(values, out);
        p += 32;
        out += 24;
        continue;
      }
      const int groups = __builtin_ctz(bad) / 4;
      if (groups != 0) {
        Store24(values, out);
        p += groups * 4;
        out += groups * 3;
      }
      break;
    }
    // The plain rules: to the end when the vector can no longer run, else
    // past the byte that stopped it and on to the next group boundary.
    const bool toEnd = end - p < 32 || outEnd - out < 32;
    if (!Base64PlainSteps(p, end, toEnd, out, group) || p >= end) break;
  }
  out = Base64FinishGroup(out, group);
  TEXTCODECS_CHECK(out == outEnd);
}

}  // namespace avx2
}  // namespace textcodecs
