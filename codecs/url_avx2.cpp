// Percent-encoding with AVX2, 32 bytes a block. The encoder classifies a
// block by two nibble lookups and writes it 8 bytes at a time: one shuffle
// index per escape mask of the 8 puts each byte (or its "%") and its two
// digits in their output slots. The decoder computes every escape's byte in
// the register and squeezes out the digit positions, at a fixed stride of
// 32 with the digits an escape at a block's end takes from the next carried
// as bytes to drop there. Blocks the register cannot settle alone ("%"
// closer than three apart, the output's last bytes) take the steps of the
// plain walk.
//
// References:
//   - Hexadecimal digits looked up with pshufb, as in W. Mula's notes on
//     SIMD conversion of numbers to hexadecimal (0x80.pl).
//   - Byte classes as the AND of a low-nibble and a high-nibble lookup, as
//     in G. Langdale and D. Lemire, "Parsing Gigabytes of JSON per Second",
//     VLDB Journal 28, 2019.
//   - Compaction through per-8-byte shuffle tables: see codecs/text_avx2.h.
//     The encoder runs the same idea the other way: a shuffle index looked
//     up by a mask spreads 8 bytes over their output slots.
#include <immintrin.h>
#include <string.h>

#include "codecs/kernels.h"
#include "codecs/sink.h"
#include "codecs/target.h"
#include "codecs/text_avx2.h"
#include "codecs/url.h"
#include "codecs/url_walk.h"

namespace textcodecs {
namespace avx2 {
namespace {

// The bytes the URL encoder escapes (0xFF): all but letters, digits, "-",
// "." and "_". Two nibble lookups whose entries are class bits, a byte
// passing when its two entries share one: bit 0 "-" and "." (high nibble
// 2), bit 1 digits (3), bit 2 the letters at 4 and 6 other than 0x40 and
// 0x60, bit 3 those at 5 and 7 up to 0x5A and 0x7A, bit 4 "_" (5). The low
// nibble's lookup takes the byte itself as its index, so bytes of 0x80 and
// up find zero and are escaped. Three constants where ranges take eight,
// which matters with eight vector registers at i386.
TEXTCODECS_AVX2_INLINE __m256i URLEscaped(__m256i v) {
  const __m256i highBits = NibbleTable(0, 0, 1, 2, 4, 8 | 16, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i lowBits = NibbleTable(2 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8,
                                      2 | 4 | 8, 2 | 4 | 8, 2 | 4 | 8, 4 | 8, 4, 4, 1 | 4, 1 | 4, 4 | 16);
  const __m256i high = _mm256_shuffle_epi8(highBits, _mm256_and_si256(_mm256_srli_epi16(v, 4), Splat(0x0F)));
  const __m256i low = _mm256_shuffle_epi8(lowBits, v);
  return _mm256_cmpeq_epi8(_mm256_and_si256(high, low), _mm256_setzero_si256());
}

TEXTCODECS_AVX2_INLINE void URLEncodeWalk(const uint8_t* src, size_t length, FastSink& out) {
  // A pointer, not an index: at i386 that is one value less to keep.
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  while (end - p >= 32) {
    const __m256i v = Load(p);
    const __m256i escaped = URLEscaped(v);
    uint32_t escapes = Mask(escaped);
    if (escapes == 0) {
      out.PutRun(p, 32);
      p += 32;
      continue;
    }
    // The widest block is 96 bytes; the last group's store reaches 8 more.
    if (uint8_t* o = out.Reserve(32 * 3 + 8)) {
      out.Advance(EncodeEscaped32<'%'>(o, v, escaped, escapes));
      p += 32;
      continue;
    }
    // Near the end of the output: every escape of the block, with the runs
    // between them.
    const uint8_t* at = p;
    while (escapes != 0) {
      const uint8_t* k = p + __builtin_ctz(escapes);
      out.PutRun(at, static_cast<size_t>(k - at));
      out.Put('%', HighDigit(*k), LowDigit(*k));
      at = k + 1;
      escapes &= escapes - 1;
    }
    if (at != p + 32) out.PutRun(at, static_cast<size_t>(p + 32 - at));
    p += 32;
  }
  for (; p < end; ++p) URLEncodeByte(*p, out);
}

// kCompact's indices moved to a 16-byte lane's upper quarter (+ 8; 0x80,
// zero, stays at or above 0x80).
constexpr CompactTable MakeUpperCompactTable() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    for (int j = 0; j < 8; ++j) t.index[m][j] = static_cast<uint8_t>(kCompact.index[m][j] + 8);
  }
  return t;
}

alignas(8) constexpr CompactTable kCompactUpper = MakeUpperCompactTable();

TEXTCODECS_AVX2_INLINE __m128i CompactLaneIndex(uint32_t keepLow, uint32_t keepHigh) {
  const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.index[keepLow])));
  return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(kCompactUpper.index[keepHigh])));
}

