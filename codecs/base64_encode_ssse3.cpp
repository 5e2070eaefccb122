// The Base64 encoder with SSSE3: 12 input bytes become 16 characters per
// step, driven by codecs/base64_encode_driver.h (one continuous loop, CR LF
// blended in from the register); the scheme of the AVX2 unit at half the
// width, for CPUs without AVX2. Every function here carries the ssse3
// target attribute and only runs once the CPU has been seen to support it.
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018, and
//     Muła's SSE Base64 encoder that it extends: the shuffle to b1 b0 b2 b1,
//     the two multiplies that place the four 6-bit values, and the range
//     lookup that adds each value's alphabet offset.
#include <immintrin.h>
#include <string.h>

#include "codecs/base64_encode_driver.h"
#include "codecs/kernels.h"
#include "codecs/target.h"

namespace textcodecs {
namespace ssse3 {
namespace {

using base64_encode::kBreakMasks;
using base64_encode::Load;

// The block's 12 bytes, shuffled to b1 b0 b2 b1 per 32-bit word. kInner
// loads 16 bytes (4 past the block); kExact reads src[0..12) only.
template <Load kLoad>
TEXTCODECS_SSSE3_INLINE __m128i Gather(const uint8_t* src) {
  __m128i in;
  if constexpr (kLoad == Load::kInner) {
    in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  } else {
    uint32_t last;
    memcpy(&last, src + 8, 4);
    in = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                            _mm_cvtsi32_si128(static_cast<int>(last)));
  }
  return _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
}

// Four groups become sixteen characters:
//
//   bytes   |b0 7......0|b1 7......0|b2 7......0|
//   values  |b0>>2|(b0&3)<<4|b1>>4|(b1&15)<<2|b2>>6|b2&63|
//
// then each value gets the offset of its range ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/"), looked up from the value saturated down by 51 (and one less for
// 26..51).
TEXTCODECS_SSSE3_INLINE __m128i Chars(__m128i in) {
  const __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00));
  const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
  const __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003F03F0));
  const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
  const __m128i v = _mm_or_si128(t1, t3);
  const __m128i offsets = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  __m128i index = _mm_subs_epu8(v, _mm_set1_epi8(51));
  index = _mm_sub_epi8(index, _mm_cmpgt_epi8(v, _mm_set1_epi8(25)));
  return _mm_add_epi8(v, _mm_shuffle_epi8(offsets, index));
}

TEXTCODECS_SSSE3_INLINE __m128i Mask(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// The policy of the driver: one 4-group block.
struct Steps {
  static constexpr int kGroups = 4;

  // Writes the block's 16 characters at dst.
  template <Load kLoad>
  TEXTCODECS_SSSE3 static inline void Encode(const uint8_t* src, uint8_t* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), Chars(Gather<kLoad>(src)));
  }

  // Writes the block's 16 characters with CR LF after group g (1..4) at
  // dst: 18 bytes, none past them.
  template <Load kLoad>
  TEXTCODECS_SSSE3 static inline void EncodeBreak(const uint8_t* src, uint8_t* dst, int g) {
    const __m128i v = Chars(Gather<kLoad>(src));
    if (g < 4) {
      // Everything after the break is right two bytes on; the first 16
      // bytes are then rewritten with the CR LF opened inside them.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2), v);
      const __m128i open = _mm_or_si128(_mm_shuffle_epi8(v, Mask(kBreakMasks.open[g])), Mask(kBreakMasks.crlf[g]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), open);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      dst[16] = '\r';
      dst[17] = '\n';
    }
  }
};

}  // namespace

// Flattened: the driver and the steps are inlined here, under this
// function's instruction set.
TEXTCODECS_SSSE3 __attribute__((flatten)) void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth,
                                                            uint8_t* dst) {
  base64_encode::Encode<Steps>(src, length, wrapWidth, dst);
}

}  // namespace ssse3
}  // namespace textcodecs
