// The Base64 decoder and its counting pass with SSSE3: 16 characters become
// 12 bytes per step, driven by codecs/base64_decode_driver.h; the scheme of
// the AVX2 unit at half the width, for CPUs without AVX2. Every function
// here carries the ssse3 target attribute and only runs once the CPU has
// been seen to support it. (The encoder: base64_encode_ssse3.cpp.)
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018, and
//     Muła's SSE Base64 decoder that it extends: the check by two nibble
//     lookups, the translation by a lookup of the high nibble, and the two
//     multiplies and the shuffle that pack the values.
#include <immintrin.h>

#include "codecs/base64_decode_driver.h"
#include "codecs/bits.h"
#include "codecs/kernels.h"
#include "codecs/target.h"

namespace textcodecs {
namespace ssse3 {
namespace {

// The high nibbles (as indexes, with bit 7 clear) and a bit for each of the
// 16 characters outside the alphabet ("=" included): the class of the low
// nibble and the class of the high nibble share no bit exactly for the
// alphabet.
TEXTCODECS_SSSE3_INLINE uint32_t Bad(__m128i in, __m128i* hiNibbles) {
  const __m128i lutLo =
      _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lutHi =
      _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i mask3F = _mm_set1_epi8(0x3F);
  *hiNibbles = _mm_and_si128(_mm_srli_epi32(in, 4), mask3F);
  const __m128i lo = _mm_shuffle_epi8(lutLo, _mm_and_si128(in, mask3F));
  const __m128i hi = _mm_shuffle_epi8(lutHi, *hiNibbles);
  const __m128i valid = _mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128());
  return ~static_cast<uint32_t>(_mm_movemask_epi8(valid)) & 0xFFFF;
}

// 16 characters become 12 bytes at the start of the 16 stored.
//
//   values  |s0 5..0|s1 5..0|s2 5..0|s3 5..0|  per 32-bit word
//   bytes   |7...byte 0...0|7...byte 1...0|7...byte 2...0|
TEXTCODECS_SSSE3_INLINE void Store12(__m128i in, __m128i hiNibbles, uint8_t* dst) {
  // "/" comes out as 66 (it shares the offset of "+"), above every other
  // value: the minimum with 63 puts it right (see the AVX2 unit).
  const __m128i roll = _mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i values = _mm_min_epu8(_mm_add_epi8(in, _mm_shuffle_epi8(roll, hiNibbles)), _mm_set1_epi8(0x3F));
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  words = _mm_shuffle_epi8(words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), words);
}

// 16 zero bytes, then 16 of 0xFF: the 16 bytes from 16 - n select the
// bytes from n on.
alignas(32) constexpr uint8_t kSplitMasks[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The counting pass's classes, those of the AVX2 unit (see there): 0 for
// the alphabet, exactly 1 for CR and LF, 8 or more for every other byte.
TEXTCODECS_SSSE3_INLINE __m128i CountClasses(const uint8_t* src, __m128i lutNotLo, __m128i lutHi, __m128i mask3F) {
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i notLo = _mm_shuffle_epi8(lutNotLo, in);
  const __m128i hi = _mm_shuffle_epi8(lutHi, _mm_and_si128(_mm_srli_epi32(in, 4), mask3F));
  return _mm_andnot_si128(notLo, hi);
}
TEXTCODECS_SSSE3_INLINE __m128i CountNotLoClasses() {
  return _mm_setr_epi8(0x57, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0xE6, 0x2F, 0x27, 0xA6, 0x27, 0x2F);
}
TEXTCODECS_SSSE3_INLINE __m128i CountHiClasses() {
  return _mm_setr_epi8(0x81, 0x48, 0x08, 0x10, 0x20, 0x40, 0x20, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48);
}

// The policy of the driver.
struct Steps {
  static constexpr int32_t kWidth = 16;

  TEXTCODECS_SSSE3 static inline uint32_t Decode(const uint8_t* src, uint8_t* dst) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i hiNibbles;
    const uint32_t bad = Bad(in, &hiNibbles);
    Store12(in, hiNibbles, dst);
    return bad;
  }

  TEXTCODECS_SSSE3 static inline uint32_t Decode16(const uint8_t* src, uint8_t* dst) { return Decode(src, dst); }

  TEXTCODECS_SSSE3 static inline void Translate(const uint8_t* src, uint8_t* dst) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    Store12(in, _mm_and_si128(_mm_srli_epi32(in, 4), _mm_set1_epi8(0x3F)), dst);
  }

