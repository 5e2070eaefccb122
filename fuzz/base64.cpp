// Base64 through the plug-in. The first byte of the fuzz data picks
// lineWrap (a small signed value, or with 0x7F a full 32-bit value from the
// next four bytes); the rest is the text. The encoder must match the
// reference, keep its line structure and decode back; the decoder, given the
// text itself, must match the reference and the straightforward count.

#include <string.h>

#include "fuzz/support/plugin_harness.h"
#include "tests/naive.h"

namespace {

int32_t TakeLineWrap(const uint8_t*& data, size_t& size) {
  if (size == 0) return 76;
  uint8_t first = *data++;
  size -= 1;
  if (first == 0x7F && size >= 4) {
    uint32_t wide;
    memcpy(&wide, data, 4);
    data += 4;
    size -= 4;
    return static_cast<int32_t>(wide);
  }
  return static_cast<int8_t>(first);
}

// Bytes a lenient decoder gives for `text`: three for every four alphabet
// characters before the first "=", one or two for a last short group.
size_t DecodedCount(std::string_view text) {
  size_t symbols = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      ++symbols;
    }
  }
  return symbols * 3 / 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Harness& h = fuzzing::Harness::Get();
  const int32_t lineWrap = TakeLineWrap(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string_view method = "EncodeBase64";
  auto encoded = h.Call(method, input, lineWrap);
  FUZZ_CHECK(encoded.encoding == hostdouble::kEncodingASCII, "result not tagged ASCII");
  FUZZ_CHECK(encoded.bytes == naive::EncodeBase64(input, lineWrap), "differs from the reference");
  const int64_t width = lineWrap < 4 ? 0 : lineWrap / 4 * 4;
  size_t column = 0;
  for (size_t i = 0; i < encoded.bytes.size(); ++i) {
    if (encoded.bytes[i] == '\r') {
      FUZZ_CHECK(width > 0 && static_cast<int64_t>(column) == width, "a break not after a full line");
      FUZZ_CHECK(i + 1 < encoded.bytes.size() && encoded.bytes[i + 1] == '\n', "CR without LF");
      column = 0;
      ++i;
    } else {
      ++column;
      FUZZ_CHECK(width == 0 || static_cast<int64_t>(column) <= width, "a line longer than the wrap width");
    }
  }

  method = "DecodeBase64";
  hostdouble::ObjectRef* encoding = h.EncodingFor(static_cast<uint8_t>(size));
  auto decoded = h.Call(method, encoded.bytes, encoding);
  FUZZ_CHECK(decoded.bytes == input, "the encoding does not decode back");
  FUZZ_CHECK(decoded.encoding == hostdouble::Host::CodeOf(encoding), "the encoding was not passed on");

  auto lenient = h.Call(method, input, encoding);
  FUZZ_CHECK(lenient.bytes.size() == DecodedCount(input), "length differs from the count");
  FUZZ_CHECK(lenient.bytes == naive::DecodeBase64(input), "differs from the reference");
  return 0;
}
