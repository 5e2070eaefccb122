#include "codecs/url.h"

#include <stddef.h>

#include "codecs/hex.h"
#include "codecs/sink.h"

namespace textcodecs {
namespace {

// 1 for the 65 bytes that pass unchanged, 0 for the 191 that are escaped.
struct PassThroughTable {
  uint8_t passes[256];
};

constexpr PassThroughTable MakePassThroughTable() {
  PassThroughTable t{};
  for (int c = '0'; c <= '9'; ++c) t.passes[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t.passes[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t.passes[c] = 1;
  t.passes[static_cast<uint8_t>('-')] = 1;
  t.passes[static_cast<uint8_t>('_')] = 1;
  t.passes[static_cast<uint8_t>('.')] = 1;
  return t;
}

constexpr PassThroughTable kPassThrough = MakePassThroughTable();

template <typename Sink>
void EncodeWalk(const uint8_t* src, size_t length, Sink& out) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    if (kPassThrough.passes[b]) {
      out.Put(b);
    } else {
      out.Put('%', HighDigit(b), LowDigit(b));
    }
  }
}

template <typename Sink>
void DecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  size_t i = 0;
  while (i < length) {
    if (src[i] == '%') {
      out.Put(EscapedByte(src, length, i));
      i += 3;
    } else {
      out.Put(src[i]);
      i += 1;
    }
  }
}

}  // namespace

int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  EncodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int64_t>(count.count);
}

void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  WritingSink out(dst, static_cast<size_t>(encodedLength));
  EncodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  DecodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int32_t>(count.count);
}

void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  WritingSink out(dst, static_cast<size_t>(decodedLength));
  DecodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

}  // namespace textcodecs
