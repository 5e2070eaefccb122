// The Base64 encoder with AVX2: 24 input bytes become 32 characters per
// step, driven by codecs/base64_encode_driver.h (one continuous loop, CR LF
// blended in from the register). Every function here carries the avx2
// target attribute and only runs once the CPU has been seen to support it.
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018: the
//     load at an offset of -4 so that each lane's 12 bytes need no lane
//     crossing, the shuffle to b1 b0 b2 b1, the two multiplies that place
//     the four 6-bit values, and the range lookup that adds each value's
//     alphabet offset.
#include <immintrin.h>

#include <utility>

#include "codecs/base64_encode_driver.h"
#include "codecs/kernels.h"
#include "codecs/target.h"

namespace textcodecs {
namespace avx2 {
namespace {

using base64_encode::kBreakMasks;
using base64_encode::Load;

// Each 6-bit value plus the offset of its range (see Chars).
TEXTCODECS_AVX2_INLINE __m256i TranslateOffsets() {
  return _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                          65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
}

TEXTCODECS_AVX2_INLINE __m256i Translate(__m256i v) {
  const __m256i offsets = TranslateOffsets();
  __m256i index = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
  index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)));
  return _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, index));
}

// The 6-bit values of 16-bit words, each word the pair of bytes a pair of
// characters comes from (b0 b1 for characters 0 and 1, b1 b2 for 2 and 3),
// by multipliers per word: the high product (by 0x40 or 0x400) has the
// first character's value in its low six bits, the low product (by 0x10 or
// 0x100) the second's in bits 13..8, each with stray bits around it. One
// byte blend takes the low byte of the first and the high byte of the
// second, and one mask keeps six bits of each: four operations where
// masking both products and joining them takes five. Zero multipliers give
// zero values.
TEXTCODECS_AVX2_INLINE __m256i Values(__m256i words, __m256i mulHi, __m256i mulLo) {
  const __m256i first = _mm256_mulhi_epu16(words, mulHi);
  const __m256i second = _mm256_mullo_epi16(words, mulLo);
  const __m256i both = _mm256_blendv_epi8(first, second, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
  return _mm256_and_si256(both, _mm256_set1_epi8(0x3F));
}

// Twelve bytes in each lane, already shuffled to b1 b0 b2 b1 per 32-bit
// word, become the lane's sixteen characters:
//
//   bytes   |b0 7......0|b1 7......0|b2 7......0|
//   values  |b0>>2|(b0&3)<<4|b1>>4|(b1&15)<<2|b2>>6|b2&63|
//
// then each value gets the offset of its range ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/"), looked up from the value saturated down by 51 (and one less for
// 26..51).
TEXTCODECS_AVX2_INLINE __m256i Chars(__m256i in) {
  return Translate(Values(in, _mm256_set1_epi32(0x04000040), _mm256_set1_epi32(0x01000010)));
}

// The block's 24 bytes, 12 a lane, shuffled for Chars. kInner loads the 32
// bytes from src - 4 (the low lane's bytes sit at 4..15, the high lane's at
// 0..11); kExact reads src[0..24) only, the high lane from src + 8.
template <Load kLoad>
TEXTCODECS_AVX2_INLINE __m256i Gather(const uint8_t* src) {
  if constexpr (kLoad == Load::kInner) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - 4));
    return _mm256_shuffle_epi8(in, _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                                    1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  } else {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    return _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                                    5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14));
  }
}

