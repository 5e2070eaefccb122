// The cut rules of codecs/stream_cuts.h against one call on the whole input,
// calling the codec core directly. The first byte picks the method (and a
// Base64 wrap width), the second seeds the piece sizes (1 byte and up); the
// rest is the input. It is fed in pieces as textcodec reads it: a piece that
// holds no cut waits for more; the last one goes whole. A cut at a
// quoted-printable soft break puts the break between the two results.

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/quoted_printable.h"
#include "codecs/stream_cuts.h"
#include "codecs/url.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Fail() { __builtin_trap(); }

Bytes Call(int method, int32_t wrap, const uint8_t* src, int32_t n) {
  Bytes out;
  switch (method) {
    case 0:
      out.resize(static_cast<size_t>(textcodecs::Base64EncodedLength(n, wrap)));
      textcodecs::Base64Encode(src, n, wrap, out.data());
      break;
    case 1:
      out.resize(static_cast<size_t>(textcodecs::Base64DecodedLength(textcodecs::Base64CountSymbols(src, n))));
      textcodecs::Base64Decode(src, n, out.data(), static_cast<int32_t>(out.size()));
      break;
    case 2:
      out.resize(static_cast<size_t>(textcodecs::QuotedPrintableEncodedLength(src, n)));
      textcodecs::QuotedPrintableEncode(src, n, out.data(), static_cast<int32_t>(out.size()));
      break;
    case 3:
      out.resize(static_cast<size_t>(textcodecs::QuotedPrintableDecodedLength(src, n)));
      textcodecs::QuotedPrintableDecode(src, n, out.data(), static_cast<int32_t>(out.size()));
      break;
    case 4:
      out.resize(static_cast<size_t>(textcodecs::URLComponentEncodedLength(src, n)));
      textcodecs::URLComponentEncode(src, n, out.data(), static_cast<int32_t>(out.size()));
      break;
    default:
      out.resize(static_cast<size_t>(textcodecs::URLComponentDecodedLength(src, n)));
      textcodecs::URLComponentDecode(src, n, out.data(), static_cast<int32_t>(out.size()));
      break;
  }
  return out;
}

// The rules in the order of Call's methods.
constexpr textcodecs::CutRule kCuts[] = {textcodecs::Base64EncodeCut,          textcodecs::Base64DecodeCut,
                                         textcodecs::QuotedPrintableEncodeCut, textcodecs::QuotedPrintableDecodeCut,
                                         textcodecs::URLComponentEncodeCut,    textcodecs::URLComponentDecodeCut};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const int method = data[0] % 6;
  const int32_t wrap = textcodecs::Base64WrapWidth(static_cast<int32_t>(data[0] / 6 % 6) * 4);  // 0 to 20
  uint32_t random = data[1] * 2654435761u + 1;
  const uint8_t* input = data + 2;
  const int32_t n = static_cast<int32_t>(size - 2);
  const Bytes whole = Call(method, wrap, input, n);

  Bytes chunked;
  int32_t start = 0;  // the piece so far: input[start, read)
  int32_t read = 0;
  while (read < n) {
    random = random * 1103515245u + 12345u;
    const int32_t step = 1 + static_cast<int32_t>((random >> 16) % (random & 0x80000000u ? 4 : 97));
    read = read + step < n ? read + step : n;
    if (read == n) break;  // the last piece goes whole
    textcodecs::CutNote note;
    const int32_t cut = kCuts[method](input + start, read - start, wrap, &note);
    if (cut < 0 || cut > read - start) Fail();
    if (cut == 0) continue;
    const Bytes piece = Call(method, wrap, input + start, cut);
    chunked.insert(chunked.end(), piece.begin(), piece.end());
    if (note.softBreak) chunked.insert(chunked.end(), {'=', '\r', '\n'});
    start += cut;
    if (note.dataEnds) {  // nothing after the end of the data counts: the rest is never called
      start = read = n;
      break;
    }
  }
  const Bytes last = Call(method, wrap, input + start, read - start);
  chunked.insert(chunked.end(), last.begin(), last.end());
  if (chunked != whole) Fail();
  return 0;
}
