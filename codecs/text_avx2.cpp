// Quoted-printable and percent-encoding with AVX2: 32 bytes at a time are
// classified, runs of bytes that need no decision are copied (or counted)
// in bulk, and each other byte goes to the same step the plain walk takes.
// The counting and the writing pass run the same walk over two sinks.
#include <immintrin.h>
#include <string.h>

#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/quoted_printable_walk.h"
#include "codecs/sink.h"
#include "codecs/target.h"
#include "codecs/url.h"
#include "codecs/url_walk.h"

namespace textcodecs {
namespace avx2 {
namespace {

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
  void Advance(uint8_t* to) {
    TEXTCODECS_CHECK(to >= cursor_ && to <= end_);
    cursor_ = to;
  }

 private:
  const uint8_t* inEnd_;
};

TEXTCODECS_AVX2_INLINE __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TEXTCODECS_AVX2_INLINE uint32_t Mask(__m256i m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }

// Bytes inside [lo, lo + span], unsigned.
TEXTCODECS_AVX2_INLINE __m256i InRange(__m256i v, uint8_t lo, uint8_t span) {
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(span))), t);
}

// A bit for each byte the URL encoder escapes.
TEXTCODECS_AVX2_INLINE uint32_t URLEscapes(__m256i v) {
  const __m256i letter = InRange(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), 'a', 25);
  const __m256i digit = InRange(v, '0', 9);
  const __m256i dashDot = InRange(v, '-', 1);
  const __m256i underscore = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('_'));
  return ~Mask(_mm256_or_si256(_mm256_or_si256(letter, digit), _mm256_or_si256(dashDot, underscore)));
}

// A bit for each byte of the 32 at p that the quoted-printable encoder does
// not simply copy: everything but 0x21-0x7E other than "=", and spaces or
// tabs unless the byte after them (p[32] for the last; it must exist) is
// neither CR nor LF.
TEXTCODECS_AVX2_INLINE uint32_t QPSpecials(const uint8_t* p) {
  const __m256i v = Load(p);
  const __m256i next = Load(p + 1);
  const __m256i printable =
      _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('=')), InRange(v, 0x21, 0x7E - 0x21));
  const __m256i blank =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t')));
  const __m256i nextEnds = _mm256_or_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('\r')),
                                           _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')));
  return ~Mask(_mm256_or_si256(printable, _mm256_andnot_si256(nextEnds, blank)));
}

TEXTCODECS_AVX2_INLINE __m256i Blank(__m256i x) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\t')));
}

TEXTCODECS_AVX2_INLINE __m256i LineEnd(__m256i x) {
  return _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\n')));
}

// A block with more bytes that need a decision than this goes through the
// plain steps whole: on dense input (binary data) stopping the vector at
// each of them costs more than it saves.
constexpr int kDenseBlock = 9;

TEXTCODECS_AVX2_INLINE bool Dense(uint32_t mask) { return __builtin_popcount(mask) > kDenseBlock; }

template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPEncodeWalk(const uint8_t* src, size_t length, Sink& out) {
  QuotedPrintableEncodeState st;
  while (length - st.i >= 33) {
    const uint32_t specials = QPSpecials(src + st.i);
    if (Dense(specials)) {
      for (const size_t stop = st.i + 32; st.i < stop;) QuotedPrintableEncodeStep(src, length, st, out);
      continue;
    }
    const size_t run = specials == 0 ? 32 : static_cast<size_t>(__builtin_ctz(specials));
    if (run != 0) QuotedPrintableEncodeLiterals(src, length, run, st, out);
    if (specials != 0) QuotedPrintableEncodeStep(src, length, st, out);
  }
  while (st.i < length) QuotedPrintableEncodeStep(src, length, st, out);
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

alignas(8) constexpr CompactTable kCompact = MakeCompactTable();

// Each byte's value as a hexadecimal digit of either case, or 0 when it is
// no digit (an invalid digit contributes no bits).
TEXTCODECS_AVX2_INLINE __m256i HexValues(__m256i x) {
  const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
  const __m256i l = _mm256_sub_epi8(_mm256_or_si256(x, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
  return _mm256_or_si256(_mm256_and_si256(isDigit, d),
                         _mm256_and_si256(isLetter, _mm256_add_epi8(l, _mm256_set1_epi8(10))));
}

// The bytes of the escapes whose introducers are where `next` and `afterNext`
// (the loads one and two bytes further on) hold their digits.
TEXTCODECS_AVX2_INLINE __m256i EscapedBytes(__m256i next, __m256i afterNext) {
  // Digits are below 16, so the 16-bit shift carries nothing across bytes.
  return _mm256_or_si256(_mm256_slli_epi16(HexValues(next), 4), HexValues(afterNext));
}

TEXTCODECS_AVX2_INLINE __m128i CompactIndex(uint32_t keepLow, uint32_t keepHigh) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.index[keepLow])),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.index[keepHigh])));
}

