// The Base64 decoder and its counting pass with AVX2: 32 characters become
// 24 bytes per step, driven by codecs/base64_decode_driver.h (clean blocks,
// whole lines of a learned layout, the plain rules where neither fits).
// Every function here carries the avx2 target attribute, so the unit builds
// with the default flags of each tree and only runs once the CPU has been
// seen to support AVX2. (The encoder: base64_encode_avx2.cpp.)
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018: the
//     check by two nibble lookups, the translation by a lookup of the high
//     nibble, and the two multiplies and the shuffle that pack the values.
#include <immintrin.h>

#include "codecs/base64_decode_driver.h"
#include "codecs/kernels.h"
#include "codecs/target.h"

namespace textcodecs {
namespace avx2 {
namespace {

// Per character, a byte that is zero exactly for the alphabet ("=" and
// every other byte get a bit): the class of the low nibble and the class of
// the high nibble share no bit.
//
//   lo  0x15 for 0, 0x11 for 1-9, 0x13 for A, 0x1A for B and F, 0x1B for C-E
//   hi  0x10 for 0, 1, 8-F; 0x01 for 2, 0x02 for 3, 0x04/0x08 for 4-7
TEXTCODECS_AVX2_INLINE __m256i LoClasses() {
  return _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
                          0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
                          0x1B, 0x1A);
}
TEXTCODECS_AVX2_INLINE __m256i HiClasses() {
  return _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                          0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                          0x10, 0x10);
}

// The high nibbles (as indexes, with bit 7 clear) and the bits of the
// characters outside the alphabet. The index mask is 0x3F: a byte shuffle
// reads only bits 0-3 and 7 of an index, and 0x3F is also the largest
// 6-bit value, the bound of Values, so one constant serves both.
TEXTCODECS_AVX2_INLINE uint32_t Bad(__m256i in, __m256i* hiNibbles) {
  const __m256i mask3F = _mm256_set1_epi8(0x3F);
  *hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask3F);
  const __m256i lo = _mm256_shuffle_epi8(LoClasses(), _mm256_and_si256(in, mask3F));
  const __m256i hi = _mm256_shuffle_epi8(HiClasses(), *hiNibbles);
  const __m256i valid = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(valid));
}

// Each character plus the offset of its range (looked up by its high
// nibble) gives its 6-bit value. "/" (0x2F) shares the high nibble of "+"
// and comes out as 66 where it means 63, above every other value, so an
// unsigned minimum with 63 puts it right: one operation where a compare
// with "/" and a second index add take two.
TEXTCODECS_AVX2_INLINE __m256i Values(__m256i in, __m256i hiNibbles) {
  const __m256i roll = _mm256_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                        0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm256_min_epu8(_mm256_add_epi8(in, _mm256_shuffle_epi8(roll, hiNibbles)), _mm256_set1_epi8(0x3F));
}

// Each lane's 16 values become 12 bytes at the start of that lane.
TEXTCODECS_AVX2_INLINE __m256i PackLanes(__m256i values) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  return _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                                     2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// 32 six-bit values become 24 bytes at the start of the 28 stored.
//
//   values  |s0 5..0|s1 5..0|s2 5..0|s3 5..0|  per 32-bit word
//   bytes   |7...byte 0...0|7...byte 1...0|7...byte 2...0|
TEXTCODECS_AVX2_INLINE void Store24(__m256i values, uint8_t* dst) {
  // Each lane's 12 bytes with its own store: no cross-lane permute, and
  // one constant less for the 8 registers of i386.
  const __m256i bytes = PackLanes(values);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(bytes, 1));
}

// The same steps on 16 characters, for the last characters of a line.
TEXTCODECS_AVX2_INLINE __m128i HiNibbles16(__m128i in) {
  return _mm_and_si128(_mm_srli_epi32(in, 4), _mm_set1_epi8(0x3F));
}

