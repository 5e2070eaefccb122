// Short Base64 text (under kKernelMinLength bytes) without the byte-by-byte
// walk, for the common case of clean text: alphabet characters, then at
// most a run of other bytes ("=" padding, a line end) that adds nothing.
//
// The plain walk spends its time on a branch per byte and, when decoding, on
// a chain through the 6-bit accumulator and the group counter. Here a text
// is looked at once from its end, to find the last alphabet character; every
// byte before it must then be in the alphabet, which one OR of the table
// values over them settles (kNotBase64 has the high bit set, no 6-bit value
// has), and whole groups decode four table values at a time. Text that
// fails the test (a foreign byte or an "=" before its last alphabet
// character) goes to the plain walk as before, so the result is always the
// walk's.
//
// The encoder's short path turns each group into its four characters with
// two lookups in a table of character pairs (one entry per 12 bits) and one
// 4-byte store, where the walk makes four lookups and four byte stores.
//
// Where SSE2 is part of the baseline (the native build) the counting pass
// classifies 16 bytes at a time with range compares; the i386 build keeps
// the table lookups.
//
// References:
//   - W. Mula, "Base64 encoding with SIMD instructions" (0x80.pl notes,
//     2016), the scalar variants: a group's 24 bits read as one big-endian
//     word and two characters looked up at a time in a 4096-entry table.
//   - N. Galbreath, MODP_B64 (stringencoders, 2005): a group decoded as four
//     table lookups ORed together, one table per position in the group with
//     each symbol's bits already where they land in the output word, and a
//     marker bit that no valid group sets for bytes outside the alphabet.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/base64.h"

namespace textcodecs {
namespace base64_short {

inline uint32_t Value(uint8_t c) { return gBase64DecodeTable.value[c]; }

// Whether all `n` bytes at src are alphabet characters; then the walk counts
// exactly n symbols, since an "=" (not in the alphabet) is not among them.
inline bool AllAlphabet(const uint8_t* src, int32_t n) {
  uint32_t seen = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) seen |= Value(src[i]) | Value(src[i + 1]) | Value(src[i + 2]) | Value(src[i + 3]);
  for (; i < n; ++i) seen |= Value(src[i]);
  return (seen & 0x80) == 0;
}

#if defined(__SSE2__)
// One bit per byte of the 16 at src: set for the 64 alphabet characters.
// SSE2 has signed byte compares only, so each range is moved to start at
// -128 and tested with one "less than". Three tests cover the alphabet:
// with 0x20 set in every byte, capitals and small letters fall in one
// range ("a" to "z" then holds nothing else), "/" sits just below "0" so
// that it and the digits are one range of eleven, and "+" is compared
// alone.
inline uint32_t AlphabetBits16(const uint8_t* src) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  auto in = [](__m128i x, char lo, int count) {
    const __m128i moved = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  const __m128i letters = in(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 26);
  const __m128i slashAndDigits = in(c, '/', 11);
  const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(letters, _mm_or_si128(slashAndDigits, plus))));
}
#endif

// The symbols of clean text, or -1 for the walk to count.
inline int32_t Symbols(const uint8_t* src, int32_t length) {
#if defined(__SSE2__)
  // 16 bytes and more: a bit per byte from blocks of 16 (the last one
  // ending at the text's end, overlapping the one before). The text is
  // clean when its alphabet bits are one run from its first byte, and the
  // walk then counts exactly that run.
  if (length >= 16) {
    uint64_t bits = 0;
    for (int32_t at = 0; at + 16 < length; at += 16) bits |= uint64_t{AlphabetBits16(src + at)} << at;
    bits |= uint64_t{AlphabetBits16(src + length - 16)} << (length - 16);
    // One run from bit 0: its length is its trailing ones (no popcount
    // instruction in the baseline; length < 64 leaves a zero above it).
    return (bits & (bits + 1)) == 0 ? __builtin_ctzll(~bits) : -1;
  }
#endif
  const int32_t n = Base64Body(src, length);
  return AllAlphabet(src, n) ? n : -1;
}

// Each symbol's bits in place in a little-endian word of the group's three
// bytes, one table per position in the group, so that a group is four
// lookups ORed together and one store. A byte outside the alphabet gives
// kNotSymbol, which no ORed group of symbols has a bit of.
constexpr uint32_t kNotSymbol = 0x80000000u;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the group tables place bytes for a little-endian store");

struct GroupTables {
  uint32_t at[4][256];
};

constexpr GroupTables MakeGroupTables() {
  GroupTables t{};
  for (int c = 0; c < 256; ++c) {
    const uint32_t v = gBase64DecodeTable.value[c];
    const bool symbol = v != kNotBase64;
    t.at[0][c] = symbol ? v << 2 : kNotSymbol;                         // byte 0, bits 7..2
    t.at[1][c] = symbol ? (v >> 4) | (v & 15) << 12 : kNotSymbol;      // byte 0 bits 1..0, byte 1 bits 7..4
    t.at[2][c] = symbol ? (v >> 2) << 8 | (v & 3) << 22 : kNotSymbol;  // byte 1 bits 3..0, byte 2 bits 7..6
    t.at[3][c] = symbol ? v << 16 : kNotSymbol;                        // byte 2 bits 5..0
  }
  return t;
}

inline constexpr GroupTables kGroupTables = MakeGroupTables();

