// Quoted-printable encoding with AVX2, 32 bytes a block; the counting and
// the writing pass run the same walk over two sinks.
//
// The writing pass goes a line at a time on text from 512 bytes on: a
// block's columns come from where its line began in the output without
// soft breaks, the line's one break goes before its first byte over its
// limit, and the block is written from the codes of its bytes, 8 bytes a
// shuffle. Shorter inputs, lines too wide for one break, blocks with two
// pairs or with a break due after a pair, and binary take the column walk:
// there a block with
// nothing to escape is copied while the line has room for it, and in a
// block with a few bytes to escape the runs between them are copied and
// each escape or CR LF written from a table, with the line column kept as
// the block goes. The soft breaks of other blocks are found for the whole
// block at once: the line column at each byte is
// its output offset since the line began, a prefix sum of the byte widths
// (1 or 3), compared with the limits in one step; after a CR LF it starts
// again from the pair (the counting pass does this for text blocks too).
// A block with many bytes to escape (binary data) is written from the codes
// of its bytes built in the register, four input bytes a shuffle and a
// 16-byte store, the shuffle looked up by their escapes and where a soft
// break goes among them. The input's last blocks go through a buffer (from
// a copy where their writing may read past 33 bytes), and the last 32
// bytes or fewer, unless a few or holding a CR LF, as one block more taken
// from the input's last 32.
// Blocks go at a fixed stride: the LF of a pair whose CR ends a block is the
// next block's first byte. The counting pass goes a line at a time on text:
// a line ended by CR LF and at most 138 bytes wide (without soft breaks)
// takes one break if any of its bytes is over its limit, else none, so the
// count needs no column from block to block.
//
// References:
//   - Byte classes by pshufb on the low nibble: see codecs/text_avx2.h.
//   - The in-register prefix sums and running maxima in log2(16) shifted
//     steps per lane: the scan of W. D. Hillis and G. L. Steele, "Data
//     Parallel Algorithms", Communications of the ACM 29(12), 1986.
//   - Columns restarted at each CR LF by the running maximum of the line
//     starts: a segmented scan, G. E. Blelloch, "Prefix Sums and Their
//     Applications", CMU-CS-90-190, 1990.
//   - Variable-width codes written by one shuffle whose indices come from
//     a table indexed by the group's widths, as in J. Plaisance, N. Kurz
//     and D. Lemire, "Vectorized VByte Decoding", 2015.
#include <immintrin.h>
#include <string.h>

#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/quoted_printable_walk.h"
#include "codecs/short_text.h"
#include "codecs/sink.h"
#include "codecs/target.h"
#include "codecs/text_avx2.h"

namespace textcodecs {
namespace avx2 {
namespace {

// A soft break ("=" CR LF) and a line break (CR LF), as 4-byte stores.
constexpr uint32_t kSoftBreak = '=' | kQPCR << 8 | kQPLF << 16;
constexpr uint32_t kLineBreak = kQPCR | kQPLF << 8;

// A widest block: every byte escaped, with a soft break before each, and a
// 32-byte store's spill.
constexpr size_t kQPEncodeBlockRoom = 32 * 6 + 32;

// The room a block's writers need, from its bytes the encoder does not
// copy: its output (32 bytes, 2 more for each of those, 3 for each of at
// most three soft breaks), a spare byte and a 32-byte store's spill. Most blocks of text need far less than the widest, so
// they are written in place up to near the output's end.
TEXTCODECS_AVX2_INLINE size_t QPBlockRoom(uint32_t specials) {
  return static_cast<size_t>(32 + 2 * __builtin_popcount(specials) + 9 + 1 + 32);
}

TEXTCODECS_AVX2_INLINE void Store4(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

struct QPEncodeClasses {
  uint32_t specials;  // bytes the encoder does not simply copy
  uint32_t pairs;     // CR followed by LF (the LF may be p[32])
};

// The classes of the 32 bytes of v, whose bytes one on are `next`; of the
// 32 bytes at p by QPClasses (p[32] must exist). The encoder copies
// 0x21-0x7E other than "=", and spaces or tabs unless the byte after them
// is CR or LF.
TEXTCODECS_AVX2_INLINE QPEncodeClasses QPClassesOf(__m256i v, __m256i next) {
  const __m256i printable = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, Splat('=')), InRange(v, 0x21, 0x7E - 0x21));
  const __m256i nextEnds = LineEnd(next);
  const uint32_t copied = Mask(_mm256_or_si256(printable, _mm256_andnot_si256(nextEnds, Blank(v))));
  const uint32_t pairs =
      Mask(_mm256_and_si256(_mm256_cmpeq_epi8(v, Splat(kQPCR)), _mm256_cmpeq_epi8(next, Splat(kQPLF))));
  return {~copied, pairs};
}

TEXTCODECS_AVX2_INLINE QPEncodeClasses QPClasses(const uint8_t* p) { return QPClassesOf(Load(p), Load(p + 1)); }

// QPClasses for the counting pass's lines. On i386 (eight vector
// registers) each of the block's two loads is read once into a register
// and used up before the next (the barriers hold that order): left to
// itself the compiler read the block eight times as memory operands.
TEXTCODECS_AVX2_INLINE QPEncodeClasses QPCountClasses(const uint8_t* p) {
#if defined(__i386__)
  __m256i v = Load(p);
  __asm__("" : "+x"(v));
  __m256i printable = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, Splat('=')), InRange(v, 0x21, 0x7E - 0x21));
  __m256i blank = Blank(v);
  __m256i cr = _mm256_cmpeq_epi8(v, Splat(kQPCR));
  __asm__("" : "+x"(printable), "+x"(blank), "+x"(cr));
  __m256i next = Load(p + 1);
  __asm__("" : "+x"(next));
  const uint32_t copied = Mask(_mm256_or_si256(printable, _mm256_andnot_si256(LineEnd(next), blank)));
  const uint32_t pairs = Mask(_mm256_and_si256(cr, _mm256_cmpeq_epi8(next, Splat(kQPLF))));
  return {~copied, pairs};
#else
  return QPClasses(p);
#endif
}

// A block with more bytes to escape than this (and no CR LF) is written by
// EncodeGroupsBlock: there the runs between escapes are too short to pay.
constexpr int kDenseBlock = 6;

