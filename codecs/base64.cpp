#include "codecs/base64.h"

#include "codecs/base64_short.h"
#include "codecs/kernels.h"
#include "codecs/sink.h"

namespace textcodecs {
namespace {

// One group: three input bytes become four characters.
//
//   input    |b0 7......0|b1 7......0|b2 7......0|
//   output   |c0 5..0|c1 5..0|c2 5..0|c3 5..0|
//
// `remaining` counts the input bytes from this group on; with fewer than
// three, the missing bytes count as zero and the characters that would hold
// only them become "=".
inline void EncodeBase64Group(const uint8_t* in, int32_t remaining, uint8_t* out) {
  uint32_t b0 = in[0];
  uint32_t b1 = remaining > 1 ? in[1] : 0;
  uint32_t b2 = remaining > 2 ? in[2] : 0;
  out[0] = kBase64Alphabet[b0 >> 2];
  out[1] = kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
  out[2] = remaining < 2 ? '=' : kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
  out[3] = remaining < 3 ? '=' : kBase64Alphabet[b2 & 0x3F];
}

// Calls symbol(v) with the 6-bit value of each alphabet character before the
// first "=", in order; every other byte is passed over. The counting and the
// decoding pass both walk through here, so they agree on which bytes count.
template <typename OnSymbol>
inline void ForEachBase64Symbol(const uint8_t* src, int32_t length, OnSymbol symbol) {
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = src[i];
    if (c == '=') return;
    uint8_t v = gBase64DecodeTable.value[c];
    if (v != kNotBase64) symbol(v);
  }
}

}  // namespace

// The plain walks: the reference for the kernels and their fallback.
namespace plain {

void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst) {
  // A break falls after every wrapWidth / 4 groups, since both the column and
  // the width move in steps of four; with no width it never falls.
  const int32_t groupsPerLine = wrapWidth > 0 ? wrapWidth / 4 : -1;
  int32_t groupsOnLine = 0;
  auto group = [&](int32_t remaining) {
    EncodeBase64Group(src, remaining, dst);
    dst += 4;
    if (++groupsOnLine == groupsPerLine) {
      dst[0] = '\r';
      dst[1] = '\n';
      dst += 2;
      groupsOnLine = 0;
    }
  };
  const uint8_t* const lastFull = src + length / 3 * 3;
  for (; src != lastFull; src += 3) group(3);
  if (length % 3 != 0) group(length % 3);
}

int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  int32_t symbols = 0;
  ForEachBase64Symbol(src, length, [&](uint8_t) { ++symbols; });
  return symbols;
}

void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  // Four 6-bit values gather in `bits` and leave as three bytes:
  //
  //   symbols  |s0 5..0|s1 5..0|s2 5..0|s3 5..0|
  //   output   |7...byte 0...0|7...byte 1...0|7...byte 2...0|
  WritingSink out(dst, static_cast<size_t>(decodedLength));
  uint32_t bits = 0;
  int pending = 0;
  ForEachBase64Symbol(src, length, [&](uint8_t v) {
    bits = (bits << 6) | v;
    if (++pending == 4) {
      out.Put(static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits));
      pending = 0;
    }
  });
  // A short last group: its leftover low bits are dropped unchecked.
  if (pending == 2) out.Put(static_cast<uint8_t>(bits >> 4));
  if (pending == 3) out.Put(static_cast<uint8_t>(bits >> 10), static_cast<uint8_t>(bits >> 2));
  out.Finish();
}

}  // namespace plain

void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst) {
  if (length < kKernelMinLength) return base64_short::Encode(src, length, wrapWidth, dst);
  gKernels->base64Encode(src, length, wrapWidth, dst);
}

// Short text: clean text (codecs/base64_short.h) in one look, the rest by
// the plain walk.
int32_t Base64CountSymbols(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) {
    const int32_t symbols = base64_short::Symbols(src, length);
    return symbols >= 0 ? symbols : plain::Base64CountSymbols(src, length);
  }
  return gKernels->base64CountSymbols(src, length);
}

void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  if (length < kKernelMinLength) {
    const int32_t body = Base64Body(src, length);
    if (Base64DecodedLength(body) == decodedLength) {
      if (base64_short::Decode(src, body, dst)) return;
      // Past the body the walk meets no symbol: it needs only the body,
      // and fewer values stay live through the short path.
      return plain::Base64Decode(src, body, dst, Base64DecodedLength(body));
    }
    return plain::Base64Decode(src, length, dst, decodedLength);
  }
  gKernels->base64Decode(src, length, dst, decodedLength);
}

}  // namespace textcodecs
