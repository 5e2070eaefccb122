// Whether a short quoted-printable input is its own output, tested a
// machine word at a time (SIMD within a register, no vector instructions,
// so it runs wherever the plain walk does).
//
// Short strings are what scripts pass most, and most of them need no
// escaping or decoding at all; the plain walk decides byte by byte with
// branches that the text's spaces make unpredictable. These tests are
// conservative: they may answer "no" where the walk would copy anyway (CR LF
// pairs, runs of blanks), never "yes" where it would not, and a "no" sends
// the input to the plain walk as before.
//
// References:
//   - Exact per-byte zero tests in a word ("Determine if a word has a zero
//     byte"), S. E. Anderson, Bit Twiddling Hacks; per-byte ranges by
//     adding to the low seven bits, as in H. S. Warren, Hacker's Delight,
//     ch. 6.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <emmintrin.h>

#include "codecs/bits.h"
#include "codecs/hex.h"
#include "codecs/quoted_printable_walk.h"

namespace textcodecs {
namespace swar {

using Word = uintptr_t;  // 4 bytes on i386, 8 on x86-64
constexpr Word kOnes = ~Word{0} / 0xFF;
constexpr Word kHigh = kOnes * 0x80;
constexpr Word kLow7 = kOnes * 0x7F;

inline Word Load(const uint8_t* p) {
  Word w;
  memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of every byte of v that is zero, and only of those.
inline Word ZeroBytes(Word v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }
inline Word Equal(Word v, uint8_t c) { return ZeroBytes(v ^ (kOnes * c)); }
inline Word Blank(Word v) { return Equal(v, kQPSpace) | Equal(v, kQPTab); }
inline Word LineEnd(Word v) { return Equal(v, kQPCR) | Equal(v, kQPLF); }
// The high bit of every byte of v at most 0x20: a superset of white space
// and line ends in fewer steps.
inline Word Low(Word v) { return ~(((v & kLow7) + kOnes * (0x80 - 0x21)) | v) & kHigh; }

inline bool IsBlank(uint8_t b) { return b == kQPSpace || b == kQPTab; }
inline bool IsLineEnd(uint8_t b) { return b == kQPCR || b == kQPLF; }

}  // namespace swar

// Copies the `length` bytes at src to dst, a word at a time (the last word
// overlapping the one before it), inline: a call to memcpy costs as much as
// the copy at these sizes.
inline void CopyShort(const uint8_t* src, size_t length, uint8_t* dst) {
  using swar::Word;
  if (length >= sizeof(Word)) {
    for (size_t i = 0; i + sizeof(Word) <= length; i += sizeof(Word)) memcpy(dst + i, src + i, sizeof(Word));
    memcpy(dst + length - sizeof(Word), src + length - sizeof(Word), sizeof(Word));
    return;
  }
  for (size_t i = 0; i < length; ++i) dst[i] = src[i];
}

// Whether the decoder writes the `length` bytes at src as they are: no "=",
// and no space or tab followed by white space, a line end or the end.
inline bool QuotedPrintableDecodeCopies(const uint8_t* src, size_t length) {
  using namespace swar;
  auto stops = [](const uint8_t* p) {
    const Word v = Load(p), next = Load(p + 1);
    return Equal(v, '=') | (Low(v) & Low(next));
  };
  if (length > sizeof(Word)) {
    // Whole words, then the word before the last byte (overlapping the one
    // before it) and the last byte, which has no byte after it.
    Word found = 0;
    for (size_t i = 0; i + sizeof(Word) + 1 <= length; i += sizeof(Word)) found |= stops(src + i);
    found |= stops(src + length - 1 - sizeof(Word));
    const uint8_t b = src[length - 1];
    return found == 0 && b != '=' && !IsBlank(b);
  }
  bool stop = false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    const bool last = i + 1 == length;
    const uint8_t next = last ? 0 : src[i + 1];
    const bool blank = IsBlank(b), nextBlank = IsBlank(next), nextEnd = IsLineEnd(next);
    stop |= (b == '=') | (blank & (last | nextBlank | nextEnd));
  }
  return !stop;
}

// The high bits of the bytes of m (no other bits set), packed into the low
// bits of the result, first byte lowest: one multiplication gathers them
// into the top byte, where no two partial products meet.
inline uint32_t PackHighBits(swar::Word m) {
  constexpr swar::Word kGather = sizeof(swar::Word) == 8 ? static_cast<swar::Word>(0x0102040810204080ull) : 0x01020408u;
  return static_cast<uint32_t>(((m >> 7) * kGather) >> (8 * (sizeof(swar::Word) - 1)));
}

// A short input whose decoding is plain: past a run of spaces and tabs at
// its end (which the decoder drops), no "=" in its last two bytes, "=" at
// least three apart, and no byte at or below 0x20 followed by another (so
// no white space held before a line end, and no "=" CR LF). Then every "="
// takes away two bytes wherever its escape or soft break goes, and its
// digits or the byte after its CR or LF are in the text. `body` is the
// length without that final run; the "=" are marked a bit each, byte i in
// bit i % 32 of word i / 32 (two 32-bit words: the inputs are under 64
// bytes, and i386 has no cheap 64-bit shift).
struct QuotedPrintableShortPlan {
  size_t body;
  size_t equals;
  uint32_t marks[2];
};

inline bool QuotedPrintableShortDecodePlan(const uint8_t* src, size_t length, QuotedPrintableShortPlan* plan) {
  using namespace swar;
  size_t n = length;
  while (n > 0 && IsBlank(src[n - 1])) --n;
  if (n < sizeof(Word) + 1 || n > 64 || src[n - 1] == '=' || src[n - 2] == '=') return false;
  // Words whose byte after them is in the body, then the last such word
  // (overlapping the one before it; marks are ORed, so twice is once).
  uint32_t low = 0, high = 0;
  Word lows = 0;
  auto scan = [&](size_t i) {
    const Word v = Load(src + i), next = Load(src + i + 1);
    lows |= Low(v) & Low(next);
    const uint32_t m = PackHighBits(Equal(v, '='));
    if (i < 32) {
      low |= m << i;
      if (i + sizeof(Word) > 32) high |= m >> (32 - i);
    } else {
      high |= m << (i - 32);
    }
  };
  size_t i = 0;
  for (; i + sizeof(Word) + 1 <= n; i += sizeof(Word)) scan(i);
  scan(n - 1 - sizeof(Word));
  // "=" closer than three, also across the two words.
  const uint32_t close = (low & (low << 1 | low << 2)) | (high & (high << 1 | high << 2 | low >> 30 | low >> 31));
  if ((lows | close) != 0) return false;
  plan->body = n;
  plan->equals = CountBits(low) + CountBits(high);
  plan->marks[0] = low;
  plan->marks[1] = high;
  return true;
}

// The decoded bytes of a plain short input (its plan above), exactly
// `size` (= body - 2 * equals) of them at dst: the runs between "=" copied a
// word at a time while the input and the output have room for a whole word
// (the bytes past a run are rewritten by what follows), each escape's byte
// from the digit tables, soft breaks skipped.
inline void QuotedPrintableShortDecode(const uint8_t* src, size_t length, const QuotedPrintableShortPlan& plan,
                                       uint8_t* dst, size_t size) {
  using swar::Word;
  uint8_t* const wordsEnd = dst + size - (size < sizeof(Word) ? size : sizeof(Word) - 1);
  const uint8_t* const inWordsEnd = src + length - (sizeof(Word) - 1);
  uint8_t* o = dst;
  const uint8_t* from = src;
  auto run = [&](const uint8_t* to) {
    // Whole words while both sides have room, then byte by byte.
    while (from < to && o < wordsEnd && from < inWordsEnd) {
      memcpy(o, from, sizeof(Word));
      const size_t step = static_cast<size_t>(to - from) < sizeof(Word) ? static_cast<size_t>(to - from) : sizeof(Word);
      o += step;
      from += step;
    }
    while (from < to) *o++ = *from++;
  };
  for (int w = 0; w < 2; ++w) {
    for (uint32_t left = plan.marks[w]; left != 0; left &= left - 1) {
      const uint8_t* const at = src + static_cast<size_t>(w) * 32 + static_cast<size_t>(__builtin_ctz(left));
      run(at);
      const uint8_t first = at[1];
      if (swar::IsLineEnd(first)) {  // a soft break of "=" and CR or LF
        from = at + 2;
      } else {
        *o++ = static_cast<uint8_t>(kEscapeDigits.high[first] | kEscapeDigits.low[at[2]]);
        from = at + 3;
      }
    }
  }
  run(src + plan.body);
}

// Where SSE2 is part of the baseline (the native build), decoder input of
// 16 bytes or more is classified 16 bytes at a time into a bit per byte
// (the last block ending at the input's end, overlapping the one before),
// and the copy test and the plan above become a few operations on those
// bits, in one look for the count and one for the decoder. The i386 build
// takes the vector scan further below, through the kernel table on CPUs
// with SSSE3 (the word-at-a-time tests above on the others, an SSE2-only
// CPU among them). The section is compiled for SSE2 on i386, where only
// code reached that way calls it.
#if !defined(__SSE2__)
// Tested at the pop below: the target pragma may itself define __SSE2__.
#define TEXTCODECS_SHORT_SSE2_PUSHED 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
#endif
struct QuotedPrintableShortBits {
  uint64_t equals;  // "="
  uint64_t blank;   // space, tab
  uint64_t low;     // bytes at or below 0x20 (white space, CR, LF)
  uint32_t equalsCount;
};

// Sixteen zeros, then sixteen ones: 16 bytes from 16 - k are k zeros, then
// ones, which leave out of the "=" count the first k bytes of the last
// block (those that the block before it already counted).
alignas(32) inline constexpr uint8_t kQPCountFrom[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

inline QuotedPrintableShortBits QuotedPrintableShortClassify(const uint8_t* src, size_t length) {
  QuotedPrintableShortBits bits{0, 0, 0, 0};
  __m128i count = _mm_setzero_si128();  // the "=" bytes, summed in two 64-bit lanes
  auto block = [&](size_t at, __m128i counted) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    auto is = [&](uint8_t b) { return _mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(b))); };
    auto mask = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))); };
    const __m128i equals = is('=');
    bits.equals |= mask(equals) << at;
    bits.blank |= mask(_mm_or_si128(is(kQPSpace), is(kQPTab))) << at;
    bits.low |= mask(_mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(0x20)), c)) << at;
    count = _mm_add_epi64(count, _mm_sad_epu8(_mm_and_si128(equals, counted), _mm_setzero_si128()));
  };
  size_t at = 0;
  for (; at + 16 < length; at += 16) block(at, _mm_set1_epi8(1));
  const size_t overlap = at - (length - 16);
  block(length - 16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQPCountFrom + 16 - overlap)));
  bits.equalsCount = static_cast<uint32_t>(_mm_cvtsi128_si32(count) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(count, count)));
  return bits;
}

