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

// Whether the encoder writes the `length` bytes at src (fewer than a line
// holds, so no soft break) as they are: 0x21-0x7E other than "=", and spaces
// or tabs followed by neither a line end nor the end.
inline bool QuotedPrintableEncodeCopies(const uint8_t* src, size_t length) {
  using namespace swar;
  auto specials = [](const uint8_t* p) {
    const Word v = Load(p), next = Load(p + 1);
    const Word x = v & kLow7;
    const Word printable = ~v & ((x + kOnes * (0x80 - 0x21)) & ~(x + kOnes * (0x80 - 0x7F))) & ~Equal(v, '=');
    const Word blankKept = Blank(v) & ~Low(next);
    return ~(printable | blankKept) & kHigh;
  };
  auto printable = [](uint8_t b) { return (b >= 0x21) & (b <= 0x7E) & (b != '='); };
  if (length > sizeof(Word)) {
    // As the decoder's test: whole words, the word before the last byte,
    // and the last byte, where a space or tab is escaped.
    Word found = 0;
    for (size_t i = 0; i + sizeof(Word) + 1 <= length; i += sizeof(Word)) found |= specials(src + i);
    found |= specials(src + length - 1 - sizeof(Word));
    return found == 0 && printable(src[length - 1]);
  }
  bool special = false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    const bool last = i + 1 == length;
    const uint8_t next = last ? 0 : src[i + 1];
    const bool literal = printable(b), blank = IsBlank(b), nextEnd = IsLineEnd(next);
    special |= !(literal | (blank & !last & !nextEnd));
  }
  return !special;
}

}  // namespace textcodecs