// A byte of all ones for each bit of m, first byte lowest.
TEXTCODECS_AVX2_INLINE __m256i BytesOfMask(uint32_t m) {
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)),
                          _mm256_setr_epi64x(0, 0x0101010101010101ll, 0x0202020202020202ll, 0x0303030303030303ll));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The inclusive scan of the 32 bytes of x under `op` (a log-step scan in
// each lane, then the low lane's last byte combined into the high lane).
template <typename Op>
TEXTCODECS_AVX2_INLINE __m256i ScanBytes(__m256i x, Op op) {
  x = op(x, _mm256_slli_si256(x, 1));
  x = op(x, _mm256_slli_si256(x, 2));
  x = op(x, _mm256_slli_si256(x, 4));
  x = op(x, _mm256_slli_si256(x, 8));
  const __m256i low = _mm256_permute2x128_si256(x, x, 0x08);
  return op(x, _mm256_shuffle_epi8(low, Splat(15)));
}

struct AddBytes {
  TEXTCODECS_AVX2_INLINE __m256i operator()(__m256i a, __m256i b) const { return _mm256_add_epi8(a, b); }
};
struct MaxBytes {
  TEXTCODECS_AVX2_INLINE __m256i operator()(__m256i a, __m256i b) const { return _mm256_max_epu8(a, b); }
};

// Inclusive prefix sums of the 32 bytes of x (sums below 256).
TEXTCODECS_AVX2_INLINE __m256i PrefixSums(__m256i x) { return ScanBytes(x, AddBytes()); }

// Inclusive running maxima of the 32 bytes of x, unsigned.
TEXTCODECS_AVX2_INLINE __m256i PrefixMaxima(__m256i x) { return ScanBytes(x, MaxBytes()); }

// Where the soft breaks of one block go, and what they make of its line.
struct QPBlockLine {
  uint32_t breaks;  // a bit for each byte a soft break goes before
  int32_t size;     // output bytes of the block, soft breaks included
  int32_t end;      // the line's column after the block
};

// The bits of m below bit j (j up to 32).
TEXTCODECS_AVX2_INLINE uint32_t Below(uint32_t m, int j) { return j >= 32 ? m : m & ((1u << j) - 1); }
// The bits of m above bit j (j up to 31; none above 31).
TEXTCODECS_AVX2_INLINE uint32_t Above(uint32_t m, int j) { return m & ~((2u << j) - 1); }

// The soft breaks of a block's bytes after its first CR LF, when some may
// be due there (a block dense in escapes after a line end; rare): the line's
// column at each byte is its output offset less the offset where its line
// began (a running maximum of the offsets after each CR LF, or of the soft
// break found last); the LF of a pair is never tested. `breaks` holds
// those found before the first CR LF, and `lastBreak` the offset of the
// last of them (-1 without).
TEXTCODECS_AVX2_INLINE uint32_t QPBreaksAfterLineEnds(__m256i before, __m256i due, uint32_t pairs, uint32_t escapes,
                                                      uint32_t breaks, int32_t& lastBreak) {
  const uint32_t lineStarts = pairs << 2;
  const __m256i lineStart = PrefixMaxima(_mm256_and_si256(before, BytesOfMask(lineStarts)));
  const uint32_t later = ~((lineStarts & -lineStarts) - 1) & ~(pairs << 1);
  __m256i col = _mm256_sub_epi8(before, lineStart);
  uint32_t pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, due), col)) & later;
  while (pending != 0) {
    const int j = __builtin_ctz(pending);
    breaks |= 1u << j;
    lastBreak = j + 2 * __builtin_popcount(Below(escapes, j));
    col = _mm256_sub_epi8(before, _mm256_max_epu8(lineStart, Splat(static_cast<uint8_t>(lastBreak))));
    pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, due), col)) & (~0u << j << 1) & later;
  }
  return breaks;
}

// Where the soft breaks of a block fall, with the line at `column` (below
// 75) as it starts. A break goes before an escape once the line holds more
// than 67, and before any other byte (a literal or the CR of a pair) once it
// holds 75; the LF of a pair is never tested. Blocks go at a fixed stride:
// when the last block ended in the CR of a pair, `carry` is 1, the block's
// first byte is that LF and `column` is -1 (the LF takes the line to 0).
// Up to the block's first CR LF, the line's column at each byte is `column`
// plus its output offset in the block (a prefix sum of the widths, 1 or 3),
// or that offset less the offset of the last soft break found: all bytes
// are tested at once, and each break found restarts the columns from its
// byte (a line holds at least 23 bytes, so a block has at most two breaks).
// After a CR LF no break is due unless 68 output bytes follow it in the
// block; only then are the later lines tested. A literal that fills the
// line at the block's end takes the break after it, which is counted in
// `size` (more input follows every block). The exact search, for the blocks
// QPFastLineOfBlock leaves to it.
__attribute__((noinline)) TEXTCODECS_AVX2 QPBlockLine QPLineOfBlock(uint32_t escapes, uint32_t pairs, uint32_t carry,
                                                                    int32_t column) {
  const __m256i escaped = BytesOfMask(escapes);
  const __m256i widths = _mm256_sub_epi8(Splat(1), _mm256_add_epi8(escaped, escaped));  // 1 or 3
  const __m256i before = _mm256_sub_epi8(PrefixSums(widths), widths);                   // output offsets in the block
  // A column over the threshold is one at least threshold + 1, unsigned:
  // 75 for a literal, 68 for an escape.
  const __m256i due = _mm256_sub_epi8(Splat(kQPFullLine), _mm256_and_si256(escaped, Splat(7)));
  static_assert(kQPFullLine - 7 == kQPLastColumnForEscape + 1, "the thresholds differ by 7");
  const uint32_t lineStarts = pairs << 2;                     // the byte after each pair's LF (before 32)
  const uint32_t firstLine = (lineStarts & -lineStarts) - 1;  // bytes before the first (all without)
  const uint32_t tested = firstLine & ~(pairs << 1) & ~carry;  // not the LF of a pair
  __m256i col = _mm256_add_epi8(before, Splat(static_cast<uint8_t>(column)));
  uint32_t pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, due), col)) & tested;
  uint32_t breaks = 0;
  int32_t lastBreak = -1;
  while (pending != 0) {
    const int j = __builtin_ctz(pending);
    breaks |= 1u << j;
    lastBreak = j + 2 * __builtin_popcount(Below(escapes, j));
    col = _mm256_sub_epi8(before, Splat(static_cast<uint8_t>(lastBreak)));
    pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, due), col)) & tested & (~0u << j << 1);
  }
  const int32_t total = 32 + 2 * __builtin_popcount(escapes);
  if (lineStarts != 0) {
    // A column after the first CR LF is below the output after it.
    const int first = __builtin_ctz(lineStarts);
    if (total - (first + 2 * __builtin_popcount(Below(escapes, first))) > kQPLastColumnForEscape + 1) {
      breaks = QPBreaksAfterLineEnds(before, due, pairs, escapes, breaks, lastBreak);
    }
  }
  // The last line starts after the last pair's LF (at 32 or 33 when the
  // pair ends the block: the column after it is then 0 or -1).
  int32_t lastLine = -1;
  if (pairs != 0) {
    const int j = 33 - __builtin_clz(pairs);
    lastLine = j + 2 * __builtin_popcount(Below(escapes, j));
  }
  if (lastBreak > lastLine) lastLine = lastBreak;
  int32_t end = lastLine < 0 ? column + total : total - lastLine;
  int32_t size = total + 3 * __builtin_popcount(breaks);
  if (end >= kQPFullLine) {
    size += 3;
    end = 0;
  }
  return {breaks, size, end};
}