TEXTCODECS_AVX2_INLINE void Translate16(__m128i in, __m128i hiNibbles, uint8_t* dst) {
  const __m128i roll = _mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i values = _mm_min_epu8(_mm_add_epi8(in, _mm_shuffle_epi8(roll, hiNibbles)), _mm_set1_epi8(0x3F));
  const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
  const __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_shuffle_epi8(words, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)));
}

// 32 zero bytes, then 32 of 0xFF: the 32 bytes from 32 - n select the
// bytes from n on.
alignas(64) constexpr uint8_t kSplitMasks[64] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The counting pass's classes: the same two nibble lookups, ANDed, give 0
// for the alphabet, exactly 1 for CR and LF, and 8 or more for every other
// byte ("=" included). Five bits (0x08 to 0x80) mark the pairs of nibbles
// outside the alphabet, each for a set of high nibbles against a set of low
// ones:
//   0x08  high 1, 8-F, 2  against every low nibble but B, F ("+", "/")
//   0x10  high 3          against A-F
//   0x20  high 4, 6       against 0
//   0x40  high 1, 8-F, 5, 7  against B-F
//   0x80  high 0          against every low nibble but A, D
// and 0x01 is high 0 against A, D: LF and CR. The sum of a few blocks'
// classes, saturated, thus says at once whether they hold only the
// alphabet and line ends (every byte below 8) and, summed across, how many
// line ends they hold.
TEXTCODECS_AVX2_INLINE __m256i CountNotLoClasses() {
  return _mm256_setr_epi8(0x57, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0xE6, 0x2F, 0x27, 0xA6, 0x27,
                          0x2F, 0x57, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0xE6, 0x2F, 0x27, 0xA6,
                          0x27, 0x2F);
}
TEXTCODECS_AVX2_INLINE __m256i CountHiClasses() {
  return _mm256_setr_epi8(0x81, 0x48, 0x08, 0x10, 0x20, 0x40, 0x20, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48,
                          0x48, 0x81, 0x48, 0x08, 0x10, 0x20, 0x40, 0x20, 0x40, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48,
                          0x48, 0x48);
}

TEXTCODECS_AVX2_INLINE __m256i CountClasses(const uint8_t* src, __m256i lutNotLo, __m256i lutHi, __m256i mask3F) {
  const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  // The low nibble's class is looked up complemented and from the byte
  // itself: a byte above 0x7F finds 0 there and so keeps its high nibble's
  // class whole, with no mask spent on the low index.
  const __m256i notLo = _mm256_shuffle_epi8(lutNotLo, in);
  const __m256i hi = _mm256_shuffle_epi8(lutHi, _mm256_and_si256(_mm256_srli_epi32(in, 4), mask3F));
  return _mm256_andnot_si256(notLo, hi);
}

// The policy of the driver.
struct Steps {
  static constexpr int32_t kWidth = 32;