// StoreKept with the upper quarters' indices from their own table (no
// constant to add), each quarter's place a popcount of a prefix of `keep`
// (no chain of adds) and the upper quarters stored straight from the upper
// halves: fewer live values at i386. Writes up to 32 bytes at o.
TEXTCODECS_AVX2_INLINE uint8_t* StoreKeptURL(uint8_t* o, __m256i bytes, uint32_t keep) {
  const uint32_t k0 = keep & 0xFF, k1 = keep >> 8 & 0xFF, k2 = keep >> 16 & 0xFF, k3 = keep >> 24;
  const __m256i index = _mm256_set_m128i(CompactLaneIndex(k2, k3), CompactLaneIndex(k0, k1));
  const __m256i packed = _mm256_shuffle_epi8(bytes, index);
  const __m128i first = _mm256_castsi256_si128(packed);
  const __m128i second = _mm256_extracti128_si256(packed, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
  _mm_storeh_pd(reinterpret_cast<double*>(o + __builtin_popcount(keep & 0xFF)), _mm_castsi128_pd(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + __builtin_popcount(keep & 0xFFFF)), second);
  _mm_storeh_pd(reinterpret_cast<double*>(o + __builtin_popcount(keep & 0xFFFFFF)), _mm_castsi128_pd(second));
  return o + __builtin_popcount(keep);
}

// The bytes of the escapes that would start at each of the 32 bytes at p,
// from the 33 bytes after p. One digit lookup for the 32 at p + 1: the
// second digits are the same values one byte on, the last of them (at
// p + 33) from the scalar table. That saves a load and a lookup against
// two lookups, and at i386 the values they hold.
TEXTCODECS_AVX2_INLINE __m256i EscapedBytesAt(const uint8_t* p) {
  const __m256i high = HexValues(Load(p + 1));
  const __m128i last = _mm_cvtsi32_si128(kEscapeDigits.low[p[33]]);
  const __m256i above = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_extracti128_si256(high, 1)), last, 1);
  const __m256i low = _mm256_alignr_epi8(above, high, 1);
  // Digits are below 16, so the 16-bit shift carries nothing across bytes.
  return _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
}