// Writes the bytes of `bytes` whose bits are set in `keep`, in order; false,
// and nothing written, when the output has no room for a whole 32 bytes
// (the stores spill past the kept bytes). The counting pass only counts.
TEXTCODECS_AVX2_INLINE bool PutKept(__m256i bytes, uint32_t keep, FastSink& out) {
  uint8_t* o = out.Reserve(32);
  if (o == nullptr) return false;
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
  out.Advance(o + __builtin_popcount(keep));
  return true;
}

TEXTCODECS_AVX2_INLINE bool PutKept(__m256i, uint32_t keep, CountingSink& out) {
  out.count += static_cast<uint64_t>(__builtin_popcount(keep));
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

// One block of the decoder from st.i on; at least 34 bytes must be left.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeBlock(const uint8_t* src, size_t length, QuotedPrintableDecodeState& st,
                                          Sink& out) {
  const __m256i equalsSign = _mm256_set1_epi8('=');
  {
    const uint8_t* p = src + st.i;
    const __m256i v = Load(p);
    const __m256i next = Load(p + 1);
    const __m256i afterNext = Load(p + 2);
    const __m256i isEquals = _mm256_cmpeq_epi8(v, equalsSign);
    const __m256i nextEnds = LineEnd(next);
    const uint32_t held = Mask(_mm256_and_si256(Blank(v), _mm256_or_si256(Blank(next), nextEnds)));
    const uint32_t equals = Mask(isEquals);
    const uint32_t digitsAfter = equals << 1 | equals << 2;
    // A block with no held white space (and none pending) and whose "=" are
    // at least three apart is decoded in the register: each "=" followed by
    // CR or LF is a soft break (with the LF after its CR), dropped; every
    // other "=" is an escape whose byte takes its place, its two digit
    // positions dropped. CR and LF elsewhere pass as they are. What an "="
    // near the end drops past the block is consumed with it.
    if (held == 0 && st.runLength == 0 && (equals & digitsAfter) == 0) {
      const uint32_t softBreaks = equals & Mask(nextEnds);
      const uint32_t escapes = equals & ~softBreaks;
      const uint32_t crlf = softBreaks & Mask(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('\r'))) &
                            Mask(_mm256_cmpeq_epi8(afterNext, _mm256_set1_epi8('\n')));
      const uint32_t drop = escapes << 1 | escapes << 2 | softBreaks | softBreaks << 1 | crlf << 2;
      const __m256i bytes = _mm256_blendv_epi8(v, EscapedBytes(next, afterNext), _mm256_andnot_si256(nextEnds, isEquals));
      if (PutKept(bytes, ~drop, out)) {
        st.i += 32 + PastTheBlock(escapes, softBreaks, crlf);
        return;
      }
    }
    const uint32_t specials = Mask(_mm256_or_si256(LineEnd(v), isEquals)) | held;
    if (Dense(specials)) {
      for (const size_t stop = st.i + 32; st.i < stop;) QuotedPrintableDecodeStep(src, length, st, out);
      return;
    }
    const size_t run = specials == 0 ? 32 : static_cast<size_t>(__builtin_ctz(specials));
    if (run != 0) {
      if (st.runLength != 0) {  // the held white space is followed by text
        out.PutRun(src + st.runStart, st.runLength);
        st.runLength = 0;
      }
      out.PutRun(src + st.i, run);
      st.i += run;
    }
    if (specials != 0) QuotedPrintableDecodeStep(src, length, st, out);
  }
}