// QPLineOfBlock without a branch on the bytes, for blocks of text: at most
// one soft break before the block's first CR LF, none after it. A line
// starts from 0 at each CR LF, so only the bytes before the first pair
// depend on `column`; the first of them over its limit takes the break,
// and no second one is due while fewer than 69 output bytes follow it in
// that line, nor any after the pair while fewer than 69 follow the pair.
// Blocks outside those bounds (rare in text: a long run dense in escapes)
// take the exact search.
TEXTCODECS_AVX2_INLINE QPBlockLine QPFastLineOfBlock(uint32_t escapes, uint32_t pairs, uint32_t carry,
                                                     int32_t column) {
  const __m256i escaped = BytesOfMask(escapes);
  const __m256i widths = _mm256_sub_epi8(Splat(1), _mm256_add_epi8(escaped, escaped));  // 1 or 3
  const __m256i before = _mm256_sub_epi8(PrefixSums(widths), widths);                   // output offsets in the block
  const __m256i due = _mm256_sub_epi8(Splat(kQPFullLine), _mm256_and_si256(escaped, Splat(7)));
  const uint32_t lineStarts = pairs << 2;
  const uint32_t firstStart = lineStarts & -lineStarts;
  const uint32_t tested = (firstStart - 1) & ~(pairs << 1) & ~carry;
  const __m256i col = _mm256_add_epi8(before, Splat(static_cast<uint8_t>(column)));
  const uint32_t due1 = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, due), col)) & tested;
  const int32_t total = 32 + 2 * __builtin_popcount(escapes);
  // Scalar steps as masks (0 or -1) and arithmetic, not branches: which way
  // they go changes from block to block. The output offset where the
  // second line starts (the block's end without one):
  const int32_t hasLines = -static_cast<int32_t>(lineStarts != 0);
  const int first = __builtin_ctz(lineStarts | 1u << 31);
  const int32_t firstLineEnd =
      ((first + 2 * __builtin_popcount(escapes & (firstStart - 1))) & hasLines) | (total & ~hasLines);
  const uint32_t breakBit = due1 & -due1;
  const int32_t broken = -static_cast<int32_t>(due1 != 0);
  const int32_t breakAt = __builtin_ctz(due1 | 1u << 31) + 2 * __builtin_popcount(escapes & (breakBit - 1));
  const int32_t slow = static_cast<int32_t>(total - firstLineEnd > kQPLastColumnForEscape + 1) |
                       (static_cast<int32_t>(firstLineEnd - breakAt > kQPLastColumnForEscape + 1) & broken);
  if (__builtin_expect(slow != 0, 0)) return QPLineOfBlock(escapes, pairs, carry, column);
  // The column after the block: from the last pair's LF on (at 32 or 33
  // when the pair ends the block: 0 or -1), else from the break, else on
  // from `column` (the break comes before the first pair).
  const int lastCR = 31 - __builtin_clz(pairs | 1);
  const int32_t afterPairs = 30 - lastCR + 2 * __builtin_popcount(Above(escapes, lastCR));
  const int32_t hasPairs = -static_cast<int32_t>(pairs != 0);
  const int32_t withoutPairs = column + total - ((column + breakAt) & broken);
  int32_t end = (afterPairs & hasPairs) | (withoutPairs & ~hasPairs);
  // A literal that filled the line takes a break after it: more input follows.
  const int32_t filled = -static_cast<int32_t>(end >= kQPFullLine);
  end &= ~filled;
  return {breakBit, total + (3 & broken) + (3 & filled), end};
}

// `n` literal bytes at p written at o + at (the stores may write 32 bytes
// from o + at, and read 32 from p), soft breaks included; more input follows
// them. Gives the new output offset.
template <bool kStore>
TEXTCODECS_AVX2_INLINE size_t EncodeRun(const uint8_t* p, size_t n, int32_t& column, uint8_t* o, size_t at) {
  if (column + static_cast<int32_t>(n) < kQPFullLine) {
    if (kStore) Store(o + at, Load(p));
    column += static_cast<int32_t>(n);
    return at + n;
  }
  while (n > 0) {
    const size_t room = static_cast<size_t>(kQPFullLine - column);
    const size_t take = n < room ? n : room;
    if (kStore) Store(o + at, Load(p));
    at += take;
    p += take;
    n -= take;
    column += static_cast<int32_t>(take);
    if (column >= kQPFullLine) {
      if (kStore) Store4(o + at, kSoftBreak);
      at += 3;
      column = 0;
    }
  }
  return at;
}

// One block at p (64 bytes readable) with a few specials: the runs between
// them copied, each special written from the table; at o + at. Gives the
// new output offset. A pair whose CR ends the block writes the CR only:
// the next block starts with its LF (`carry`) and a column of -1.
template <bool kStore>
TEXTCODECS_AVX2_INLINE size_t EncodeSparseBlock(const uint8_t* p, QPEncodeClasses k, uint32_t carry, int32_t& column,
                                                uint8_t* o, size_t at) {
  uint32_t specials = k.specials & ~(k.pairs << 1) & ~carry;  // the LF of a pair goes with its CR
  size_t from = 0;
  int32_t c = column;
  while (specials != 0) {
    const size_t j = static_cast<size_t>(__builtin_ctz(specials));
    specials &= specials - 1;
    if (j != from) at = EncodeRun<kStore>(p + from, j - from, c, o, at);
    // A CR LF pair passes and ends the line; any other byte is escaped,
    // after a soft break once the line has no room for it.
    const bool pair = (k.pairs >> j & 1) != 0;
    const bool soft = !pair && c > kQPLastColumnForEscape;
    if (kStore) Store4(o + at, kSoftBreak);
    at += soft ? 3 : 0;
    if (kStore) Store4(o + at, pair ? kLineBreak : kQPEncode.code[256 + p[j]]);
    const int32_t last = -static_cast<int32_t>(j == 31);  // a pair at 31 leaves its LF to the next block
    at += pair ? 2 + last : 3;
    c = pair ? last : (soft ? 0 : c) + 3;
    from = j + (pair ? 2 : 1);
  }
  if (from < 32) at = EncodeRun<kStore>(p + from, 32 - from, c, o, at);
  column = c;
  return at;
}

// Where the soft breaks of a block fall, a bit for each byte that one goes
// before, with no CR LF pair in the block and the line at `column` (below
// 75) as it starts. A break goes before an escape once the line holds more
// than 67, and before a literal once it holds 75. The line's column at each
// byte is its offset in the block's output since the last break, so all
// bytes are tested at once from the widths' prefix sums; each break found
// restarts the columns from its byte (a line holds at least 23 bytes, so a
// block has at most two breaks). `end` is the column after the block.
TEXTCODECS_AVX2_INLINE uint32_t QPSoftBreaks(uint32_t specials, __m256i escaped, int32_t column, int32_t& end,
                                             uint32_t tested = ~0u) {
  const __m256i widths = _mm256_sub_epi8(Splat(1), _mm256_add_epi8(escaped, escaped));  // 1 or 3
  const __m256i before = _mm256_sub_epi8(PrefixSums(widths), widths);                   // output bytes before each byte
  // A column over the threshold is one at least threshold + 1, unsigned.
  const __m256i due = _mm256_blendv_epi8(Splat(kQPFullLine), Splat(kQPLastColumnForEscape + 1), escaped);
  const int32_t total = 32 + 2 * __builtin_popcount(specials);
  __m256i at = _mm256_add_epi8(before, Splat(static_cast<uint8_t>(column)));
  uint32_t breaks = 0;
  int32_t lineStart = -column;  // the block offset where the current line began
  uint32_t pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(at, due), at)) & tested;
  while (pending != 0) {
    const int j = __builtin_ctz(pending);
    breaks |= 1u << j;
    lineStart = j + 2 * __builtin_popcount(specials & ((1u << j) - 1));
    at = _mm256_sub_epi8(before, Splat(static_cast<uint8_t>(lineStart)));
    pending = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(at, due), at)) & tested & (~0u << j << 1);
  }
  end = total - lineStart;
  return breaks;
}

// Shuffles that write four input bytes from their codes: each byte's code
// is four bytes (the byte or "=", its two digits, and one of "=", CR, LF,
// 0 by its place), and the entry for the group's key gathers the byte or
// "=XX" of each, with "=" CR LF before the one a soft break goes before;
// the rest is zero. The key is the group's escapes (4 bits) and, above
// them, its soft breaks (4 bits, at most one set: a line holds at least 23
// bytes), so that the eight keys of a block come from the two masks by a
// few shifts and ANDs. `width` is how many bytes the entry writes.
struct QPGroupTable {
  uint8_t index[256][16];
  uint8_t width[256];
};

