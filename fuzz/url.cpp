// URL-component coding through the plug-in, on any bytes. The encoder must
// match the reference, write only the 65 pass-through characters and
// upper-case escapes, and decode back; the decoder, given the bytes
// themselves, must match the reference and the straightforward count.

#include <string.h>

#include "fuzz/support/plugin_harness.h"
#include "tests/naive.h"

namespace {

// Bytes the lenient decoder gives: one per escape ("%" and the two
// positions after it, even cut short by the end) and one per other byte.
size_t DecodedCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += text[i] == '%' ? 3 : 1) ++count;
  return count;
}

bool IsUpperHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool PassesUnchanged(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || strchr("-_.", c) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Harness& h = fuzzing::Harness::Get();
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string_view method = "EncodeURLComponent";
  auto encoded = h.Call(method, input);
  const std::string& url = encoded.bytes;
  FUZZ_CHECK(encoded.encoding == hostdouble::kEncodingASCII, "result not tagged ASCII");
  FUZZ_CHECK(url == naive::EncodeURLComponent(input), "differs from the reference");
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') {
      FUZZ_CHECK(url[i] != 0 && PassesUnchanged(url[i]), "a byte outside the pass-through set");
      continue;
    }
    FUZZ_CHECK(i + 2 < url.size() && IsUpperHexDigit(url[i + 1]) && IsUpperHexDigit(url[i + 2]),
               "an escape without two upper-case digits");
    i += 2;
  }

  method = "DecodeURLComponent";
  hostdouble::ObjectRef* encoding = h.EncodingFor(static_cast<uint8_t>(size));
  auto decoded = h.Call(method, url, encoding);
  FUZZ_CHECK(decoded.bytes == input, "the encoding does not decode back");
  FUZZ_CHECK(decoded.encoding == hostdouble::Host::CodeOf(encoding), "the encoding was not passed on");

  auto lenient = h.Call(method, input, encoding);
  FUZZ_CHECK(lenient.bytes.size() == DecodedCount(input), "length differs from the count");
  FUZZ_CHECK(lenient.bytes == naive::DecodeURLComponent(input), "differs from the reference");
  return 0;
}
