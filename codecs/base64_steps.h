// The plain Base64 decoding rules as steps for the vector decoders: where a
// block holds a byte outside the alphabet, a kernel writes the full groups
// before it and hands over to these steps until a group boundary lines up
// again, then goes back to the vector.
#pragma once

#include <stdint.h>

#include "codecs/base64.h"
#include "codecs/base64_short.h"

namespace textcodecs {

// The symbols gathered towards the next group: `pending` 6-bit values, the
// latest in the low bits of `bits`. The vector runs only at pending == 0.
struct Base64Group {
  uint32_t bits = 0;
  int pending = 0;
};

// Applies the plain rules from p: to the end of the input when `toEnd`,
// otherwise past the byte that stopped the vector and on to the next group
// boundary. Writes every completed group at out. Returns false at the first
// "=", which ends the text.
__attribute__((always_inline)) inline bool Base64PlainSteps(const uint8_t*& p, const uint8_t* end, bool toEnd,
                                                            uint8_t*& out, Base64Group& group) {
  bool moved = false;
  while (p < end) {
    const uint8_t c = *p;
    if (c == '=') return false;
    const uint8_t v = gBase64DecodeTable.value[c];
    if (v == kNotBase64) {
      ++p;
      moved = true;
      continue;
    }
    if (!toEnd && moved && group.pending == 0) break;
    group.bits = (group.bits << 6) | v;
    ++p;
    moved = true;
    if (++group.pending == 4) {
      out[0] = static_cast<uint8_t>(group.bits >> 16);
      out[1] = static_cast<uint8_t>(group.bits >> 8);
      out[2] = static_cast<uint8_t>(group.bits);
      out += 3;
      group.pending = 0;
    }
  }
  return true;
}

// The rest of a text once the vector can no longer run (less than a block
// of input or of output left), from a group boundary to the end: groups of
// four alphabet characters by the short decoder's tables (four lookups and
// one store where the plain rules take four steps), and the plain rules for
// a group that holds another byte, past it to the next group boundary. The
// 4-byte stores run while four bytes of output are left (the fourth is
// written again by what follows), a last group of three bytes is stored a
// byte at a time, and the plain rules take the text from where fewer than
// four characters or three bytes of output are left. Returns the output's
// new end.
__attribute__((always_inline)) inline uint8_t* Base64GroupSteps(const uint8_t* p, const uint8_t* end, uint8_t* out,
                                                                const uint8_t* outEnd, Base64Group& group) {
  for (;;) {
    uint32_t bits = 0;
    while (end - p >= 4 && outEnd - out >= 3) {
      bits = base64_short::Group(p);
      if ((bits & base64_short::kNotSymbol) != 0) break;
      if (outEnd - out == 3) {
        out[0] = static_cast<uint8_t>(bits);
        out[1] = static_cast<uint8_t>(bits >> 8);
        out[2] = static_cast<uint8_t>(bits >> 16);
      } else {
        base64_short::PutGroup(out, bits);
      }
      p += 4;
      out += 3;
    }
    const bool toEnd = end - p < 4 || outEnd - out < 3;
    if (!Base64PlainSteps(p, end, toEnd, out, group) || p >= end) return out;
  }
}

// Writes a short last group (two or three symbols give one or two bytes;
// their leftover low bits are dropped unchecked) and returns the new end.
__attribute__((always_inline)) inline uint8_t* Base64FinishGroup(uint8_t* out, const Base64Group& group) {
  if (group.pending == 2) *out++ = static_cast<uint8_t>(group.bits >> 4);
  if (group.pending == 3) {
    out[0] = static_cast<uint8_t>(group.bits >> 10);
    out[1] = static_cast<uint8_t>(group.bits >> 2);
    out += 2;
  }
  return out;
}

}  // namespace textcodecs