  // Not zero when a character is outside the alphabet; a test of the two
  // classes, no mask (the driver asks Check where it needs the positions).
  TEXTCODECS_AVX2 static inline uint32_t Decode(const uint8_t* src, uint8_t* dst) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i mask3F = _mm256_set1_epi8(0x3F);
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask3F);
    const __m256i lo = _mm256_shuffle_epi8(LoClasses(), _mm256_and_si256(in, mask3F));
    const __m256i hi = _mm256_shuffle_epi8(HiClasses(), hiNibbles);
    Store24(Values(in, hiNibbles), dst);
    return static_cast<uint32_t>(!_mm256_testz_si256(lo, hi));
  }

  TEXTCODECS_AVX2 static inline uint32_t Decode16(const uint8_t* src, uint8_t* dst) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i hiNibbles = HiNibbles16(in);
    const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(LoClasses()), _mm_and_si128(in, _mm_set1_epi8(0x3F)));
    const __m128i hi = _mm_shuffle_epi8(_mm256_castsi256_si128(HiClasses()), hiNibbles);
    const __m128i valid = _mm_cmpeq_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128());
    avx2::Translate16(in, hiNibbles, dst);
    return ~static_cast<uint32_t>(_mm_movemask_epi8(valid)) & 0xFFFF;
  }

  // Decode and Decode16 without the check.
  TEXTCODECS_AVX2 static inline void Translate(const uint8_t* src, uint8_t* dst) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    Store24(Values(in, _mm256_and_si256(_mm256_srli_epi32(in, 4), _mm256_set1_epi8(0x3F))), dst);
  }

  TEXTCODECS_AVX2 static inline void Translate16(const uint8_t* src, uint8_t* dst) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    avx2::Translate16(in, HiNibbles16(in), dst);
  }

  TEXTCODECS_AVX2 static inline void TranslateJoined(const uint8_t* src, int32_t split, uint8_t* dst) {
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2));
    const __m256i fromAfter = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSplitMasks + 32 - split));
    const __m256i in = _mm256_blendv_epi8(before, after, fromAfter);
    Store24(Values(in, _mm256_and_si256(_mm256_srli_epi32(in, 4), _mm256_set1_epi8(0x3F))), dst);
  }

  // The counting pass: blocks of seven steps from p while each holds only
  // alphabet characters and line ends; leaves p at the first that does not
  // (or with less than one left) and returns the line-end bytes passed.
  static constexpr int32_t kCountSteps = 7;
  static constexpr int32_t kCountBlock = kCountSteps * kWidth;
  TEXTCODECS_AVX2 static inline int32_t CountClean(const uint8_t*& p, const uint8_t* end) {
    const __m256i lutNotLo = CountNotLoClasses(), lutHi = CountHiClasses(), mask3F = _mm256_set1_epi8(0x3F);
    __m256i lineEnds = _mm256_setzero_si256();
    const uint8_t* q = p;
    while (end - q >= kCountBlock) {
      // Each class is 0, 1 or 8 and more, so the saturated sum of seven is
      // below 8 exactly when all seven steps are clean (seven line ends at
      // most make 7).
      __m256i sum = CountClasses(q, lutNotLo, lutHi, mask3F);
#pragma GCC unroll 8
      for (int32_t k = 1; k < kCountSteps; ++k) {
        sum = _mm256_adds_epu8(sum, CountClasses(q + k * kWidth, lutNotLo, lutHi, mask3F));
      }
      if (!_mm256_testz_si256(sum, _mm256_set1_epi8(static_cast<char>(0xF8)))) break;
      lineEnds = _mm256_add_epi64(lineEnds, _mm256_sad_epu8(sum, _mm256_setzero_si256()));
      q += kCountBlock;
    }
    p = q;
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(lineEnds), _mm256_extracti128_si256(lineEnds, 1));
    return _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)));
  }

  // One step of the counting pass: the bits of the bytes that are neither
  // alphabet characters nor line ends, and in *lineEnds the bits of CR and
  // LF (meaningful before the first of the others).
  TEXTCODECS_AVX2 static inline uint32_t CheckText(const uint8_t* src, uint32_t* lineEnds) {
    const __m256i t = CountClasses(src, CountNotLoClasses(), CountHiClasses(), _mm256_set1_epi8(0x3F));
    *lineEnds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(t, 7)));
    // A class of 8 or more reaches the high bit when 0x78 is added
    // (saturated), 0 and 1 stay below it: one add where a minimum, a
    // compare and a complement would pick out the same bytes.
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(t, _mm256_set1_epi8(0x78))));
  }

  TEXTCODECS_AVX2 static inline int32_t Popcount(uint32_t bits) { return __builtin_popcount(bits); }

  TEXTCODECS_AVX2 static inline uint32_t Check(const uint8_t* src) {
    __m256i hiNibbles;
    return Bad(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), &hiNibbles);
  }
};

}  // namespace

// Flattened: the driver and the steps are inlined here, under this
// function's instruction set.
TEXTCODECS_AVX2 __attribute__((flatten)) int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  return base64_decode::CountSymbols<Steps>(src, length);
}

TEXTCODECS_AVX2 __attribute__((flatten)) void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst,
                                                           int32_t decodedLength) {
  base64_decode::Decode<Steps>(src, length, dst, decodedLength);
}

}  // namespace avx2
}  // namespace textcodecs