constexpr QPGroupTable MakeQPGroupTable() {
  QPGroupTable t{};
  for (int key = 0; key < 256; ++key) {
    const int escapes = key & 15;
    const int breaks = key >> 4;
    int breakAt = 4;
    for (int c = 3; c >= 0; --c) {
      if (breaks >> c & 1) breakAt = c;
    }
    int k = 0;
    for (int c = 0; c < 4; ++c) {
      if (c == breakAt) {
        t.index[key][k++] = 3;   // "="
        t.index[key][k++] = 7;   // CR
        t.index[key][k++] = 11;  // LF
      }
      t.index[key][k++] = static_cast<uint8_t>(4 * c);
      if (escapes >> c & 1) {
        t.index[key][k++] = static_cast<uint8_t>(4 * c + 1);
        t.index[key][k++] = static_cast<uint8_t>(4 * c + 2);
      }
    }
    t.width[key] = static_cast<uint8_t>(k);
    for (; k < 16; ++k) t.index[key][k] = 0x80;
  }
  return t;
}

alignas(16) inline constexpr QPGroupTable kQPGroups = MakeQPGroupTable();

// Writes the four input bytes whose codes are the 16 bytes of `codes` at o
// (16 bytes stored), by the group's key (its low 8 bits). Gives the
// output's end.
TEXTCODECS_AVX2_INLINE uint8_t* PutGroup(uint8_t* o, __m128i codes, uint32_t key) {
  key &= 0xFF;
  const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(kQPGroups.index[key]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(codes, index));
  return o + kQPGroups.width[key];
}

// One block at p with no CR LF pair, written at o from the codes of its
// bytes, four input bytes a shuffle and a 16-byte store, soft breaks
// included: no branch on the bytes.
TEXTCODECS_AVX2_INLINE void EncodeGroupsBlock(const uint8_t* p, uint32_t escapes, QPBlockLine line, uint8_t* o) {
  // Quarters 0, 2 | 1, 3: each lane's unpacked halves are then in order.
  const __m256i v = _mm256_permute4x64_epi64(Load(p), 0xD8);
  const __m256i hex = NibbleTable('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = Splat(0x0F);
  const __m256i high = _mm256_shuffle_epi8(hex, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i low = _mm256_shuffle_epi8(hex, _mm256_and_si256(v, nibble));
  const __m256i escaped = _mm256_permute4x64_epi64(BytesOfMask(escapes), 0xD8);
  const __m256i first = _mm256_blendv_epi8(v, Splat('='), escaped);
  // The keys of groups 0, 2, 4, 6 in the bytes of `even`, of 1, 3, 5, 7 in
  // those of `odd`.
  const uint32_t even = (escapes & 0x0F0F0F0Fu) | (line.breaks & 0x0F0F0F0Fu) << 4;
  const uint32_t odd = (escapes >> 4 & 0x0F0F0F0Fu) | (line.breaks & 0xF0F0F0F0u);
  const __m256i marks = _mm256_set1_epi32(static_cast<int>('=' | kQPCR << 8 | kQPLF << 16));
  {
    const __m256i fh = _mm256_unpacklo_epi8(first, high);  // bytes 0-7 | 8-15
    const __m256i lm = _mm256_unpacklo_epi8(low, marks);
    const __m256i c02 = _mm256_unpacklo_epi16(fh, lm);  // groups 0 | 2
    const __m256i c13 = _mm256_unpackhi_epi16(fh, lm);  // groups 1 | 3
    o = PutGroup(o, _mm256_castsi256_si128(c02), even);
    o = PutGroup(o, _mm256_castsi256_si128(c13), odd);
    o = PutGroup(o, _mm256_extracti128_si256(c02, 1), even >> 8);
    o = PutGroup(o, _mm256_extracti128_si256(c13, 1), odd >> 8);
  }
  {
    const __m256i fh = _mm256_unpackhi_epi8(first, high);  // bytes 16-23 | 24-31
    const __m256i lm = _mm256_unpackhi_epi8(low, marks);
    const __m256i c46 = _mm256_unpacklo_epi16(fh, lm);
    const __m256i c57 = _mm256_unpackhi_epi16(fh, lm);
    o = PutGroup(o, _mm256_castsi256_si128(c46), even >> 16);
    o = PutGroup(o, _mm256_castsi256_si128(c57), odd >> 16);
    o = PutGroup(o, _mm256_extracti128_si256(c46, 1), even >> 24);
    o = PutGroup(o, _mm256_extracti128_si256(c57, 1), odd >> 24);
  }
  Store4(o, kSoftBreak);  // the break after a literal that filled the line (kept only then)
}

// Whether QPEncodeBlock writes a block from the codes of its bytes (many
// to escape, no CR LF pair); it then reads only its 32 bytes.
TEXTCODECS_AVX2_INLINE bool QPDenseBlock(QPEncodeClasses k, uint32_t carry) {
  return __builtin_popcount(k.specials) > kDenseBlock && (k.pairs | carry) == 0;
}

// One block at p (33 bytes readable) that is not simply copied, written at
// o (room for QPBlockRoom bytes) by the writing pass and counted by the
// counting pass, from the codes of its bytes. `carry` is 1 when its first
// byte is the LF of a pair that the last block's CR began (`column` is then
// -1). Gives the output's length.
template <bool kStore>
TEXTCODECS_AVX2_INLINE size_t QPEncodeBlock(const uint8_t* p, QPEncodeClasses k, uint32_t carry, int32_t& column,
                                            uint8_t* o) {
  QPBlockLine line;
  if (QPDenseBlock(k, carry)) {
    int32_t end;
    const uint32_t breaks = QPSoftBreaks(k.specials, BytesOfMask(k.specials), column, end);
    line = {breaks, 32 + 2 * __builtin_popcount(k.specials) + 3 * __builtin_popcount(breaks), end};
    if (end >= kQPFullLine) {  // a literal filled the line: more input follows
      line.size += 3;
      line.end = 0;
    }
    if (kStore) EncodeGroupsBlock(p, k.specials, line, o);
  } else {
    // The CR and LF of a pair pass as they are.
    const uint32_t escapes = k.specials & ~k.pairs & ~(k.pairs << 1) & ~carry;
    if (kStore) return EncodeSparseBlock<true>(p, k, carry, column, o, 0);
    line = QPFastLineOfBlock(escapes, k.pairs, carry, column);
  }
  column = line.end;
  return static_cast<size_t>(line.size);
}

// The walk's position between blocks: the next block's first byte, the
// line's column, and whether the last block ended in the CR of a pair.
struct QPEncodeAt {
  size_t i = 0;
  int32_t column = 0;
  uint32_t carry = 0;
};

// The last bytes that go by the steps where no more are left.
constexpr size_t kQPTailSteps = 8;

// The last 32 bytes or fewer (more than a few: a few steps cost less) as
// one block from its codes, where they hold no CR LF: the input's last 32
// bytes, the `skip` before them written already, with a CR after the end,
// so that a final space or tab is escaped as before a line end (and a
// final CR is none of a pair). The skipped bytes count as literals and
// take no soft break; their output is written and left out. No break
// follows a literal that fills the line: the text ends there. Gives the
// output's length, its bytes from o + 32 - left on in the writing pass
// (the stores reach kQPEncodeBlockRoom bytes from o); 0, and nothing
// written, where the bytes hold a pair. Out of line, and by value: inlined
// into QPEncodeRest it cost i386 the registers of the last blocks there,
// and a sink by reference kept the count in memory.
template <bool kStore>
__attribute__((noinline)) TEXTCODECS_AVX2 size_t QPEncodeTail(const uint8_t* src, size_t length, size_t left,
                                                             int32_t column, uint8_t* o) {
  const size_t skip = 32 - left;
  const uint8_t* const p = src + length - 32;
  const __m256i v = Load(p);
  const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, Splat(kQPCR), 0x21), v, 1);
  const QPEncodeClasses k = QPClassesOf(v, next);
  const uint32_t valid = ~0u << skip;
  if ((k.pairs & valid) != 0) return 0;
  const uint32_t escapes = k.specials & valid;
  int32_t end;
  const uint32_t breaks = QPSoftBreaks(escapes, BytesOfMask(escapes), column - static_cast<int32_t>(skip), end, valid);
  if (kStore) EncodeGroupsBlock(p, escapes, QPBlockLine{breaks, 0, 0}, o);
  return left + 2 * static_cast<size_t>(__builtin_popcount(escapes)) +
         3 * static_cast<size_t>(__builtin_popcount(breaks));
}

