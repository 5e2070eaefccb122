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
// References:
//   - N. Galbreath, MODP_B64 (stringencoders, 2005): a group decoded as four
//     table lookups ORed together, one table per position in the group with
//     each symbol's bits already where they land in the output word, and a
//     marker bit that no valid group sets for bytes outside the alphabet.
#pragma once

#include <stdint.h>
#include <string.h>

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

// The symbols of clean text, or -1 for the walk to count.
inline int32_t Symbols(const uint8_t* src, int32_t length) {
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

// Decodes clean text into exactly decodedLength bytes and returns true; for
// other text returns false, having written only inside those bytes (what
// the walk then overwrites): a group with a foreign byte decodes to junk
// that is never kept.
inline bool Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  const int32_t n = Base64Body(src, length);
  if (Base64DecodedLength(n) != decodedLength) return false;
  const int32_t rest = n & 3;
  const uint8_t* const whole = src + (n & ~3);  // the end of the whole groups
  // Four-byte stores while a byte of output follows: for every whole group
  // but the last, and for the last too when a short group follows it.
  const uint8_t* const stores = rest >= 2 || whole == src ? whole : whole - 4;
  uint32_t seen = 0;
  for (; src != stores; src += 4, dst += 3) {
    const uint32_t bits = Group(src);
    seen |= bits;
    PutGroup(dst, bits);
  }
  if (src != whole) {
    const uint32_t bits = Group(src);
    seen |= bits;
    dst[0] = static_cast<uint8_t>(bits);
    dst[1] = static_cast<uint8_t>(bits >> 8);
    dst[2] = static_cast<uint8_t>(bits >> 16);
    src += 4;
    dst += 3;
  }
  // A short last group: two symbols give one byte, three give two, a lone
  // one (an alphabet character, as the body ends in one) nothing; the
  // leftover low bits are dropped unchecked.
  if (rest >= 2) {
    const uint32_t c = rest == 3 ? kGroupTables.at[2][src[2]] : 0;
    const uint32_t bits = kGroupTables.at[0][src[0]] | kGroupTables.at[1][src[1]] | c;
    seen |= bits;
    dst[0] = static_cast<uint8_t>(bits);
    if (rest == 3) dst[1] = static_cast<uint8_t>(bits >> 8);
  }
  return (seen & kNotSymbol) == 0;
}

}  // namespace base64_short
}  // namespace textcodecs