// The decoder's writing pass. A 32-byte block whose "%" are at least three
// apart is decoded in the register: every "%" there starts an escape (the
// block starts where an escape or a literal does), its byte is computed
// from the two bytes after it (shifted loads, which may reach two bytes
// past the block: the escape's digits are then consumed with it) and takes
// the place of the "%", and the digit positions are squeezed out by a
// shuffle per 8-byte quarter. Blocks with closer "%" ("%%41": the second
// "%" is a digit) take the plain steps, which scan left to right.
TEXTCODECS_AVX2_INLINE void URLDecodeWrite(const uint8_t* src, size_t length, FastSink& out) {
  // Blocks at a fixed stride of 32, so that no block's loads wait on how
  // far the one before reached; `carry` marks the first bytes of a block
  // (none, one or two) that are digits of an escape begun in the block
  // before, dropped. The blocks walk a pointer (at i386 one value less to
  // keep than an index and the input's start); the plain steps an index,
  // which may end up to two past the input.
  size_t i = 0;
  uint32_t carry = 0;
  if (length >= 34) {
    const uint8_t* p = src;
    const uint8_t* const last = src + (length - 34);  // the last block start with its 2 bytes after
    while (p <= last) {
      const __m256i v = Load(p);
      const __m256i isPercent = _mm256_cmpeq_epi8(v, Splat('%'));
      const uint32_t percents = Mask(isPercent) & ~carry;
      if ((percents | carry) == 0) {
        out.PutRun(p, 32);
        p += 32;
        continue;
      }
      const uint32_t digits = percents << 1 | percents << 2;  // those inside the block
      if ((percents & digits) == 0) {
        const __m256i bytes = _mm256_blendv_epi8(v, EscapedBytesAt(p), isPercent);
        if (uint8_t* o = out.Reserve(32)) {
          out.Advance(StoreKeptURL(o, bytes, ~(digits | carry)));
          carry = (1u << PastTheBlock(percents, 0, 0)) - 1;
          p += 32;
          continue;
        }
      }
      i = static_cast<size_t>(p - src) + static_cast<size_t>(__builtin_popcount(carry));
      carry = 0;
      for (const size_t stop = i + 32; i < stop && i < length;) i = URLDecodeStep(src, length, i, out);
      if (i > length - 34) {
        while (i < length) i = URLDecodeStep(src, length, i, out);
        return;
      }
      p = src + i;
    }
    i = static_cast<size_t>(p - src);
  }
  i += static_cast<size_t>(__builtin_popcount(carry));
  while (i < length) i = URLDecodeStep(src, length, i, out);
}

// The decoder's counting pass: each escape is one byte for three. In a
// block whose "%" are at least three apart every "%" starts an escape, so
// the block's count is its length less its digit positions; blocks go at a
// fixed stride, with the digits an escape at a block's end takes from the
// next carried over as bytes of the next to drop. Other blocks take the
// plain steps, and the stride starts again where they stop.
TEXTCODECS_AVX2_INLINE size_t URLDecodeCount(const uint8_t* src, size_t length) {
  size_t i = 0;
  size_t count = 0;  // the output is never longer than the input
  uint32_t carry = 0;
  DecodeCountingSink steps;
  const __m256i percent = Splat('%');
  // An escape near the end may step past it, so test i < length first.
  while (i < length && length - i >= 32) {
    const uint32_t percents = Mask(_mm256_cmpeq_epi8(Load(src + i), percent)) & ~carry;
    const uint32_t digits = percents << 1 | percents << 2;  // those inside the block
    if ((percents & digits) != 0) {
      i += static_cast<size_t>(__builtin_popcount(carry));
      carry = 0;
      for (const size_t stop = i + 32; i < stop && i < length;) i = URLDecodeStep(src, length, i, steps);
      continue;
    }
    count += 32 - static_cast<size_t>(__builtin_popcount(digits | carry));
    carry = (1u << PastTheBlock(percents, 0, 0)) - 1;
    i += 32;
  }
  i += static_cast<size_t>(__builtin_popcount(carry));
  while (i < length) i = URLDecodeStep(src, length, i, steps);
  return count + steps.count;
}

}  // namespace

TEXTCODECS_AVX2 int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  // Each escaped byte adds two characters. There are at most `length`
  // escapes, so 32 bits count them: no add and adc pair at i386.
  uint32_t escapes = 0;
  int32_t i = 0;
  for (; length - i >= 32; i += 32) escapes += static_cast<uint32_t>(__builtin_popcount(Mask(URLEscaped(Load(src + i)))));
  for (; i < length; ++i) escapes += !kPassThrough.passes[src[i]];
  return length + 2 * static_cast<int64_t>(escapes);
}

TEXTCODECS_AVX2 void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  FastSink out(dst, static_cast<size_t>(encodedLength), src + length);
  URLEncodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

TEXTCODECS_AVX2 int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length) {
  return static_cast<int32_t>(URLDecodeCount(src, static_cast<size_t>(length)));
}

TEXTCODECS_AVX2 void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  FastSink out(dst, static_cast<size_t>(decodedLength), src + length);
  URLDecodeWrite(src, static_cast<size_t>(length), out);
  out.Finish();
}

}  // namespace avx2
}  // namespace textcodecs