// The rest of the input once the main loop stops: its last blocks (while
// 33 bytes are left), each written through a buffer that is copied out,
// then the last bytes by QPEncodeTail or the steps. Gives the sink.
template <typename Sink>
__attribute__((noinline)) TEXTCODECS_AVX2 Sink QPEncodeRest(const uint8_t* src, size_t length, QPEncodeAt at,
                                                            Sink out) {
  uint8_t last[96] = {};  // what follows the input's end is read, never written out
  uint8_t spill[kStores<Sink> ? kQPEncodeBlockRoom : 1];
  while (length - at.i >= 33) {
    // The classes read 33 bytes, and so does a block written from its
    // codes (dense, without a pair), and the counting pass reads no more:
    // those read the input where it is. The writing of other blocks may
    // read 64 bytes, from a copy.
    const uint8_t* p = src + at.i;
    const QPEncodeClasses k = QPClasses(p);
    if (kStores<Sink> && !QPDenseBlock(k, at.carry)) {
      const size_t left = length - at.i;
      const size_t copied = left < sizeof last ? left : sizeof last;
      memcpy(last, p, copied);
      p = last;
    }
    size_t n = 32;
    const bool copy = k.specials == 0 && at.column + 32 < kQPFullLine;
    if (copy) {
      at.column += 32;
    } else {
      n = QPEncodeBlock<kStores<Sink>>(p, k, at.carry, at.column, spill);
    }
    if constexpr (kStores<Sink>) {
      static_cast<WritingSink&>(out).PutRun(copy ? p : spill, n);
    } else {
      out.count += n;
    }
    at.carry = k.pairs >> 31;
    at.i += 32;
  }
  QuotedPrintableEncodeState st;
  st.i = at.i;
  st.column = at.column;
  if (at.carry != 0) {  // the LF of the last block's pair
    out.Put(kQPLF);
    st.i += 1;
    st.column = 0;
  }
  const size_t left = length - st.i;
  if (left > kQPTailSteps) {
    const size_t n = QPEncodeTail<kStores<Sink>>(src, length, left, st.column, spill);
    if (n != 0) {
      if constexpr (kStores<Sink>) {
        static_cast<WritingSink&>(out).PutRun(spill + (32 - left), n);
      } else {
        out.count += n;
      }
      return out;
    }
  }
  while (st.i < length) QuotedPrintableEncodeStep(src, length, st, out);
  return out;
}

// Where the main loop stopped, and the sink as it left it.
template <typename Sink>
struct QPEncodeStop {
  QPEncodeAt at;
  Sink out;
};

// The widest line (its output without soft breaks) that takes at most one
// break: the first comes at an offset of 68 to 75, and what follows it
// (at most 70 bytes) has no escape that ends past 70.
constexpr int32_t kQPOneBreakLine = kQPLastColumnForEscape + 1 + kQPLastColumnForEscape + 3;
static_assert(kQPOneBreakLine == 138, "68 before the break, 70 after it");

// The room a block of the lines may store into: the widest block's output
// (96) and its break (3), then its bytes from the break on written again
// after the break, whose stores stay within 104 bytes of their start.
constexpr size_t kQPLinesRoom = 32 * 3 + 3 + 104;
#if !defined(__i386__)
// The most a block of the lines advances the output: its widest output and
// its break.
constexpr size_t kQPLinesAdvance = 32 * 3 + 3;
#endif

// What the column walk gives for a line's output where it stopped without a
// pair block: a line's output after its CR is -1 at the least.
constexpr int32_t kQPColumnsEnd = -2;

// Where the column walk of the writing pass stopped: the next block, the
// line's column and carry there, and, where a block with a pair ended it,
// the output of its last line so far without breaks (-1 after a CR at
// byte 31; else kQPColumnsEnd: no room, or no block left).
template <typename Sink>
struct QPColumnsStop {
  const uint8_t* p;
  int32_t column;
  uint32_t carry;
  int32_t lineOut;
  Sink out;
};

// The writing pass's column walk: blocks from p to `last` with the line's
// column kept as they go, until no room for a block is left or, with
// `kToLines`, a block with a CR LF pair (after which the lines take over
// again). For lines too wide for the lines (binary data), and for inputs
// too short for them. A function of its own over its own copy of the sink,
// so that its registers do not cost the lines' loop (i386 has few).
template <bool kToLines, typename Sink>
__attribute__((noinline)) TEXTCODECS_AVX2 QPColumnsStop<Sink> QPEncodeColumns(const uint8_t* p,
                                                                             const uint8_t* const last,
                                                                             int32_t column, uint32_t carry,
                                                                             Sink out) {
  for (; p <= last; p += 32) {
    const QPEncodeClasses k = QPClasses(p);
    if (k.specials == 0 && column + 32 < kQPFullLine) {
      uint8_t* o = out.Reserve(32);
      if (o == nullptr) break;
      Store(o, Load(p));
      out.Advance(o + 32);
      column += 32;
      carry = 0;
      continue;
    }
    uint8_t* o = out.Reserve(QPBlockRoom(k.specials));
    if (o == nullptr) break;
    out.Advance(o + QPEncodeBlock<true>(p, k, carry, column, o));
    const uint32_t pairs = k.pairs;
    const uint32_t escapes = k.specials & ~(pairs | pairs << 1 | carry);
    carry = pairs >> 31;
    if (kToLines && pairs != 0) {
      const int lastCR = 31 - __builtin_clz(pairs);
      const int32_t lineOut = 30 - lastCR + 2 * __builtin_popcount(Above(escapes, lastCR));
      return {p + 32, column, carry, lineOut, out};
    }
  }
  return {p, column, carry, kQPColumnsEnd, out};
}

