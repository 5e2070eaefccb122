// AVX2 pieces the quoted-printable and URL kernels share: the writing sink
// that stores whole blocks, byte classification (blanks, line ends, hex
// digits), the in-register compaction of a block, the expansion of a block
// with escapes into their codes, and the test of how far an escape at the
// end of a block reaches past it.
//
// Included only by the AVX2 units; everything here is inlined into their
// kernels (see target.h).
//
// References:
//   - Classifying bytes by a table lookup on their low nibble (pshufb), as in
//     G. Langdale and D. Lemire, "Parsing Gigabytes of JSON per Second",
//     VLDB Journal 28, 2019, and W. Muła's SIMD notes on byte sets.
//   - Compacting a register through a shuffle index looked up per 8-byte
//     group of a keep mask, as in D. Lemire et al., "Faster Base64 Encoding
//     and Decoding Using AVX2 Instructions" (and its filtering follow-ups).
#pragma once

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codecs/sink.h"
#include "codecs/target.h"

namespace textcodecs {
namespace avx2 {

// The writing sink of the vector walks: a run of up to 32 bytes is copied
// as a fixed 32 bytes when both the input and the output have room for the
// whole 32 (the bytes after the run then overwrite the excess). Plain code,
// so that the shared walk steps can call it; inlined into the kernels it is
// one 32-byte load and store.
class FastSink : public WritingSink {
 public:
  FastSink(uint8_t* out, size_t size, const uint8_t* inEnd) : WritingSink(out, size), inEnd_(inEnd) {}

  void PutRun(const uint8_t* run, size_t n) {
    TEXTCODECS_CHECK(static_cast<size_t>(end_ - cursor_) >= n);
    if (n <= 32 && end_ - cursor_ >= 32 && inEnd_ - run >= 32) {
      __builtin_memcpy(cursor_, run, 32);
    } else {
      memcpy(cursor_, run, n);
    }
    cursor_ += n;
  }

  // The cursor, when at least `room` bytes are left after it; else nil.
  // The caller writes there and hands back where its output ends.
  uint8_t* Reserve(size_t room) { return static_cast<size_t>(end_ - cursor_) >= room ? cursor_ : nullptr; }
  // The bytes left to write.
  size_t Room() const { return static_cast<size_t>(end_ - cursor_); }
  void Advance(uint8_t* to) {
    TEXTCODECS_CHECK(to >= cursor_ && to <= end_);
    cursor_ = to;
  }

 private:
  const uint8_t* inEnd_;
};

// Whether a sink stores bytes (the writing pass) or only counts them.
// Inline: the header is in several units, and an explicit specialization of
// a variable template is not inline by itself.
template <typename Sink>
inline constexpr bool kStores = false;
template <>
inline constexpr bool kStores<FastSink> = true;

TEXTCODECS_AVX2_INLINE __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TEXTCODECS_AVX2_INLINE void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

TEXTCODECS_AVX2_INLINE uint32_t Mask(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

TEXTCODECS_AVX2_INLINE __m256i Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }

// Bytes inside [lo, lo + span], unsigned.
TEXTCODECS_AVX2_INLINE __m256i InRange(__m256i v, uint8_t lo, uint8_t span) {
  const __m256i t = _mm256_sub_epi8(v, Splat(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, Splat(span)), t);
}

// Bytes equal to the entry of `table` at their low nibble: a set of at most
// one byte per low nibble in two instructions. The entries of nibbles
// outside the set are 0x80, which no byte below 0x80 equals and which bytes
// of 0x80 and up never look up (pshufb gives them zero), so the set holds
// bytes below 0x80 other than 0x00.
TEXTCODECS_AVX2_INLINE __m256i InNibbleSet(__m256i v, __m256i table) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

// A table for InNibbleSet, the same in both lanes; kNo marks no member.
constexpr char kNo = static_cast<char>(0x80);

TEXTCODECS_AVX2_INLINE __m256i NibbleTable(char e0, char e1, char e2, char e3, char e4, char e5, char e6, char e7,
                                           char e8, char e9, char e10, char e11, char e12, char e13, char e14,
                                           char e15) {
  return _mm256_setr_epi8(e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15,  //
                          e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15);
}

// The nibble tables of Blank and BlankOrLineEnd, for code that does the
// lookup itself.
TEXTCODECS_AVX2_INLINE __m256i BlankTable() {
  return NibbleTable(0x20, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, 0x09, kNo, kNo, kNo, kNo, kNo, kNo);
}
TEXTCODECS_AVX2_INLINE __m256i BlankOrLineEndTable() {
  return NibbleTable(0x20, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, 0x09, 0x0A, kNo, kNo, 0x0D, kNo, kNo);
}

// Space and tab.
TEXTCODECS_AVX2_INLINE __m256i Blank(__m256i v) { return InNibbleSet(v, BlankTable()); }

// CR and LF.
TEXTCODECS_AVX2_INLINE __m256i LineEnd(__m256i v) {
  return InNibbleSet(v, NibbleTable(kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, 0x0A, kNo, kNo, 0x0D, kNo, kNo));
}

// Space, tab, CR and LF.
TEXTCODECS_AVX2_INLINE __m256i BlankOrLineEnd(__m256i v) { return InNibbleSet(v, BlankOrLineEndTable()); }

// Each byte's value as a hexadecimal digit of either case, or 0 when it is
// no digit (an invalid digit contributes no bits). Two nibble lookups: the
// high nibble's entry holds its class (0x10 digits, 0x20 letters) and what
// to add to the low nibble (0 or 9); the low nibble's entry the classes it
// completes. Three constants in place of six, which matters where i386 has
// eight vector registers.
TEXTCODECS_AVX2_INLINE __m256i HexValues(__m256i x) {
  const __m256i nibble = Splat(0x0F);
  const __m256i high = NibbleTable(0, 0, 0, 0x10, 0x29, 0, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i low = NibbleTable(0x10, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x10, 0x10, 0, 0, 0, 0, 0, 0);
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(h, _mm256_shuffle_epi8(low, lo)), _mm256_setzero_si256());
  return _mm256_andnot_si256(none, _mm256_add_epi8(lo, _mm256_and_si256(h, nibble)));
}

// The bytes of the escapes whose introducers are where `next` and `afterNext`
// (the loads one and two bytes further on) hold their digits.
TEXTCODECS_AVX2_INLINE __m256i EscapedBytes(__m256i next, __m256i afterNext) {
  // Digits are below 16, so the 16-bit shift carries nothing across bytes.
  return _mm256_or_si256(_mm256_slli_epi16(HexValues(next), 4), HexValues(afterNext));
}

// Shuffle indices that gather the bytes an 8-byte quarter keeps (a bit
// each) to its front; the rest of the quarter is zero (index 0x80).
struct CompactTable {
  uint8_t index[256][8];
};

constexpr CompactTable MakeCompactTable() {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j) {
      if (m >> j & 1) t.index[m][k++] = static_cast<uint8_t>(j);
    }
    for (; k < 8; ++k) t.index[m][k] = 0x80;
  }
  return t;
}