TEXTCODECS_AVX2_INLINE void QPDecodeWalk(const uint8_t* src, size_t length, FastSink& out) {
  QuotedPrintableDecodeState st;
  // An escape near the end may step past it, so test st.i < length first.
  while (st.i < length && length - st.i >= 34) QPDecodeBlock(src, length, st, out);
  while (st.i < length) QuotedPrintableDecodeStep(src, length, st, out);
}

// A bit for each of the 64 bytes at p that `x` matches.
TEXTCODECS_AVX2_INLINE uint64_t Mask64(const uint8_t* p, uint8_t x) {
  const __m256i c = _mm256_set1_epi8(static_cast<char>(x));
  return Mask(_mm256_cmpeq_epi8(Load(p), c)) | static_cast<uint64_t>(Mask(_mm256_cmpeq_epi8(Load(p + 32), c))) << 32;
}

// The counting pass: the same blocks, but those the register decodes are
// taken 64 bytes at a time, and only counted (the loop then waits on one
// block's count per 64 bytes, not per 32).
TEXTCODECS_AVX2_INLINE void QPDecodeWalk(const uint8_t* src, size_t length, CountingSink& out) {
  QuotedPrintableDecodeState st;
  while (st.i < length && length - st.i >= 66) {
    const uint8_t* p = src + st.i;
    const uint64_t equals = Mask64(p, '=');
    const uint64_t nextCR = Mask64(p + 1, '\r'), nextLF = Mask64(p + 1, '\n');
    const uint64_t blank = Mask64(p, ' ') | Mask64(p, '\t');
    const uint64_t nextBlank = Mask64(p + 1, ' ') | Mask64(p + 1, '\t');
    const uint64_t held = blank & (nextBlank | nextCR | nextLF);
    if (held != 0 || st.runLength != 0 || (equals & (equals << 1 | equals << 2)) != 0) {
      QPDecodeBlock(src, length, st, out);
      continue;
    }
    const uint64_t softBreaks = equals & (nextCR | nextLF);
    const uint64_t escapes = equals & ~softBreaks;
    const uint64_t crlf = softBreaks & nextCR & Mask64(p + 2, '\n');
    const uint64_t drop = escapes << 1 | escapes << 2 | softBreaks | softBreaks << 1 | crlf << 2;
    out.count += 64 - static_cast<uint64_t>(__builtin_popcountll(drop));
    // What the last two positions drop past the block: position 64 after an
    // escape or soft break at 63, or an escape or CR LF at 62; 65 after an
    // escape or CR LF at 63.
    const uint64_t at64 = (escapes | softBreaks) >> 63 | ((escapes | crlf) >> 62 & 1);
    const uint64_t at65 = (escapes | crlf) >> 63;
    st.i += 64 + static_cast<size_t>(at64 + at65);
  }
  while (st.i < length && length - st.i >= 34) QPDecodeBlock(src, length, st, out);
  while (st.i < length) QuotedPrintableDecodeStep(src, length, st, out);
}

// What the URL encoder writes for each byte, as four bytes to store: the
// byte itself or "%" and two digits, then the count of those that count (1
// or 3), which the next store overwrites.
struct URLExpansionTable {
  uint32_t code[256];
};

constexpr URLExpansionTable MakeURLExpansionTable() {
  URLExpansionTable t{};
  for (int b = 0; b < 256; ++b) {
    if (kPassThrough.passes[b]) {
      t.code[b] = static_cast<uint32_t>(b) | 1u << 24;
    } else {
      t.code[b] = static_cast<uint32_t>('%') | static_cast<uint32_t>(kHexDigits[b >> 4]) << 8 |
                  static_cast<uint32_t>(kHexDigits[b & 15]) << 16 | 3u << 24;
    }
  }
  return t;
}

constexpr URLExpansionTable kURLExpansion = MakeURLExpansionTable();