// The writing pass's lines, from p to `last`. Text goes by lines, as the
// counting pass does: the offsets are the output without soft breaks (a
// line's width does not depend on the breaks before it), so a block's bytes
// find their columns from where their line began, and the line's one soft
// break goes before its first byte over its limit, found for the whole
// block at once. No column is carried from escape to escape, nor from block
// to block: only where the line began and whether it has had its break. A
// block of a line that stays at most 138 bytes wide (so that it takes at
// most one break), with at most one pair and no break due after it, is
// written from the codes of its bytes, 8 bytes a shuffle; with a break, the
// bytes from the break on are written again after it. The lines stop at
// any other block, where the column walk takes over, or where the output
// has no room for a block. In: the column, the line's output so far
// without breaks and the carry, as the column walk leaves them; out: the
// same where the lines stopped (the column may be 75: a literal filled the
// line at the last block's end, whose break the lines leave to the next
// byte). A function without calls, so that its constants stay in registers.
template <typename Sink>
__attribute__((noinline)) TEXTCODECS_AVX2 QPColumnsStop<Sink> QPEncodeLines(const uint8_t* p,
                                                                           const uint8_t* const last,
                                                                           int32_t column, int32_t lineOut,
                                                                           uint32_t carry, Sink out) {
  uint32_t u = 0;                                        // the output so far without soft breaks
  uint32_t lineAt = 0u - static_cast<uint32_t>(lineOut);  // where the current line began, in those offsets
  uint32_t colZero = 0u - static_cast<uint32_t>(column);  // where its column is 0 (its start or its break)
  uint32_t broken = column != lineOut;                    // whether the line has had its break
  // The classes of each block come one block ahead (the loop stops where
  // the next block's are not readable), so that the branch on the break,
  // which text takes at random, waits on the scalar steps alone.
  if (last - p < 32) return {p, column, carry, lineOut, out};
  QPEncodeClasses next = QPClasses(p);
  // The room is checked once for a run of blocks, not at each: a block
  // advances the output by at most kQPLinesAdvance and stores no further
  // than kQPLinesRoom from where it starts, so with `room` bytes left
  // (room - kQPLinesRoom) / kQPLinesAdvance + 1 blocks fit. On i386 a run
  // is one block: the longer runs made its loop 3 % slower.
  bool stopped = false;
  while (!stopped && last - p >= 32 && out.Room() >= kQPLinesRoom) {
#if defined(__i386__)
    const size_t fit = 1;
#else
    const size_t fit = (out.Room() - kQPLinesRoom) / kQPLinesAdvance + 1;
#endif
    const size_t left = static_cast<size_t>(last - p) / 32;
    const uint8_t* const stop = p + 32 * (fit < left ? fit : left);
    for (; p != stop; p += 32) {
      const QPEncodeClasses k = next;
      next = QPClasses(p + 32);
      const uint32_t pairs = k.pairs;
      const uint32_t escapes = k.specials & ~(pairs | pairs << 1 | carry);
      const uint32_t total = 32 + 2 * static_cast<uint32_t>(__builtin_popcount(escapes));
      const uint32_t c0 = u - lineAt;  // the line's width before the block (-1 after a CR at 31)
      // The last pair's CR and the output of its block after its LF.
      const int lastCR = 31 - __builtin_clz(pairs | 1);
      const uint32_t crAt = static_cast<uint32_t>(lastCR + 2 * __builtin_popcount(escapes & ((1u << lastCR) - 1)));
      const uint32_t afterPair = total - crAt - 2;
      const bool slow = (pairs & (pairs - 1)) != 0 || c0 + total > static_cast<uint32_t>(kQPOneBreakLine) ||
                        (pairs != 0 && static_cast<int32_t>(afterPair) > kQPLastColumnForEscape + 1);
      if (__builtin_expect(slow, 0)) {
        stopped = true;
        break;
      }
      uint8_t* o = out.Reserve(0);
      const __m256i escaped = BytesOfMask(escapes);
      EncodeEscaped32<'='>(o, Load(p), escaped, escapes);
      // Whether a break is due, from the last byte of each limit that is
      // tested (columns only grow): a few scalar steps on the masks, so that
      // the branch, which text takes at random, is settled early; where the
      // break goes is then found for the block's bytes at once.
      const uint32_t lineStarts = pairs << 2;
      const uint32_t tested = ((lineStarts & -lineStarts) - 1) & ~(pairs << 1) & ~carry & (broken - 1);
      const uint32_t testedLiterals = tested & ~escapes;
      const uint32_t testedEscapes = tested & escapes;
      const int lastLiteral = 31 - __builtin_clz(testedLiterals | 1);
      const int lastEscape = 31 - __builtin_clz(testedEscapes | 1);
      const int32_t literalAt =
          static_cast<int32_t>(c0) + lastLiteral + 2 * __builtin_popcount(escapes & ((1u << lastLiteral) - 1));
      const int32_t escapeAt =
          static_cast<int32_t>(c0) + lastEscape + 2 * __builtin_popcount(escapes & ((1u << lastEscape) - 1));
      const bool due = (testedLiterals != 0 && literalAt >= kQPFullLine) ||
                       (testedEscapes != 0 && escapeAt > kQPLastColumnForEscape);
      uint32_t size = total;
      if (due) {
        const __m256i widths = _mm256_sub_epi8(Splat(1), _mm256_add_epi8(escaped, escaped));  // 1 or 3
        const __m256i before = _mm256_sub_epi8(PrefixSums(widths), widths);  // output offsets in the block
        const __m256i limit = _mm256_sub_epi8(Splat(kQPFullLine), _mm256_and_si256(escaped, Splat(7)));
        const __m256i col = _mm256_add_epi8(before, Splat(static_cast<uint8_t>(c0)));
        const uint32_t dueBits = Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(col, limit), col)) & tested;
        const int b = __builtin_ctz(dueBits);
        const uint32_t at = static_cast<uint32_t>(b + 2 * __builtin_popcount(escapes & ((1u << b) - 1)));
        Store4(o + at, kSoftBreak);
        const uint32_t rest = escapes >> b;
        EncodeEscaped32<'='>(o + at + 3, Load(p + b), BytesOfMask(rest), rest);
        size += 3;
        colZero = u + at;
        broken = 1;
      }
      out.Advance(o + size);
      // A pair starts the line again, by a mask in place of a branch: whether
      // a block holds a pair changes from block to block. The barrier keeps
      // the compiler from turning the mask back into a branch.
      uint32_t pairMask = -static_cast<uint32_t>(pairs != 0);
      __asm__("" : "+r"(pairMask));
      lineAt = ((u + crAt + 2) & pairMask) | (lineAt & ~pairMask);
      colZero = (lineAt & pairMask) | (colZero & ~pairMask);
      broken &= ~pairMask;
      u += total;
      carry = pairs >> 31;
    }
  }
  return {p, static_cast<int32_t>(u - colZero), carry, static_cast<int32_t>(u - lineAt), out};
}

// The input length from which the writing pass goes by lines. On text
// that is new to the branch predictor the lines are faster from about this
// length on (the column walk's branches at every escape are what they
// save). Timed on one text repeated call after call, the column walk looks
// faster below 512 KiB: the predictor then learns that text's
// branches, which it cannot do for the fresh text of real calls.
constexpr size_t kQPLinesFrom = 512;

// The main loop: blocks at a fixed stride while 64 bytes are left and the
// output has room for the block, so that no block's loads wait on the
// block before: the lines, and the column walk where they stop. Over its
// own copy of the sink, so that nothing after it costs its registers.
template <typename Sink>
__attribute__((noinline)) TEXTCODECS_AVX2 QPEncodeStop<Sink> QPEncodeMain(const uint8_t* src, size_t length, Sink out) {
  static_assert(kStores<Sink>, "the counting pass goes through QPCountMain");
  const uint8_t* const last = src + (length - 64);  // the walk sends only inputs of 64 bytes or more
  QPColumnsStop<Sink> at = {src, 0, 0, 0, out};
  for (;;) {
    at = QPEncodeLines(at.p, last, at.column, at.lineOut, at.carry, at.out);
    if (at.column >= kQPFullLine) {
      // A literal filled the line at the last block's end.
      at.out.Put('=', kQPCR, kQPLF);
      at.column = 0;
    }
    if (at.p > last) break;
    at = QPEncodeColumns<true>(at.p, last, at.column, at.carry, at.out);
    if (at.lineOut == kQPColumnsEnd) break;
  }
  return {QPEncodeAt{static_cast<size_t>(at.p - src), at.column, at.carry}, at.out};
}