  TEXTCODECS_SSSE3 static inline void Translate16(const uint8_t* src, uint8_t* dst) { Translate(src, dst); }

  // No blend instruction in SSSE3: the two loads are masked and joined.
  TEXTCODECS_SSSE3 static inline void TranslateJoined(const uint8_t* src, int32_t split, uint8_t* dst) {
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2));
    const __m128i fromAfter = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplitMasks + 16 - split));
    const __m128i in = _mm_or_si128(_mm_andnot_si128(fromAfter, before), _mm_and_si128(fromAfter, after));
    Store12(in, _mm_and_si128(_mm_srli_epi32(in, 4), _mm_set1_epi8(0x3F)), dst);
  }

  // The counting pass's steps, as in the AVX2 unit: blocks of seven steps
  // while they hold only alphabet characters and line ends (no test
  // instruction before SSE4.1: a saturated add of 0x78 lifts a sum of 8 or
  // more to the high bit), the line-end bytes passed returned.
  static constexpr int32_t kCountSteps = 7;
  static constexpr int32_t kCountBlock = kCountSteps * kWidth;
  TEXTCODECS_SSSE3 static inline int32_t CountClean(const uint8_t*& p, const uint8_t* end) {
    const __m128i lutNotLo = CountNotLoClasses(), lutHi = CountHiClasses(), mask3F = _mm_set1_epi8(0x3F);
    __m128i lineEnds = _mm_setzero_si128();
    const uint8_t* q = p;
    while (end - q >= kCountBlock) {
      __m128i sum = CountClasses(q, lutNotLo, lutHi, mask3F);
#pragma GCC unroll 8
      for (int32_t k = 1; k < kCountSteps; ++k) {
        sum = _mm_adds_epu8(sum, CountClasses(q + k * kWidth, lutNotLo, lutHi, mask3F));
      }
      if (_mm_movemask_epi8(_mm_adds_epu8(sum, _mm_set1_epi8(0x78))) != 0) break;
      lineEnds = _mm_add_epi64(lineEnds, _mm_sad_epu8(sum, _mm_setzero_si128()));
      q += kCountBlock;
    }
    p = q;
    return _mm_cvtsi128_si32(_mm_add_epi64(lineEnds, _mm_unpackhi_epi64(lineEnds, lineEnds)));
  }

  TEXTCODECS_SSSE3 static inline uint32_t CheckText(const uint8_t* src, uint32_t* lineEnds) {
    const __m128i t = CountClasses(src, CountNotLoClasses(), CountHiClasses(), _mm_set1_epi8(0x3F));
    *lineEnds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(t, 7)));
    // 0x78 added (saturated) lifts exactly the classes of 8 and more to the
    // high bit (see the AVX2 unit).
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_adds_epu8(t, _mm_set1_epi8(0x78))));
  }

  // No popcnt instruction is assumed with SSSE3.
  static inline int32_t Popcount(uint32_t bits) { return static_cast<int32_t>(CountBits(bits)); }

  TEXTCODECS_SSSE3 static inline uint32_t Check(const uint8_t* src) {
    __m128i hiNibbles;
    return Bad(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), &hiNibbles);
  }
};

}  // namespace

// Flattened: the driver and the steps are inlined here, under this
// function's instruction set.
TEXTCODECS_SSSE3 __attribute__((flatten)) int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  return base64_decode::CountSymbols<Steps>(src, length);
}

TEXTCODECS_SSSE3 __attribute__((flatten)) void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst,
                                                            int32_t decodedLength) {
  base64_decode::Decode<Steps>(src, length, dst, decodedLength);
}

}  // namespace ssse3
}  // namespace textcodecs
