// Random inputs: every method against the plain reference codecs, and every
// encoder's output decoded back to its input. The seed is printed and can be
// set with TEXTCODECS_SEED to replay a failure.

#include <stdlib.h>

#include <iterator>
#include <random>

#include "tests/naive.h"
#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

class RoundTripTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    const char* seed = getenv("TEXTCODECS_SEED");
    seed_ = seed && *seed ? strtoul(seed, nullptr, 10) : 20261222u;
    rng_.seed(seed_);
    RecordProperty("seed", std::to_string(seed_));
  }

  // Bytes of one of three kinds: any byte; text heavy in the bytes the
  // codecs treat specially; long runs of one letter that cross line limits.
  std::string RandomInput() {
    static const std::string kSpecial = "= %\t\r\n+/-_.~A0a\x80\xFF";
    size_t length = std::uniform_int_distribution<size_t>(0, 400)(rng_);
    std::string s;
    switch (rng_() % 3) {
      case 0:
        for (size_t i = 0; i < length; ++i) s += static_cast<char>(rng_());
        break;
      case 1:
        for (size_t i = 0; i < length; ++i) s += kSpecial[rng_() % kSpecial.size()];
        break;
      default:
        while (s.size() < length) s += std::string(rng_() % 90, "A \xE9"[rng_() % 3]) + "\r\n "[rng_() % 3];
    }
    return s;
  }

  unsigned long seed_ = 0;
  std::mt19937 rng_;
};

TEST_F(RoundTripTest, EncodersMatchTheReferenceAndDecodeBack) {
  SCOPED_TRACE("TEXTCODECS_SEED=" + std::to_string(seed_));
  const int32_t wraps[] = {76, 0, -3, 4, 5, 8, 12, 64, 77, 1000};
  for (int round = 0; round < 300; ++round) {
    const std::string input = RandomInput();
    const int32_t wrap = wraps[round % 10];
    const std::string b64 = Encode64(input, wrap);
    ASSERT_EQ(b64, naive::EncodeBase64(input, wrap)) << Printable(input) << " lineWrap " << wrap;
    ASSERT_EQ(Decode("DecodeBase64", b64), input) << Printable(b64);

    const std::string qp = Encode("EncodeQuotedPrintable", input);
    ASSERT_EQ(qp, naive::EncodeQuotedPrintable(input)) << Printable(input);
    ASSERT_EQ(Decode("DecodeQuotedPrintable", qp), input) << Printable(qp);
    size_t lineStart = 0;
    for (size_t at = qp.find("\r\n"); at != std::string::npos; at = qp.find("\r\n", lineStart)) {
      ASSERT_LE(at - lineStart, 76u) << Printable(qp);
      lineStart = at + 2;
    }
    ASSERT_LE(qp.size() - lineStart, 76u);

    const std::string url = Encode("EncodeURLComponent", input);
    ASSERT_EQ(url, naive::EncodeURLComponent(input)) << Printable(input);
    ASSERT_EQ(Decode("DecodeURLComponent", url), input) << Printable(url);
  }
}

TEST_F(RoundTripTest, DecodersMatchTheReferenceOnAnyText) {
  SCOPED_TRACE("TEXTCODECS_SEED=" + std::to_string(seed_));
  for (int round = 0; round < 300; ++round) {
    const std::string input = RandomInput();
    for (const Method& m : kMethods) {
      if (!m.decoder()) continue;
      ASSERT_EQ(RunMethod(m, input).bytes, m.reference(input)) << m.name << " " << Printable(input);
    }
  }
}

TEST_F(RoundTripTest, EveryPositionCorruptedOnceStaysWithinTheReference) {
  // Each position of a valid encoding replaced by each byte that matters to
  // a lenient decoder.
  const std::string input = "Caf\xC3\xA9 = 100% \t\r\nok";
  // kMethods lists each encoder just before its decoder.
  for (size_t k = 0; k + 1 < std::size(kMethods); k += 2) {
    const Method& decoder = kMethods[k + 1];
    ASSERT_TRUE(!kMethods[k].decoder() && decoder.decoder());
    const std::string encoding = RunMethod(kMethods[k], input, 8).bytes;
    for (size_t at = 0; at < encoding.size(); ++at) {
      for (char c : std::string("=%\r\n \tGz\0\x80", 11)) {
        std::string corrupt = encoding;
        corrupt[at] = c;
        ASSERT_EQ(RunMethod(decoder, corrupt).bytes, decoder.reference(corrupt))
            << decoder.name << " " << Printable(corrupt);
      }
    }
  }
}

}  // namespace
}  // namespace textcodecs_test