// Where QPCountColumnWalk hands back to the lines: the block after one with
// a pair whose last line has no break (the column is the output of that
// line so far), or where the blocks end.
struct QPCountColumns {
  QPEncodeAt at;
  uint64_t count;
  size_t lineStart;
};

// The counting pass's column walk, block by block from `at` with `count`
// bytes counted, until a block with a pair leaves its last line without a
// break: the column is then the output after its start (a break after the
// start, or one after a literal that filled the line, leaves less). A
// function of its own, so that its registers do not cost the lines' loop.
__attribute__((noinline)) TEXTCODECS_AVX2 QPCountColumns QPCountColumnWalk(const uint8_t* src, size_t length,
                                                                           QPEncodeAt at, uint64_t count,
                                                                           bool wide) {
  // Where the line began, for the width of the line a pair ends. After a
  // line too wide for the lines' walk, only a line of 130 bytes or fewer
  // hands back: text of wide lines stays here, where it costs no more.
  size_t lineFrom = wide ? 0 : at.i;
  bool known = !wide;
  // The blocks' bytes are summed in 32 bits, which i386 keeps in a
  // register (the 64-bit count was an add and a carry into the stack each
  // block), and added to the count every chunk: 2^23 blocks of at most
  // 128 output bytes each stay under 2^30.
  constexpr size_t kChunk = size_t{1} << 28;
  for (;;) {
    const size_t limit = length - at.i > kChunk ? at.i + kChunk : length;
    uint32_t chunkCount = 0;
    while (limit - at.i >= 33) {
      const QPEncodeClasses k = QPClasses(src + at.i);
      const uint32_t pairs = k.pairs;
      const uint32_t carry = at.carry;
      chunkCount += static_cast<uint32_t>(QPEncodeBlock<false>(src + at.i, k, carry, at.column, nullptr));
      at.carry = pairs >> 31;
      at.i += 32;
      if (pairs != 0) {
        const int last = 31 - __builtin_clz(pairs);
        const uint32_t escapes = k.specials & ~pairs & ~(pairs << 1) & ~carry;
        const int32_t after = 30 - last + 2 * __builtin_popcount(Above(escapes, last));
        const size_t first = at.i - 32 + static_cast<size_t>(__builtin_ctz(pairs));
        const bool narrow = known && first - lineFrom <= 130;
        const size_t next = at.i - 32 + static_cast<size_t>(last) + 2;
        if (narrow && at.column == after) return {at, count + chunkCount, next};
        // Pairs after the first end lines that start in the block: short.
        known = true;
        lineFrom = (pairs & (pairs - 1)) != 0 ? next - 32 : next;
      }
    }
    count += chunkCount;
    if (limit == length) break;
  }
  return {at, count, at.i};
}

// The output offsets of the counting pass's lines in the blocks that
// QPCountPairs takes, without soft breaks (a line's width is the same with or
// without the breaks before it), 32-bit, from where the block's first line
// began (negative offsets wrap; only differences count).
struct QPCountLines {
  uint32_t line;    // where the line's output began
  uint32_t breaks;  // the soft breaks so far
};

// The count at an offset of the lines, from the count at offset 0.
TEXTCODECS_AVX2_INLINE uint64_t QPCountAt(uint64_t count, uint32_t offset) {
  return count + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset)));
}

// Whether a line `width` bytes wide (without breaks, at most 138) takes
// its soft break. It takes one exactly when a byte of it is over its limit
// at the column of its offset in the line: the CR at 75 or more (a literal
// at 75 or more is followed by it), or an escape at 68 or more. The last
// escape before the CR, k bytes before it, begins at width - k - 2 (the
// bytes between are literals), so on a line of 71 to 74 bytes the break
// comes exactly when an escape is among the width - 70 bytes before the
// CR: when `window`, the escape bits of the 4 bytes before the CR (the
// byte before it highest), has one of its top width - 70 bits set: a
// table of the windows that break, by the width. (Computed in place of the
// table, it counted 1 MiB of text 10 % slower natively and no faster on
// i386.)
struct QPLineEndTable {
  uint16_t breaks[kQPOneBreakLine + 1];  // by the width: a bit for each window that takes a break
};

constexpr QPLineEndTable MakeQPLineEndTable() {
  QPLineEndTable t{};
  for (int width = 0; width <= kQPOneBreakLine; ++width) {
    const int near = width - (kQPLastColumnForEscape + 3);  // bytes before the CR where an escape is over
    for (int window = 0; window < 16; ++window) {
      const bool over = width >= kQPFullLine || (near > 0 && (window >> (4 - near)) != 0);
      if (over) t.breaks[width] = static_cast<uint16_t>(t.breaks[width] | 1u << window);
    }
  }
  return t;
}

inline constexpr QPLineEndTable kQPLineEnd = MakeQPLineEndTable();

// Every width up to 138 has its entry, so the lookup needs no bound.
TEXTCODECS_AVX2_INLINE uint32_t QPLineBreaks(uint32_t width, uint32_t window) {
  return static_cast<uint32_t>(kQPLineEnd.breaks[width]) >> window & 1;
}

// The window of QPLineBreaks for a CR at r in a block whose escapes are
// `escapes`, with `before` the escape bits of the last 4 bytes of the
// block before (its bits 28 to 31, at 0 to 3): bits r to r + 3 of the 36
// bits of those 4 bytes and the block, by one double shift (on i386 a
// shrd, where the select between the two words took a dozen instructions
// and a register).
TEXTCODECS_AVX2_INLINE uint32_t QPWindow(uint32_t escapes, uint32_t before, int r) {
#if defined(__i386__)
  uint32_t low = escapes << 4 | before;
  __asm__("shrdl %%cl, %1, %0" : "+r"(low) : "r"(escapes >> 28), "c"(r) : "cc");
  return low & 15;
#else
  return static_cast<uint32_t>((uint64_t{escapes} << 4 | before) >> r) & 15;
#endif
}

// The lines of a block with two pairs or more, or whose last line may be
// too wide, whose output begins `block` bytes after its first line began:
// each pair's line takes its break in turn, the lines' offsets counted from
// that line's start. `wideAt` is an offset in the block before which a
// line wider than 138 bytes ends (with the lines as at its start; 32 for
// the line after the block's last pair), else -1. By value: a reference
// would keep the main loop's lines in memory.
struct QPCountPairsResult {
  QPCountLines l;
  int wideAt;
};

__attribute__((noinline)) TEXTCODECS_AVX2 QPCountPairsResult QPCountPairs(uint32_t escapes, uint32_t before,
                                                                          uint32_t pairs, uint32_t block,
                                                                          uint32_t total) {
  QPCountLines l = {0, 0};
  while (pairs != 0) {
    const int j = __builtin_ctz(pairs);
    pairs &= pairs - 1;
    const uint32_t cr = block + static_cast<uint32_t>(j + 2 * __builtin_popcount(escapes & ((1u << j) - 1)));
    if (cr - l.line > kQPOneBreakLine) return {l, j};
    l.breaks += QPLineBreaks(cr - l.line, QPWindow(escapes, before, j));
    l.line = cr + 2;
  }
  return {l, block + total - l.line > kQPOneBreakLine ? 32 : -1};
}