TEXTCODECS_AVX2_INLINE __m128i Mask(const uint8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

TEXTCODECS_AVX2_INLINE void PutCrLf(uint8_t* dst) {
  dst[0] = '\r';
  dst[1] = '\n';
}

// The 76-column output assembled in registers: 16 lines (38 blocks of
// input, 1248 bytes of output) as 39 chunks of 32 bytes, each computed
// straight from the input and stored once, whole, with no store overlapping
// another. A chunk starts at an even output byte, so its 16 two-byte slots
// each hold either CR LF or the first or second pair of a group's
// characters; Chars's multiplies work on 16-bit halves independently, so a
// slot's pair type is just its multipliers (the second pair's in the low
// half, where a block has the first pair's, when the line breaks have moved
// the characters by two; zero for CR LF). Values masks after multiplying,
// with the same blend and mask in every slot, so each chunk keeps only its
// shuffle and multipliers. The plan is counted from the first block's end
// (group 8 of a line), where the walk enters it.
struct ChunkMeta {
  bool single;  // one 32-byte load at `lo`; else 16 bytes at `lo` and at `hi`
  bool crlf;    // a CR LF slot, fixed by adding `fix`
  int lo, hi;   // input offsets of the loads from the walk's cursor
};

struct alignas(32) ChunkConsts {
  uint8_t shuf[32];
  uint16_t mulHi[16], mulLo[16];
  uint8_t fix[32];
};

constexpr int kPlanChunks = 39;
constexpr int kPlanBlocks = 38;
constexpr int kPlanIn = 24 * kPlanBlocks;
constexpr int kPlanOut = 32 * kPlanChunks;

struct Plan {
  ChunkMeta meta[kPlanChunks];
  ChunkConsts consts[kPlanChunks];
};

constexpr Plan MakePlan() {
  Plan p{};
  for (int c = 0; c < kPlanChunks; ++c) {
    int need[32] = {};  // input offset of each byte after the shuffle, -100 for none
    ChunkConsts& k = p.consts[c];
    ChunkMeta& m = p.meta[c];
    for (int s = 0; s < 16; ++s) {
      const int out = 32 + 32 * c + 2 * s;  // from the line's start
      const int line = out / 78, col = out % 78;
      if (col >= 76) {
        need[2 * s] = need[2 * s + 1] = -100;
        k.fix[2 * s] = static_cast<uint8_t>('\r' - 65);
        k.fix[2 * s + 1] = static_cast<uint8_t>('\n' - 65);
        m.crlf = true;
        continue;
      }
      const int e = line * 76 + col;
      const int in = 3 * (e / 4) - 24;
      if (e % 4 == 0) {  // characters 0 and 1 from b1 (low byte) and b0
        need[2 * s] = in + 1;
        need[2 * s + 1] = in;
        k.mulHi[s] = 0x0040;  // >> 10
        k.mulLo[s] = 0x0010;  // << 4
      } else {  // characters 2 and 3 from b2 (low byte) and b1
        need[2 * s] = in + 2;
        need[2 * s + 1] = in + 1;
        k.mulHi[s] = 0x0400;  // >> 6
        k.mulLo[s] = 0x0100;  // << 8
      }
    }
    int first[2] = {1 << 20, 1 << 20}, last[2] = {-(1 << 20), -(1 << 20)};
    for (int i = 0; i < 32; ++i) {
      if (need[i] == -100) continue;
      if (need[i] < first[i / 16]) first[i / 16] = need[i];
      if (need[i] > last[i / 16]) last[i / 16] = need[i];
    }
    const int a = first[0] < first[1] - 16 ? first[0] : first[1] - 16;
    m.single = a >= -4 && a >= last[0] - 15 && a >= last[1] - 31;
    m.lo = m.single ? a : first[0];
    m.hi = m.single ? a + 16 : first[1];
    for (int i = 0; i < 32; ++i) {
      const int base = i < 16 ? m.lo : m.hi;
      k.shuf[i] = static_cast<uint8_t>(need[i] == -100 ? 0x80 : need[i] - base);
    }
  }
  return p;
}

inline constexpr Plan kPlan = MakePlan();

// Loads stay inside [cursor - 4, cursor + kPlanIn + 24): the walk leaves a
// full block of input after its vector loops.
constexpr bool PlanInBounds() {
  for (const ChunkMeta& m : kPlan.meta) {
    if (m.lo < -4 || m.hi + 16 > kPlanIn + 24) return false;
  }
  return kPlan.meta[kPlanChunks - 1].hi + 16 > 0;
}
static_assert(PlanInBounds(), "the 76-column plan reads outside the input it may read");

template <typename T>
TEXTCODECS_AVX2_INLINE __m256i Load256(const T* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

template <int c>
TEXTCODECS_AVX2_INLINE void PlanChunk(const uint8_t* src, uint8_t* dst) {
  constexpr ChunkMeta m = kPlan.meta[c];
  const ChunkConsts& k = kPlan.consts[c];
  __m256i in;
  if constexpr (m.single) {
    in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + m.lo));
  } else {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + m.lo));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + m.hi));
    in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
  in = _mm256_shuffle_epi8(in, Load256(k.shuf));
  __m256i out = Translate(Values(in, Load256(k.mulHi), Load256(k.mulLo)));
  if constexpr (m.crlf) out = _mm256_add_epi8(out, Load256(k.fix));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * c), out);
}

template <int... c>
TEXTCODECS_AVX2_INLINE void PlanRun(const uint8_t* src, uint8_t* dst, std::integer_sequence<int, c...>) {
  (PlanChunk<c>(src, dst), ...);
}

// The policy of the driver: one 8-group block.
struct Steps {
  static constexpr int kGroups = 8;