// The group's three bytes in the low 24 bits, in memory order.
inline uint32_t Group(const uint8_t* p) {
  return kGroupTables.at[0][p[0]] | kGroupTables.at[1][p[1]] | kGroupTables.at[2][p[2]] | kGroupTables.at[3][p[3]];
}

// The group's three bytes first in memory, a fourth after them for the
// next store to overwrite.
inline void PutGroup(uint8_t* dst, uint32_t bits) { memcpy(dst, &bits, 4); }

// Decodes the body of clean text (its first n bytes, n from Base64Body)
// into its Base64DecodedLength(n) bytes and returns true; for other text
// returns false, having written only inside those bytes (what the walk
// then overwrites): a group with a foreign byte decodes to junk that is
// never kept.
inline bool Decode(const uint8_t* src, int32_t n, uint8_t* dst) {
  const int32_t groups = n >> 2;
  const int32_t rest = n & 3;
  // Four-byte stores while a byte of output follows the group's three: for
  // every whole group but the last, and for the last too when a short
  // group follows it.
  const int32_t stores = rest >= 2 ? groups : groups - 1;
  // Each group's marker bit is tested as it comes (a branch that stays
  // untaken on clean text), not ORed up: an accumulator would take a
  // register that i386 does not have and go through the stack.
  int32_t k = 0;
  for (; k < stores; ++k) {
    const uint32_t bits = Group(src + 4 * k);
    if ((bits & kNotSymbol) != 0) return false;
    PutGroup(dst + 3 * k, bits);
  }
  if (rest >= 2) {
    // A short last group: two symbols give one byte, three give two; the
    // leftover low bits are dropped unchecked.
    const uint8_t* const p = src + 4 * k;
    uint8_t* const out = dst + 3 * k;
    const uint32_t c = rest == 3 ? kGroupTables.at[2][p[2]] : 0;
    const uint32_t last = kGroupTables.at[0][p[0]] | kGroupTables.at[1][p[1]] | c;
    out[0] = static_cast<uint8_t>(last);
    if (rest == 3) out[1] = static_cast<uint8_t>(last >> 8);
    return (last & kNotSymbol) == 0;
  } else if (groups != 0) {
    // The output ends with this group (a lone symbol after it, always an
    // alphabet character as the body ends in one, adds nothing): a 2-byte
    // and a 1-byte store.
    const uint32_t last = Group(src + 4 * k);
    uint8_t* const out = dst + 3 * k;
    const uint16_t low = static_cast<uint16_t>(last);
    memcpy(out, &low, 2);
    out[2] = static_cast<uint8_t>(last >> 16);
    return (last & kNotSymbol) == 0;
  }
  return true;
}

// Two characters for each 12-bit value, the first in the low byte, so that
// a group is two lookups and one little-endian store.
struct PairTable {
  uint16_t pair[4096];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.pair[v] = static_cast<uint16_t>(static_cast<uint8_t>(kBase64Alphabet[v >> 6]) |
                                      static_cast<uint8_t>(kBase64Alphabet[v & 63]) << 8);
  }
  return t;
}

inline constexpr PairTable kPairTable = MakePairTable();

// The four characters of the 24 bits in the low bits of `bits`, the first
// in the low byte.
inline uint32_t Chars(uint32_t bits) {
  return kPairTable.pair[bits >> 12] | uint32_t{kPairTable.pair[bits & 0xFFF]} << 16;
}

inline void PutChars(uint8_t* dst, uint32_t bits) {
  const uint32_t chars = Chars(bits);
  memcpy(dst, &chars, 4);
}

// Writes exactly Base64EncodedLength(length, wrapWidth) bytes, as the walk
// does: a CR LF after every wrapWidth / 4 groups (the short last group
// counts as one), none when wrapWidth is not positive.
inline void Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst) {
  if (length <= 0) return;
  const int32_t full = length / 3;
  const int32_t groupsPerLine = wrapWidth > 0 ? wrapWidth / 4 : INT32_MAX;  // then no break is reached
  int32_t left = groupsPerLine;
  auto lineEnd = [&] {
    if (--left != 0) return;
    dst[0] = '\r';
    dst[1] = '\n';
    dst += 2;
    left = groupsPerLine;
  };
  // A group with a byte after it is one 4-byte load; the last full group
  // of a text of whole groups is read a byte at a time.
  const uint8_t* const wordsEnd = src + (length % 3 == 0 ? length - 3 : full * 3);
  for (; src != wordsEnd; src += 3) {
    uint32_t word;
    memcpy(&word, src, 4);
    PutChars(dst, __builtin_bswap32(word) >> 8);
    dst += 4;
    lineEnd();
  }
  if (length % 3 == 0) {
    PutChars(dst, uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2]);
    dst += 4;
    return lineEnd();
  }
  // One or two bytes left: two or three characters and the padding.
  const uint32_t bits = uint32_t{src[0]} << 16 | (length % 3 == 2 ? uint32_t{src[1]} << 8 : 0);
  const uint32_t chars = Chars(bits);
  const uint32_t padded = length % 3 == 2 ? (chars & 0x00FFFFFFu) | uint32_t{'='} << 24
                                          : (chars & 0x0000FFFFu) | uint32_t{'='} << 16 | uint32_t{'='} << 24;
  memcpy(dst, &padded, 4);
  dst += 4;
  lineEnd();
}

}  // namespace base64_short
}  // namespace textcodecs