// Whether the decoder writes the input as it is: no "=", and no blank
// followed by a byte at or below 0x20 or by the end (a superset of the
// white space and line ends that would make the decoder hold or drop it).
inline bool QuotedPrintableShortCopies(const QuotedPrintableShortBits& bits, size_t length) {
  return (bits.equals | (bits.blank & (bits.low >> 1 | uint64_t{1} << (length - 1)))) == 0;
}

// The plan of QuotedPrintableShortDecodePlan on the bits, and one case
// more: an input that does not end in blanks may end in an "=" whose
// escape runs past the end ("=" last: one byte, 0; "=" and one byte: a
// soft break when that byte is CR or LF, else one byte from that digit).
// `body` is the input less its final blanks; `tail` the bit of such a
// last "=", which is not in `escapes`.
struct QuotedPrintableShortLayout {
  size_t body;
  size_t size;  // the decoded length
  uint64_t escapes;
  uint64_t tail;
};

// False when the input is not of this kind (then the walk decides).
inline bool QuotedPrintableShortLayoutOf(const uint8_t* src, size_t length, const QuotedPrintableShortBits& bits,
                                         QuotedPrintableShortLayout* layout) {
  const uint64_t kept = ~bits.blank & ((uint64_t{1} << length) - 1);
  if (kept == 0) return false;
  const size_t n = 64 - static_cast<size_t>(__builtin_clzll(kept));
  const uint64_t body = (uint64_t{1} << n) - 1;
  const uint64_t e = bits.equals;
  const uint64_t tail = e & ~(body >> 2);  // "=" in the body's last two bytes
  const uint64_t bad = (e & (e << 1 | e << 2)) | (bits.low & bits.low >> 1 & body >> 1);
  if (bad != 0 || (tail != 0 && n != length)) return false;
  size_t size = n - 2 * bits.equalsCount;
  if (tail != 0) size += (tail >> (n - 1)) != 0 ? 2 : swar::IsLineEnd(src[n - 1]) ? 0 : 1;
  layout->body = n;
  layout->size = size;
  layout->escapes = e & ~tail;
  layout->tail = tail;
  return true;
}