// Where the line holding the byte at i began: after the last CR LF whose
// CR is before i (i + 1 bytes readable), or at 0.
TEXTCODECS_AVX2_INLINE size_t QPLineStartBefore(const uint8_t* src, size_t i) {
  for (size_t j = i + 1; j >= 2; --j) {
    if (src[j - 2] == kQPCR && src[j - 1] == kQPLF) return j;
  }
  return 0;
}

// The counting pass's main loop, over blocks while 33 bytes are left (it
// reads no more than a block's classes do). On text it goes a line at a
// time and decides each line's soft break at its CR LF from its width
// (QPLineBreaks): where its CR's output begins less where the line's
// began. The offsets leave the breaks out, so no block waits on the break
// of the line before, and no column is kept: a block adds its bytes (2
// more for each escape) and, at its pair, the line's break to a count of
// its own. Blocks with two pairs or more, or whose bytes take the line
// past 138, take the pairs in turn. A line wider than 138 bytes goes to
// the column walk from the line's start, which hands back after a block
// with a pair whose last line has no break. The lines stop at the line
// the input's last blocks begin in, which the last blocks take from its
// start. Every line is at most 138 bytes wide at every block, so its
// start is found by looking back for the CR LF before it (no block keeps
// it). Input whose first block looks binary starts in the column walk.
__attribute__((noinline)) TEXTCODECS_AVX2 QPEncodeStop<CountingSink> QPCountMain(const uint8_t* src, size_t length,
                                                                                 CountingSink out) {
  constexpr size_t kStretch = size_t{1} << 28;
  size_t i = 0;
  uint32_t carry = 0;
  uint32_t before = 0;         // the escapes of the last 4 bytes of the block before
  uint64_t count = out.count;  // the output before the stretch
  // Two values carry the lines from block to block: the stretch's output
  // so far, soft breaks included, and the current line's output before the
  // block, without its break (where the line began is the difference). In
  // place of the line's start and the break count beside the block's
  // offset, one register fewer: i386 kept them all on the stack.
  uint32_t made = 0;
  uint32_t line = 0;
  // Binary input: a first block without a pair and dense in escapes starts
  // a line too wide for the lines. It goes to the column walk from the
  // start, so that the first blocks are neither counted twice nor looked
  // back over (at 100 bytes that was a quarter of the count).
  size_t wideFrom = 0;  // where the column walk starts
  bool wide = false;
  {
    const QPEncodeClasses k = QPClasses(src);
    wide = k.pairs == 0 && __builtin_popcount(k.specials) > kDenseBlock;
  }
  while (length - i >= 33) {
    if (!wide) {
      const uint8_t* p = src + i;
      const uint8_t* const last = src + (length - 33 - i > kStretch ? i + kStretch : length - 33);
      int wideAt = -1;
      for (; p <= last; p += 32) {
        const QPEncodeClasses k = QPCountClasses(p);
        const uint32_t pairs = k.pairs;
        const uint32_t escapes = k.specials & ~(pairs | pairs << 1 | carry);
        const uint32_t total = 32 + 2 * static_cast<uint32_t>(__builtin_popcount(escapes));
        if (__builtin_expect(static_cast<int>((pairs & (pairs - 1)) != 0) |
                                 static_cast<int>(line + total > kQPOneBreakLine),
                             0)) {
          // The pairs with offsets from where the line began.
          const QPCountPairsResult lines = QPCountPairs(escapes, before, pairs, line, total);
          if (lines.wideAt >= 0) {
            // The output up to the wide line's start.
            count = QPCountAt(count + made, lines.l.line - line) + 3 * uint64_t{lines.l.breaks};
            made = 0;
            wideAt = lines.wideAt;
            break;
          }
          made += total + 3 * lines.l.breaks;
          line = line + total - lines.l.line;
        } else {
          // The block's pair, if any (none: bit 31, not taken). The choices
          // go by a mask in place of a branch: whether a block holds a pair
          // changes from block to block. The barrier keeps the compiler
          // from turning the mask back into a branch.
          const int r = __builtin_ctz(pairs | 1u << 31);
          const uint32_t cr = static_cast<uint32_t>(r + 2 * __builtin_popcount(escapes & ((1u << r) - 1)));
          uint32_t pairMask = -static_cast<uint32_t>(pairs != 0);
          __asm__("" : "+r"(pairMask));
          const uint32_t ended = (line + cr) & pairMask;  // the width of the line the pair ends
          uint32_t added = total + 3 * QPLineBreaks(ended, QPWindow(escapes, before, r));
          __asm__("" : "+r"(added));
          made += added;
          line = line + total - ((ended + 2) & pairMask);
        }
        carry = pairs >> 31;
        before = escapes >> 28;
      }
      i = static_cast<size_t>(p - src);
      if (wideAt < 0) {
        // The next stretch.
        count += made;
        made = 0;
        continue;
      }
      // The column walk from the line's start, where the column is 0.
      wideFrom = QPLineStartBefore(src, i + static_cast<size_t>(wideAt));
    }
    wide = false;
    {
      const QPCountColumns back = QPCountColumnWalk(src, length, QPEncodeAt{wideFrom, 0, 0}, count, true);
      if (length - back.at.i < 33) {
        out.count = back.count;
        return {back.at, out};
      }
      // No break in the line so far: it began `column` bytes back.
      i = back.at.i;
      carry = back.at.carry;
      // The block before's escapes at its end (its first byte's class is
      // never looked at).
      const QPEncodeClasses k = QPClasses(src + i - 32);
      before = (k.specials & ~(k.pairs | k.pairs << 1)) >> 28;
      count = back.count;
      line = static_cast<uint32_t>(back.at.column);
    }
  }
  // The last blocks take the line from its start.
  out.count = QPCountAt(count + made, 0u - line);
  return {QPEncodeAt{QPLineStartBefore(src, i), 0, 0}, out};
}

// The walk goes by blocks while 64 bytes are left and the output has room
// for the block; then, while 33 are left (a block's classes read the byte
// after it), through a buffer that is copied out (QPEncodeRest): the
// classes, the counting pass and dense blocks read the input in place,
// other blocks are written from a copy of its last bytes. The last 9 to 32
// bytes go as one block through QPEncodeTail; only 8 or fewer, or a tail
// holding a CR LF, take the steps. The writing pass goes by lines from
// `linesFrom` input bytes on.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPEncodeWalk(const uint8_t* src, size_t length, Sink& out,
                                         size_t linesFrom = kQPLinesFrom) {
  if (length < 64) {
    QuotedPrintableEncodeState st;
    while (st.i < length) QuotedPrintableEncodeStep(src, length, st, out);
    return;
  }
  if constexpr (kStores<Sink>) {
    if (length < linesFrom) {
      const QPColumnsStop<Sink> stop = QPEncodeColumns<false>(src, src + (length - 64), 0, 0, out);
      out = QPEncodeRest(src, length, QPEncodeAt{static_cast<size_t>(stop.p - src), stop.column, stop.carry},
                         stop.out);
      return;
    }
    const QPEncodeStop<Sink> stop = QPEncodeMain(src, length, out);
    out = QPEncodeRest(src, length, stop.at, stop.out);
  } else {
    const QPEncodeStop<Sink> stop = QPCountMain(src, length, out);
    out = QPEncodeRest(src, length, stop.at, stop.out);
  }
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

TEXTCODECS_AVX2 void QuotedPrintableEncodeByLines(const uint8_t* src, int32_t length, uint8_t* dst,
                                                  int32_t encodedLength) {
  FastSink out(dst, static_cast<size_t>(encodedLength), src + length);
  QPEncodeWalk(src, static_cast<size_t>(length), out, 0);
  out.Finish();
}

}  // namespace avx2
}  // namespace textcodecs
