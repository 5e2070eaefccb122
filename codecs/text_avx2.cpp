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
#include "codecs/url.h"
#include "codecs/url_walk.h"

#define TEXTCODECS_AVX2 __attribute__((target("avx2,popcnt")))
#define TEXTCODECS_AVX2_INLINE __attribute__((target("avx2,popcnt"), always_inline)) inline

namespace textcodecs {
namespace avx2 {
namespace {

// The writing sink of the vector walks: a run of up to 32 bytes is copied
// as a fixed 32 bytes when both the input and the output have room for the
// whole 32 (the bytes after the run then overwrite the excess). Plain code,
// so that the shared walk steps can call it; inlined into the kernels it is
// one 32-byte load and store.
class FastSink {
 public:
  FastSink(uint8_t* out, size_t size, const uint8_t* inEnd) : cursor_(out), end_(out + size), inEnd_(inEnd) {}

  void Put(uint8_t a) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 1);
    cursor_[0] = a;
    cursor_ += 1;
  }
  void Put(uint8_t a, uint8_t b) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 2);
    cursor_[0] = a;
    cursor_[1] = b;
    cursor_ += 2;
  }
  void Put(uint8_t a, uint8_t b, uint8_t c) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 3);
    cursor_[0] = a;
    cursor_[1] = b;
    cursor_[2] = c;
    cursor_ += 3;
  }
  void PutRun(const uint8_t* run, size_t n) {
    TEXTCODECS_CHECK(static_cast<size_t>(end_ - cursor_) >= n);
    if (n <= 32 && end_ - cursor_ >= 32 && inEnd_ - run >= 32) {
      __builtin_memcpy(cursor_, run, 32);
    } else {
      memcpy(cursor_, run, n);
    }
    cursor_ += n;
  }
  void Finish() const { TEXTCODECS_CHECK(cursor_ == end_); }

  // The cursor, when at least `room` bytes are left after it; else nil.
  // The caller writes there and hands back where its output ends.
  uint8_t* Reserve(size_t room) { return static_cast<size_t>(end_ - cursor_) >= room ? cursor_ : nullptr; }
  void Advance(uint8_t* to) {
    TEXTCODECS_CHECK(to >= cursor_ && to <= end_);
    cursor_ = to;
  }

 private:
  uint8_t* cursor_;
  uint8_t* end_;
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

// A bit for each byte of the 32 at p that the quoted-printable decoder must
// look at: "=", CR, LF, and spaces or tabs followed (p[32] for the last; it
// must exist) by another space, tab, CR or LF. A space or tab followed by
// any other byte is written as it is, so it is part of a run.
TEXTCODECS_AVX2_INLINE uint32_t QPDecodeSpecials(const uint8_t* p) {
  const __m256i v = Load(p);
  const __m256i next = Load(p + 1);
  const __m256i heldBlank = _mm256_and_si256(Blank(v), _mm256_or_si256(Blank(next), LineEnd(next)));
  const __m256i equals = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='));
  return Mask(_mm256_or_si256(_mm256_or_si256(LineEnd(v), equals), heldBlank));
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

template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  QuotedPrintableDecodeState st;
  // An escape near the end may step past it, so test st.i < length first.
  while (st.i < length && length - st.i >= 33) {
    const uint32_t specials = QPDecodeSpecials(src + st.i);
    if (Dense(specials)) {
      for (const size_t stop = st.i + 32; st.i < stop;) QuotedPrintableDecodeStep(src, length, st, out);
      continue;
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

template <typename Sink>
TEXTCODECS_AVX2_INLINE void URLDecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  size_t i = 0;
  // An escape near the end may step past it, so test i < length first.
  while (i < length && length - i >= 32) {
    uint32_t percents = Mask(_mm256_cmpeq_epi8(Load(src + i), _mm256_set1_epi8('%')));
    if (percents == 0) {
      out.PutRun(src + i, 32);
      i += 32;
      continue;
    }
    if (Dense(percents)) {
      for (const size_t stop = i + 32; i < stop;) i = URLDecodeStep(src, length, i, out);
      continue;
    }
    // Every escape of the block, with the runs between them; an escape
    // takes the two positions after its "%", whatever they hold.
    size_t at = i;
    while (percents != 0) {
      const size_t k = static_cast<size_t>(__builtin_ctz(percents));
      out.PutRun(src + at, i + k - at);
      out.Put(EscapedByte(src, length, i + k));
      at = i + k + 3;
      percents = k + 3 >= 32 ? 0 : percents & (~0u << (k + 3));
    }
    if (at < i + 32) {
      out.PutRun(src + at, i + 32 - at);
      at = i + 32;
    }
    i = at;
  }
  while (i < length) i = URLDecodeStep(src, length, i, out);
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
  CountingSink count;
  URLDecodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int32_t>(count.count);
}

TEXTCODECS_AVX2 void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  FastSink out(dst, static_cast<size_t>(decodedLength), src + length);
  URLDecodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

}  // namespace avx2
}  // namespace textcodecs