// Copies the k bytes at src to dst, writing exactly those k bytes: two
// overlapping loads and stores of 8 (or 4) bytes, or one to three bytes.
inline void CopyExact16(const uint8_t* src, size_t k, uint8_t* dst) {
  if (k >= 8) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + k - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + k - 8, &b, 8);
  } else if (k >= 4) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + k - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + k - 4, &b, 4);
  } else if (k != 0) {
    dst[0] = src[0];
    dst[k / 2] = src[k / 2];
    dst[k - 1] = src[k - 1];
  }
}

// Copies the run from `from` up to `to` to `o` and moves both past it:
// 16-byte blocks, then the last up to 16 bytes exactly.
inline void CopyRun(const uint8_t*& from, const uint8_t* to, uint8_t*& o) {
  size_t k = static_cast<size_t>(to - from);
  for (; k > 16; k -= 16, from += 16, o += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  CopyExact16(from, k, o);
  o += k;
}

// The decoded bytes of an input of that layout, exactly layout.size of
// them at dst: the runs between "=" copied (16-byte blocks, then the last
// up to 16 bytes of a run exactly), each escape's byte from the digit
// tables, soft breaks skipped. Every store is inside the output.
inline void QuotedPrintableShortDecodeLayout(const uint8_t* src, const QuotedPrintableShortLayout& layout,
                                             uint8_t* dst) {
  const uint8_t* from = src;
  uint8_t* o = dst;
  auto run = [&](const uint8_t* to) { CopyRun(from, to, o); };
  for (uint64_t left = layout.escapes; left != 0; left &= left - 1) {
    const uint8_t* const at = src + __builtin_ctzll(left);
    run(at);
    const uint8_t first = at[1];
    if (swar::IsLineEnd(first)) {  // a soft break of "=" and CR or LF
      from = at + 2;
    } else {
      *o++ = static_cast<uint8_t>(kEscapeDigits.high[first] | kEscapeDigits.low[at[2]]);
      from = at + 3;
    }
  }
  if (layout.tail == 0) return run(src + layout.body);
  const size_t at = static_cast<size_t>(__builtin_ctzll(layout.tail));
  run(src + at);
  if (at + 1 == layout.body) {
    *o = 0;  // an escape without digits
  } else if (!swar::IsLineEnd(src[at + 1])) {
    *o = kEscapeDigits.high[src[at + 1]];
  }
}

// The same tests kept in vector registers, for the i386 build, where the
// 64-bit masks above do not fit the general registers (six of them for
// three masks, spilled on every block). Each byte is compared with the one or two after
// it through loads one and two bytes on (the last block, ending at the
// input's end, shifts its own bytes down instead, so nothing past the input
// is read), and only the "=" of each block become bits. For input of 16 to
// 63 bytes.
struct QuotedPrintableShortScan {
  bool copies;  // the decoder writes the input as it is
  // No "=" within two of another, no two bytes at or below 0x20 in a row
  // (blanks the end drops included: conservative, those go to the walk).
  bool plain;
  uint32_t equalsCount;
  uint32_t equals[4];  // the "=" of each block, the last block's without those counted before
};

inline void QuotedPrintableShortScanOf(const uint8_t* src, size_t length, QuotedPrintableShortScan* scan) {
  const __m128i equalsByte = _mm_set1_epi8('='), space = _mm_set1_epi8(kQPSpace), tab = _mm_set1_epi8(kQPTab);
  const __m128i lowest = _mm_set1_epi8(0x20);
  __m128i stops = _mm_setzero_si128(), bad = _mm_setzero_si128(), count = _mm_setzero_si128();
  auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)); };
  auto low = [&](__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, lowest), v); };
  auto block = [&](__m128i c, __m128i next, __m128i after, __m128i counted) {
    const __m128i e = _mm_cmpeq_epi8(c, equalsByte);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(c, tab));
    const __m128i lowNext = low(next);
    stops = _mm_or_si128(stops, _mm_or_si128(e, _mm_and_si128(blank, lowNext)));
    const __m128i close = _mm_or_si128(_mm_cmpeq_epi8(next, equalsByte), _mm_cmpeq_epi8(after, equalsByte));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_and_si128(e, close), _mm_and_si128(low(c), lowNext)));
    const __m128i kept = _mm_and_si128(e, counted);
    count = _mm_add_epi64(count, _mm_sad_epu8(_mm_and_si128(kept, _mm_set1_epi8(1)), _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(kept));
  };
  size_t at = 0, b = 0;
  for (; at + 16 < length; at += 16, ++b) {
    const __m128i next = load(at + 1);
    // Two on from the block's last byte is past the input when one on ends it.
    const __m128i after = at + 18 <= length ? load(at + 2) : _mm_srli_si128(next, 1);
    scan->equals[b] = block(load(at), next, after, _mm_set1_epi8(-1));
  }
  // The last block: its bytes shifted down stand for the ones after them,
  // with 0xFF (neither "=" nor low) past the end; the bytes the block
  // before covered are not counted again.
  const size_t overlap = at - (length - 16);
  const __m128i c = load(length - 16);
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i next = _mm_or_si128(_mm_srli_si128(c, 1), _mm_slli_si128(ones, 15));
  const __m128i after = _mm_or_si128(_mm_srli_si128(c, 2), _mm_slli_si128(ones, 14));
  const __m128i counted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kQPCountFrom + 16 - overlap));
  scan->equals[b] = block(c, next, after, _mm_cmpeq_epi8(counted, _mm_set1_epi8(1))) >> overlap;
  // A blank that ends the input is held, then dropped: no copy.
  stops = _mm_or_si128(stops, _mm_and_si128(_mm_slli_si128(ones, 15), _mm_or_si128(_mm_cmpeq_epi8(c, space), _mm_cmpeq_epi8(c, tab))));
  scan->copies = _mm_movemask_epi8(stops) == 0;
  scan->plain = _mm_movemask_epi8(bad) == 0;
  scan->equalsCount = static_cast<uint32_t>(_mm_cvtsi128_si32(count) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(count, count)));
}