alignas(8) inline constexpr CompactTable kCompact = MakeCompactTable();

TEXTCODECS_AVX2_INLINE __m128i CompactIndex(uint32_t keepLow, uint32_t keepHigh) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.index[keepLow])),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.index[keepHigh])));
}

// Stores the bytes of `bytes` whose bits are set in `keep`, in order, at o;
// writes up to 32 bytes there whatever the count. Gives the end of the kept
// bytes.
TEXTCODECS_AVX2_INLINE uint8_t* StoreKept(uint8_t* o, __m256i bytes, uint32_t keep) {
  const uint32_t k0 = keep & 0xFF, k1 = keep >> 8 & 0xFF, k2 = keep >> 16 & 0xFF, k3 = keep >> 24;
  const __m256i index = _mm256_add_epi8(_mm256_set_m128i(CompactIndex(k2, k3), CompactIndex(k0, k1)),
                                        _mm256_set_epi64x(0x0808080808080808, 0, 0x0808080808080808, 0));
  const __m256i packed = _mm256_shuffle_epi8(bytes, index);  // each half's bytes at its two quarters' fronts
  const __m128i first = _mm256_castsi256_si128(packed);
  const __m128i second = _mm256_extracti128_si256(packed, 1);
  const int n0 = __builtin_popcount(k0), n1 = __builtin_popcount(k1), n2 = __builtin_popcount(k2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + n0), _mm_unpackhi_epi64(first, first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n0 + n1), second);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + n0 + n1 + n2), _mm_unpackhi_epi64(second, second));
  return o + __builtin_popcount(keep);
}

// Writes the kept bytes of a block; false, and nothing written, when the
// output has no room for a whole 32 bytes. The counting pass only counts.
TEXTCODECS_AVX2_INLINE bool PutKept(__m256i bytes, uint32_t keep, FastSink& out) {
  uint8_t* o = out.Reserve(32);
  if (o == nullptr) return false;
  out.Advance(StoreKept(o, bytes, keep));
  return true;
}

TEXTCODECS_AVX2_INLINE bool PutKept(__m256i, uint32_t keep, CountingSink& out) {
  out.count += static_cast<uint64_t>(__builtin_popcount(keep));
  return true;
}

// Where the up to 24 output bytes of 8 input bytes take their bytes from,
// for each mask of which of the 8 are escaped: index j (0 to 7) the byte j
// itself or its escape mark, 8 + j its high digit, 0x80 | j its low digit
// (read from a second register, through the index with bit 7 flipped).
// Slots past the encoding hold 0x80.
struct ExpandTable {
  alignas(32) uint8_t index[256][32];
};