  // 16 lines of 76 columns from a cursor at group 8 of a line: `count`
  // times kPlanBlocks blocks in, kPlanOut bytes out each. On i386 the loop
  // is a function of its own: inlined into the encoder beside Run4, which
  // holds the shared constants in other registers, it reloaded the blend's
  // selector and read the saturation constant from memory in every chunk.
  static constexpr int kLines76Blocks = kPlanBlocks;
#if defined(__i386__)
  [[gnu::noinline]] TEXTCODECS_AVX2 static void Lines76(const uint8_t*& src, uint8_t*& dst, int32_t count) {
#else
  TEXTCODECS_AVX2 static inline void Lines76(const uint8_t*& src, uint8_t*& dst, int32_t count) {
#endif
    for (int32_t i = 0; i < count; ++i) {
      PlanRun(src, dst, std::make_integer_sequence<int, kPlanChunks>());
      src += kPlanIn;
      dst += kPlanOut;
    }
  }

#if defined(__i386__)
  // `count` times four blocks without breaks, all read with kInner loads.
  // The step needs eight constants and three temporaries, and i386 has
  // eight vector registers. The low multipliers double as the blend's
  // selector (bit 15 of a 16-bit product never reaches a character: the
  // mask keeps bits 8..13 of the high byte), which leaves seven; five stay
  // in registers and the shuffle and the high multipliers are memory
  // operands, two reads a block where the compiler's own allocation made
  // three (it keeps a selector apart from the multipliers, and copies a
  // constant used twice to two stack slots). The step is therefore one
  // asm statement with the allocation spelled out; it is Chars after
  // Gather<kInner>, operation for operation.
  TEXTCODECS_AVX2 static inline void Run4(const uint8_t*& src, uint8_t*& dst, int32_t count) {
    const __m256i shuf = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i mulHi = _mm256_set1_epi32(0x04000040);
    const __m256i mulLo = _mm256_set1_epi32(static_cast<int32_t>(0x81008010u));
    const __m256i mask = _mm256_set1_epi8(0x3F);
    const __m256i above25 = _mm256_set1_epi8(25);
    const __m256i sat51 = _mm256_set1_epi8(51);
    const __m256i offsets = TranslateOffsets();
    const uint8_t* s = src;
    uint8_t* d = dst;
    for (int32_t i = 0; i < count; ++i) {
      for (int b = 0; b < 4; ++b) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 24 * b - 4));
        __m256i t1, t2;
        __asm__(
            "vpshufb %[shuf], %[a], %[a]\n\t"
            "vpmulhuw %[hi], %[a], %[t1]\n\t"
            "vpmullw %[lo], %[a], %[a]\n\t"
            "vpblendvb %[lo], %[a], %[t1], %[t1]\n\t"
            "vpand %[mask], %[t1], %[t1]\n\t"
            "vpcmpgtb %[c25], %[t1], %[t2]\n\t"
            "vpsubusb %[c51], %[t1], %[a]\n\t"
            "vpsubb %[t2], %[a], %[a]\n\t"
            "vpshufb %[a], %[offsets], %[a]\n\t"
            "vpaddb %[t1], %[a], %[a]"
            : [a] "+x"(a), [t1] "=&x"(t1), [t2] "=&x"(t2)
            : [shuf] "m"(shuf), [hi] "m"(mulHi), [lo] "x"(mulLo), [mask] "x"(mask), [c25] "x"(above25),
              [c51] "x"(sat51), [offsets] "x"(offsets));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * b), a);
      }
      s += 96;
      d += 128;
    }
    src = s;
    dst = d;
  }
#endif

  // Writes the block's 32 characters at dst.
  template <Load kLoad>
  TEXTCODECS_AVX2 static inline void Encode(const uint8_t* src, uint8_t* dst) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Chars(Gather<kLoad>(src)));
  }

  // Writes the block's 32 characters with CR LF after group g (1..8) at
  // dst, 34 bytes; for g = 5..7 the bytes up to dst + 4g + 16 are written,
  // the ones past dst + 34 with junk for the next block to overwrite.
  template <Load kLoad>
  TEXTCODECS_AVX2 static inline void EncodeBreak(const uint8_t* src, uint8_t* dst, int g) {
    const __m256i v = Chars(Gather<kLoad>(src));
    __m256i* const whole = reinterpret_cast<__m256i*>(dst);
    __m256i* const shifted = reinterpret_cast<__m256i*>(dst + 2);
    if (g < 4) {
      // Everything after the break is right two bytes on; the low lane is
      // then rewritten with the CR LF opened inside it.
      _mm256_storeu_si256(shifted, v);
      const __m128i lo = _mm256_castsi256_si128(v);
      const __m128i open = _mm_or_si128(_mm_shuffle_epi8(lo, Mask(kBreakMasks.open[g])), Mask(kBreakMasks.crlf[g]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), open);
    } else if (g == 4) {
      _mm256_storeu_si256(shifted, v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(v));
      PutCrLf(dst + 16);
    } else if (g < 8) {
      // Everything before the break is in place; CR LF and the rest of the
      // high lane follow from the register.
      _mm256_storeu_si256(whole, v);
      const __m128i hi = _mm256_extracti128_si256(v, 1);
      const __m128i from = _mm_or_si128(_mm_shuffle_epi8(hi, Mask(kBreakMasks.from[g - 4])), Mask(kBreakMasks.crlf[0]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * g), from);
    } else {
      _mm256_storeu_si256(whole, v);
      PutCrLf(dst + 32);
    }
  }
};

}  // namespace

// Flattened: the driver and the steps are inlined here, under this
// function's instruction set.
TEXTCODECS_AVX2 __attribute__((flatten)) void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth,
                                                           uint8_t* dst) {
  base64_encode::Encode<Steps>(src, length, wrapWidth, dst);
}

}  // namespace avx2
}  // namespace textcodecs