TEXTCODECS_AVX2_INLINE void URLEncodeWalk(const uint8_t* src, size_t length, FastSink& out) {
  size_t i = 0;
  while (length - i >= 32) {
    uint32_t escapes = URLEscapes(Load(src + i));
    if (escapes == 0) {
      out.PutRun(src + i, 32);
      i += 32;
      continue;
    }
    // A block with escapes: each byte's code stored without a branch, when
    // the output has room for the widest block and the last store's spill.
    if (uint8_t* o = out.Reserve(32 * 3 + 1)) {
      for (size_t j = 0; j < 32; ++j) {
        const uint32_t code = kURLExpansion.code[src[i + j]];
        memcpy(o, &code, 4);
        o += code >> 24;
      }
      out.Advance(o);
      i += 32;
      continue;
    }
    // Every escape of the block, with the runs between them.
    size_t at = i;
    while (escapes != 0) {
      const size_t k = i + static_cast<size_t>(__builtin_ctz(escapes));
      out.PutRun(src + at, k - at);
      const uint8_t b = src[k];
      out.Put('%', HighDigit(b), LowDigit(b));
      at = k + 1;
      escapes &= escapes - 1;
    }
    if (at != i + 32) out.PutRun(src + at, i + 32 - at);
    i += 32;
  }
  for (; i < length; ++i) URLEncodeByte(src[i], out);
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
  size_t i = 0;
  while (length - i >= 34) {  // i never passes length here: a block consumes at most 34
    const __m256i v = Load(src + i);
    const __m256i isPercent = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%'));
    const uint32_t percents = Mask(isPercent);
    if (percents == 0) {
      out.PutRun(src + i, 32);
      i += 32;
      continue;
    }
    const uint32_t digits = percents << 1 | percents << 2;  // those inside the block
    if ((percents & digits) == 0) {
      const __m256i bytes = _mm256_blendv_epi8(v, EscapedBytes(Load(src + i + 1), Load(src + i + 2)), isPercent);
      if (PutKept(bytes, ~digits, out)) {
        i += 32 + PastTheBlock(percents, 0, 0);
        continue;
      }
    }
    for (const size_t stop = i + 32; i < stop;) i = URLDecodeStep(src, length, i, out);
  }
  while (i < length) i = URLDecodeStep(src, length, i, out);
}

// The decoder's counting pass: each escape is one byte for three. In a
// 64-byte block whose "%" are at least three apart every "%" starts an
// escape, so the block's count is its length less its digit positions;
// digits past the block are skipped with it. Other blocks take the plain
// steps.
TEXTCODECS_AVX2_INLINE size_t URLDecodeCount(const uint8_t* src, size_t length) {
  size_t i = 0;
  uint64_t count = 0;
  CountingSink steps;
  const __m256i percent = _mm256_set1_epi8('%');
  // An escape near the end may step past it, so test i < length first.
  while (i < length && length - i >= 64) {
    const uint64_t percents = Mask(_mm256_cmpeq_epi8(Load(src + i), percent)) |
                              static_cast<uint64_t>(Mask(_mm256_cmpeq_epi8(Load(src + i + 32), percent))) << 32;
    const uint64_t digits = percents << 1 | percents << 2;  // those inside the block
    if ((percents & digits) != 0) {
      for (const size_t stop = i + 64; i < stop;) i = URLDecodeStep(src, length, i, steps);
      continue;
    }
    count += 64 - static_cast<uint64_t>(__builtin_popcountll(digits));
    // A "%" in the last two positions has digits past the block.
    i += 64 + static_cast<size_t>(percents >> 63 ? 2 : percents >> 62);
  }
  while (i < length) i = URLDecodeStep(src, length, i, steps);
  return static_cast<size_t>(count + steps.count);
}

}  // namespace

TEXTCODECS_AVX2 int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  QPEncodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int64_t>(count.count);
}

TEXTCODECS_AVX2 void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  FastSink out(dst, static_cast<size_t>(encodedLength), src + length);
  QPEncodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

TEXTCODECS_AVX2 int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  QPDecodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int32_t>(count.count);
}

TEXTCODECS_AVX2 void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  FastSink out(dst, static_cast<size_t>(decodedLength), src + length);
  QPDecodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

TEXTCODECS_AVX2 int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  // Each escaped byte adds two characters.
  int64_t escapes = 0;
  int32_t i = 0;
  for (; length - i >= 32; i += 32) escapes += __builtin_popcount(URLEscapes(Load(src + i)));
  for (; i < length; ++i) escapes += !kPassThrough.passes[src[i]];
  return length + 2 * escapes;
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