constexpr ExpandTable MakeExpandTable() {
  ExpandTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int j = 0; j < 8; ++j) {
      t.index[m][k++] = static_cast<uint8_t>(j);
      if (m >> j & 1) {
        t.index[m][k++] = static_cast<uint8_t>(8 + j);
        t.index[m][k++] = static_cast<uint8_t>(0x80 | j);
      }
    }
    for (; k < 32; ++k) t.index[m][k] = 0x80;
  }
  return t;
}

inline constexpr ExpandTable kExpand = MakeExpandTable();

// Writes the encoding of the 8 bytes of group `g` (0 to 3) of a block at o
// and gives its end: `firstHigh` holds in each lane the bytes (or their
// mark) and high digits of one group, groups 0 and 2 for g even, 1 and 3
// for g odd; `low` holds the low digits of all 32. Stores 32 bytes at o.
template <int g>
TEXTCODECS_AVX2_INLINE uint8_t* EncodeEscaped8(uint8_t* o, __m256i firstHigh, __m256i low, uint32_t escapes) {
  const uint32_t m = escapes >> (8 * g) & 0xFF;
  // Both lanes take the group's bytes, as the slots of either may need any.
  const __m256i from = _mm256_permute2x128_si256(firstHigh, firstHigh, g < 2 ? 0x00 : 0x11);
  const __m256i lowFrom = _mm256_permute4x64_epi64(low, g * 0x55);
  const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kExpand.index[m]));
  const __m256i bytes = _mm256_or_si256(_mm256_shuffle_epi8(from, index),
                                        _mm256_shuffle_epi8(lowFrom, _mm256_xor_si256(index, Splat(0x80))));
  Store(o, bytes);
  return o + 8 + 2 * __builtin_popcount(m);
}

// Writes the block v at o with the bytes that `escaped` marks (0xFF; mask
// `escapes`) as `kMark` and two upper-case hex digits and all others as
// they are: 32 + 2 per escape bytes, the stores within 104 bytes of o (the
// widest block, 96, and 8 more). Gives the end of the encoding.
template <uint8_t kMark>
TEXTCODECS_AVX2_INLINE uint8_t* EncodeEscaped32(uint8_t* o, __m256i v, __m256i escaped, uint32_t escapes) {
  const __m256i hex = NibbleTable('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i high = _mm256_shuffle_epi8(hex, _mm256_and_si256(_mm256_srli_epi16(v, 4), Splat(0x0F)));
  const __m256i low = _mm256_shuffle_epi8(hex, _mm256_and_si256(v, Splat(0x0F)));
  const __m256i first = _mm256_blendv_epi8(v, Splat(kMark), escaped);
  const __m256i even = _mm256_unpacklo_epi64(first, high);  // groups 0 and 2
  const __m256i odd = _mm256_unpackhi_epi64(first, high);   // groups 1 and 3
  o = EncodeEscaped8<0>(o, even, low, escapes);
  o = EncodeEscaped8<1>(o, odd, low, escapes);
  o = EncodeEscaped8<2>(o, even, low, escapes);
  return EncodeEscaped8<3>(o, odd, low, escapes);
}

// The counting sink of the URL decoder: its output is never longer than
// its input, so a size_t holds the count. On i386 that keeps it in one
// register; a 64-bit count there is an add and adc pair on a stack slot,
// a chain through memory in every block.
struct DecodeCountingSink {
  size_t count = 0;

  void Put(uint8_t) { count += 1; }
  void Put(uint8_t, uint8_t) { count += 2; }
  void Put(uint8_t, uint8_t, uint8_t) { count += 3; }
  void PutRun(const uint8_t*, size_t n) { count += n; }
};

// A block copied as it is: `n` (32 or 64) bytes at p. False, and nothing
// written, when the output has no room for them.
TEXTCODECS_AVX2_INLINE bool PutBlock(const uint8_t* p, size_t n, FastSink& out) {
  uint8_t* o = out.Reserve(n);
  if (o == nullptr) return false;
  Store(o, Load(p));
  if (n == 64) Store(o + 32, Load(p + 32));
  out.Advance(o + n);
  return true;
}

TEXTCODECS_AVX2_INLINE bool PutBlock(const uint8_t*, size_t n, CountingSink& out) {
  out.count += n;
  return true;
}

// How many positions past a 32-byte block its last two drop: position 32
// after an escape or soft break at 31, or an escape or CR LF at 30; 33
// after an escape or CR LF at 31. 32-bit masks, so the i386 build needs no
// 64-bit shifts.
TEXTCODECS_AVX2_INLINE size_t PastTheBlock(uint32_t escapes, uint32_t softBreaks, uint32_t crlf) {
  const uint32_t at32 = (escapes | softBreaks) >> 31 | ((escapes | crlf) >> 30 & 1);
  const uint32_t at33 = (escapes | crlf) >> 31;
  return at32 + at33;
}

}  // namespace avx2
}  // namespace textcodecs