// The decoded length of a plain input whose body (the input less the
// blanks the decoder drops at its end) is n bytes: two bytes less for each
// "=", but an "=" in the last two bytes, whose escape the end cuts short
// (as QuotedPrintableShortLayoutOf; the caller sends the case where blanks
// follow such an "=" to the walk).
inline size_t QuotedPrintableShortScanSize(const uint8_t* src, size_t n, const QuotedPrintableShortScan& scan) {
  size_t size = n - 2 * scan.equalsCount;
  if (src[n - 1] == '=') {
    size += 2;
  } else if (src[n - 2] == '=') {
    size += swar::IsLineEnd(src[n - 1]) ? 0 : 1;
  }
  return size;
}

// The decoded bytes of a plain input of `length` bytes, exactly `size` of
// them at dst (its ScanSize, as QuotedPrintableShortDecodeLayout), the "="
// taken block by block, the body's final run ending where the output does.
inline void QuotedPrintableShortDecodeScan(const uint8_t* src, size_t length, const QuotedPrintableShortScan& scan,
                                           uint8_t* dst, size_t size) {
  const uint8_t* from = src;
  uint8_t* o = dst;
  auto run = [&](const uint8_t* to) { CopyRun(from, to, o); };
  const size_t blocks = (length - 1) / 16 + 1;
  for (size_t b = 0; b < blocks; ++b) {
    for (uint32_t left = scan.equals[b]; left != 0; left &= left - 1) {
      const size_t at = b * 16 + static_cast<size_t>(__builtin_ctz(left));
      if (src + at != from) run(src + at);
      if (at + 2 >= length) {  // an escape the end cuts short (no blanks after it, no "=")
        if (at + 1 == length) {
          *o = 0;
        } else if (!swar::IsLineEnd(src[at + 1])) {
          *o = kEscapeDigits.high[src[at + 1]];
        }
        return;
      }
      const uint8_t first = src[at + 1];
      if (swar::IsLineEnd(first)) {  // a soft break of "=" and CR or LF
        from = src + at + 2;
      } else {
        *o++ = static_cast<uint8_t>(kEscapeDigits.high[first] | kEscapeDigits.low[src[at + 2]]);
        from = src + at + 3;
      }
    }
  }
  run(from + (size - static_cast<size_t>(o - dst)));
}
#if defined(TEXTCODECS_SHORT_SSE2_PUSHED)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#undef TEXTCODECS_SHORT_SSE2_PUSHED
#endif

