// Quoted-printable through the plug-in, on any bytes. The encoder must match
// the reference, write only printable ASCII and CR LF, keep every line to 76
// characters, never end on a soft break, and decode back; the decoder, given
// the bytes themselves, must match the reference.

#include "fuzz/support/plugin_harness.h"
#include "tests/naive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Harness& h = fuzzing::Harness::Get();
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string_view method = "EncodeQuotedPrintable";
  auto encoded = h.Call(method, input);
  const std::string& qp = encoded.bytes;
  FUZZ_CHECK(encoded.encoding == hostdouble::kEncodingASCII, "result not tagged ASCII");
  FUZZ_CHECK(qp == naive::EncodeQuotedPrintable(input), "differs from the reference");
  size_t column = 0;
  for (size_t i = 0; i < qp.size(); ++i) {
    const unsigned char c = qp[i];
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < qp.size() && qp[i + 1] == '\n', "CR without LF");
      FUZZ_CHECK(i == 0 || (qp[i - 1] != ' ' && qp[i - 1] != '\t'), "white space before a line end");
      column = 0;
      ++i;
      continue;
    }
    FUZZ_CHECK((c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t', "a byte that is no printable ASCII");
    FUZZ_CHECK(++column <= 76, "a line longer than 76 characters");
  }
  FUZZ_CHECK(qp.size() < 3 || qp.compare(qp.size() - 3, 3, "=\r\n") != 0, "ends on a soft break");
  FUZZ_CHECK(qp.empty() || (qp.back() != ' ' && qp.back() != '\t'), "white space at the end");

  method = "DecodeQuotedPrintable";
  hostdouble::ObjectRef* encoding = h.EncodingFor(static_cast<uint8_t>(size));
  auto decoded = h.Call(method, qp, encoding);
  FUZZ_CHECK(decoded.bytes == input, "the encoding does not decode back");
  FUZZ_CHECK(decoded.encoding == hostdouble::Host::CodeOf(encoding), "the encoding was not passed on");

  auto lenient = h.Call(method, input, encoding);
  FUZZ_CHECK(lenient.bytes.size() <= input.size(), "longer than its input");
  FUZZ_CHECK(lenient.bytes == naive::DecodeQuotedPrintable(input), "differs from the reference");
  return 0;
}
