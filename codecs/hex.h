// Hexadecimal digits shared by the escape-based codecs (quoted-printable and
// URL percent-encoding).
//
// Encoders write upper-case digits only. Decoders accept either case, and
// an invalid digit contributes no bits: an escape yields
// (first valid ? first * 16 : 0) | (second valid ? second : 0), so the byte
// never depends on what the result string held before.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace textcodecs {

constexpr char kHexDigits[] = "0123456789ABCDEF";

inline uint8_t HighDigit(uint8_t b) { return static_cast<uint8_t>(kHexDigits[b >> 4]); }
inline uint8_t LowDigit(uint8_t b) { return static_cast<uint8_t>(kHexDigits[b & 0x0F]); }

// A digit's value, or -1 when the byte is no hexadecimal digit.
constexpr int HexValue(uint8_t c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : -1;
}

// The bits that a byte contributes as the first or the second digit of an
// escape: its value (shifted into the upper half for the first), or 0 when it
// is no digit. Built at compile time.
struct EscapeDigitTables {
  uint8_t high[256];
  uint8_t low[256];
};

constexpr EscapeDigitTables MakeEscapeDigitTables() {
  EscapeDigitTables t{};
  for (int c = 0; c < 256; ++c) {
    int v = HexValue(static_cast<uint8_t>(c));
    t.high[c] = static_cast<uint8_t>(v < 0 ? 0 : v << 4);
    t.low[c] = static_cast<uint8_t>(v < 0 ? 0 : v);
  }
  return t;
}

inline constexpr EscapeDigitTables kEscapeDigits = MakeEscapeDigitTables();

// The byte of the escape whose introducer ("=" or "%") is at src[at]; its
// digits are the two bytes after it. A digit position at or past the end of
// the input counts as an invalid digit and is not read.
inline uint8_t EscapedByte(const uint8_t* src, size_t length, size_t at) {
  uint8_t high = at + 1 < length ? kEscapeDigits.high[src[at + 1]] : 0;
  uint8_t low = at + 2 < length ? kEscapeDigits.low[src[at + 2]] : 0;
  return static_cast<uint8_t>(high | low);
}

}  // namespace textcodecs