// What the quoted-printable encoder writes for a byte, indexed by the byte
// plus 256 when it is escaped: the byte, or "=" and its two digits (as one
// 4-byte store, the fourth byte overwritten by what follows). The AVX2
// encoder writes from it too.
struct QPEncodeTable {
  uint32_t code[512];
};

constexpr QPEncodeTable MakeQPEncodeTable() {
  QPEncodeTable t{};
  for (int b = 0; b < 256; ++b) {
    t.code[b] = static_cast<uint32_t>(b);
    t.code[256 + b] = static_cast<uint32_t>('=') | static_cast<uint32_t>(kHexDigits[b >> 4]) << 8 |
                      static_cast<uint32_t>(kHexDigits[b & 15]) << 16;
  }
  return t;
}

inline constexpr QPEncodeTable kQPEncode = MakeQPEncodeTable();

// The short encoder's table: for each byte, its code as in kQPEncode (the
// byte, or "=" and its two digits) in the low three bytes and its output
// width in the top byte: 1 for a literal (space and tab included: only the
// text's last byte can make them escapes, and that one is taken apart), 3
// for an escape, and 128 for CR and LF, which no short output takes (any
// sum that holds one is over the 70 a short output may reach).
struct QPShortEncodeTable {
  uint32_t code[256];
};

