// Base64 (RFC 4648, section 4; the alphabet of RFC 2045), encoder and
// lenient decoder, on plain bytes.
//
// The encoder pads with "=" and, for a wrap width W > 0, ends every full line
// of W characters with CR LF (the last line too when it is full).
//
// The decoder never refuses input: it skips every byte outside the alphabet,
// stops at the first "=", accepts missing padding and drops a lone final
// character.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace textcodecs {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoder's inverse of the alphabet: the 6-bit value of each alphabet
// byte, kNotBase64 for the other 192 values. Computed at compile time.
constexpr uint8_t kNotBase64 = 0xFF;

struct Base64DecodeTable {
  uint8_t value[256];
};

constexpr Base64DecodeTable MakeBase64DecodeTable() {
  Base64DecodeTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kNotBase64;
  for (int v = 0; v < 64; ++v) t.value[static_cast<uint8_t>(kBase64Alphabet[v])] = static_cast<uint8_t>(v);
  return t;
}

inline constexpr Base64DecodeTable gBase64DecodeTable = MakeBase64DecodeTable();

// The bytes of text up to and including its last alphabet character; past
// it the walk meets no symbol (whether it stops at an "=" or skips to the
// end). A negative length is an empty text, as for the walk.
inline int32_t Base64Body(const uint8_t* src, int32_t length) {
  if (length < 0) return 0;
  while (length > 0 && gBase64DecodeTable.value[src[length - 1]] == kNotBase64) --length;
  return length;
}

// The line width of the encoder: lineWrap rounded down to a multiple of four.
// Zero or negative means no line breaks.
constexpr int32_t Base64WrapWidth(int32_t lineWrap) { return lineWrap & ~3; }

// Characters of the encoding of `length` bytes, line breaks included. 64-bit:
// for large inputs it exceeds what a signed 32-bit length holds. The
// characters before the breaks fit 32 unsigned bits (at most 2^33 / 3), so
// the divisions are 32-bit ones, not library calls on i386; text shorter
// than one line (most short calls) needs no division by the width at all.
constexpr int64_t Base64EncodedLength(int32_t length, int32_t wrapWidth) {
  const uint32_t chars = (static_cast<uint32_t>(length > 0 ? length : 0) + 2) / 3 * 4;
  if (wrapWidth <= 0 || chars < static_cast<uint32_t>(wrapWidth)) return int64_t{chars};
  return int64_t{chars} + 2 * int64_t{chars / static_cast<uint32_t>(wrapWidth)};
}

// Writes exactly Base64EncodedLength(length, wrapWidth) bytes to dst.
void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst);

// Alphabet characters before the first "=" (or the end).
int32_t Base64CountSymbols(const uint8_t* src, int32_t length);

// Bytes that `symbols` alphabet characters decode to: three for every four,
// one for a final two, two for a final three, none for a lone final one.
constexpr int32_t Base64DecodedLength(int32_t symbols) {
  return static_cast<int32_t>(static_cast<int64_t>(symbols) * 3 / 4);
}

// Decodes the alphabet characters before the first "=" into dst, writing
// exactly decodedLength = Base64DecodedLength(Base64CountSymbols(...)) bytes.
void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);

}  // namespace textcodecs