constexpr uint32_t kQPShortLineEndWidth = 128;

constexpr QPShortEncodeTable MakeQPShortEncodeTable() {
  QPShortEncodeTable t{};
  for (int b = 0; b < 256; ++b) {
    const bool literal = (b >= 0x21 && b <= 0x7E && b != '=') || b == kQPSpace || b == kQPTab;
    uint32_t width = literal ? 1 : 3;
    if (b == kQPCR || b == kQPLF) width = kQPShortLineEndWidth;
    t.code[b] = (literal ? kQPEncode.code[b] : kQPEncode.code[256 + b]) | width << 24;
  }
  return t;
}

inline constexpr QPShortEncodeTable kQPShortEncode = MakeQPShortEncodeTable();

// The width of the last byte of a short text: a space or tab there is
// escaped.
inline uint32_t QPShortLastCode(uint8_t b) {
  return swar::IsBlank(b) ? (kQPEncode.code[256 + b] | uint32_t{3} << 24) : kQPShortEncode.code[b];
}

// The encoder on a short input with no CR or LF whose output cannot reach
// a soft break: each byte is itself or its "=XX" escape, so the output's
// length is the sum of the bytes' widths from the table (two table loads
// and an add a byte, no branch on the bytes). Gives that length, or -1
// when the input has a CR or LF or the output is long enough that a soft
// break might be due (then the walk decides). A soft break is due before
// an escape once the line holds 68, and after a literal once it holds 75:
// an output of at most 70 has room for both.
inline int64_t QuotedPrintableShortEncodedLength(const uint8_t* src, size_t length) {
  if (length == 0) return 0;
  // Two sums, so that the adds of neighbouring bytes do not wait on each
  // other.
  uint32_t even = 0, odd = 0;
  size_t i = 0;
  for (; i + 2 < length; i += 2) {
    even += kQPShortEncode.code[src[i]] >> 24;
    odd += kQPShortEncode.code[src[i + 1]] >> 24;
  }
  for (; i + 1 < length; ++i) even += kQPShortEncode.code[src[i]] >> 24;
  const uint32_t total = even + odd + (QPShortLastCode(src[length - 1]) >> 24);
  return total <= 70 ? static_cast<int64_t>(total) : -1;
}

// Writes a short input's encoding into the `size` bytes at dst where it is
// each byte's code, one table store per byte with no branch on the byte:
// 4-byte stores while the output has room for them (the fourth byte is
// overwritten by what follows) and byte by byte in its last bytes. (Stores
// straight to the output: a buffer on the stack copied out after would
// wait on store forwarding across the overlapping stores.) Every store is
// kept inside the `size` bytes. Gives false, having written some of them,
// where that encoding is not `size` bytes long (a CR or LF, or a soft break
// the walk would add): the caller then has the walk write the output.
// Where it is, no soft break was due (breaks only lengthen the output) and
// the output is the walk's.
inline bool QuotedPrintableShortEncode(const uint8_t* src, size_t length, uint8_t* dst, size_t size) {
  if (length == 0) return size == 0;
  const size_t last = length - 1;
  size_t at = 0;
  size_t i = 0;
  for (; i < last; ++i) {
    if (at + 4 > size) break;
    const uint32_t code = kQPShortEncode.code[src[i]];
    memcpy(dst + at, &code, 4);
    at += code >> 24;
  }
  auto putTail = [&](uint32_t code) {
    const size_t width = code >> 24;
    if (width > size - at) return false;  // at <= size holds here
    dst[at] = static_cast<uint8_t>(code);
    if (width == 3) {
      dst[at + 1] = static_cast<uint8_t>(code >> 8);
      dst[at + 2] = static_cast<uint8_t>(code >> 16);
    }
    at += width;
    return true;
  };
  if (at > size) return false;
  for (; i < last; ++i) {
    if (!putTail(kQPShortEncode.code[src[i]])) return false;
  }
  if (!putTail(QPShortLastCode(src[last]))) return false;
  return at == size;
}

}  // namespace textcodecs
