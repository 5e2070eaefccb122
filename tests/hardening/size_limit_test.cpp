// Results longer than a host string can be (a signed 32-bit length) are
// refused: no string is built, the input is still unlocked, the method gives
// nil. Each encoder is tested on both sides of the boundary: EncodeBase64 by
// a record that claims a length it does not hold (the refusal must come
// before any read) and by a real input whose encoding is the longest that
// fits; the quoted-printable and URL encoders by real inputs of about 700 MB
// whose encodings land exactly on the largest length and just past it. And
// the Base64 decoder sizes an input whose count, tripled, would overflow a
// 32-bit length. The real inputs are one table of cases.
//
// The real inputs need gigabytes: a test skips when the machine cannot
// spare them or the process cannot map them (a 32-bit process, a sanitized
// build), and the tests run one at a time.

#include <stdio.h>
#include <string.h>

#include <functional>

#include "tests/naive.h"
#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using ::testing::ElementsAre;

constexpr int64_t kLongest = INT32_MAX;

// Bytes of memory the machine could give now.
int64_t AvailableMemory() {
  FILE* f = fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  long long kb = 0;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "MemAvailable: %lld kB", &kb) == 1) break;
  }
  fclose(f);
  return kb * 1024;
}

// Characters of the Base64 form of `length` bytes at wrap width `lineWrap`,
// worked out from the format: four per started group of three, CR LF after
// every full line.
int64_t Base64Length(int64_t length, int32_t lineWrap) {
  const int64_t chars = (length + 2) / 3 * 4;
  const int64_t width = lineWrap < 4 ? 0 : lineWrap / 4 * 4;
  return width == 0 ? chars : chars + 2 * (chars / width);
}

// The longest input whose Base64 form still fits.
int64_t LongestBase64Input(int32_t lineWrap) {
  int64_t low = 0, high = kLongest;
  while (low < high) {
    const int64_t mid = (low + high + 1) / 2;
    if (Base64Length(mid, lineWrap) <= kLongest) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

class SizeLimitTest : public PluginTest {
 protected:
  // Skips unless `bytes` can be spared, keeping a margin for the rest.
  bool Affordable(int64_t bytes) {
    if (TEXTCODECS_SANITIZED) {
      skipWhy_ = "gigabyte inputs under a sanitizer";
      return false;
    }
    if (AvailableMemory() < bytes + (int64_t{1} << 29)) {
      skipWhy_ = "needs " + std::to_string(bytes >> 20) + " MB of free memory";
      return false;
    }
    return true;
  }

  // The host's input of `length` bytes of `fill`, or nil when it cannot be had.
  StringRecord* BigInput(int64_t length, uint8_t fill) {
    StringRecord* in = host_.NewString(static_cast<int32_t>(length));
    if (in != nullptr) memset(Host::Text(in), fill, static_cast<size_t>(length));
    return in;
  }

  // Checks a refusal: one lock, one unlock, no build, nil back.
  void ExpectRefused(std::string_view method, StringRecord* in, StringRecord* out) {
    EXPECT_EQ(out, nullptr) << method;
    std::vector<std::string> calls;  // the host calls, without the lookups
    for (const std::string& line : host_.Log()) {
      if (line.rfind("resolve ", 0) != 0) calls.push_back(line);
    }
    EXPECT_THAT(calls, ElementsAre(::testing::StartsWith("QOVALockString"), ::testing::StartsWith("QOVAUnlockString")))
        << method;
    EXPECT_EQ(host_.References(in), 1);
    EXPECT_EQ(host_.LiveStrings(), 1u) << "only the input is left";
  }

  // True when the last call asked for a string the host could not make.
  bool HostCouldNotBuild() const {
    for (const std::string& line : host_.Log()) {
      if (line.rfind("QOVABuildString", 0) == 0 && line.size() > 5 && line.compare(line.size() - 5, 5, "> nil") == 0) {
        return true;
      }
    }
    return false;
  }

  // Checks that `text` is `unit` repeated, then `tail`.
  static bool Periodic(const uint8_t* text, int64_t length, const std::string& unit, const std::string& tail) {
    const int64_t body = length - static_cast<int64_t>(tail.size());
    if (body < 0 || body % static_cast<int64_t>(unit.size()) != 0) return false;
    for (int64_t at = 0; at < body; at += unit.size()) {
      if (memcmp(text + at, unit.data(), unit.size()) != 0) return false;
    }
    return memcmp(text + body, tail.data(), tail.size()) == 0;
  }

  std::string skipWhy_;
};

TEST_F(SizeLimitTest, EncodeBase64RefusesAClaimedLengthJustPastTheLimitWithoutReadingIt) {
  // The wrap-free bound worked out by hand: 1,610,612,733 bytes give
  // 2,147,483,644 characters.
  ASSERT_EQ(LongestBase64Input(0), 1610612733);
  for (int32_t lineWrap : {INT32_MIN, -5, 0, 3, 4, 7, 8, 76, 77, 1000, INT32_MAX}) {
    const int64_t longest = LongestBase64Input(lineWrap);
    for (int64_t claimed : {longest + 1, kLongest}) {
      if (claimed > kLongest) continue;
      SCOPED_TRACE("lineWrap " + std::to_string(lineWrap) + ", claimed length " + std::to_string(claimed));
      StringRecord* in = host_.NewString("abc");
      Host::SetClaimedLength(in, static_cast<int32_t>(claimed));
      host_.ClearLog();
      StringRecord* out = host_.Call("EncodeBase64", in, lineWrap);
      ExpectRefused("EncodeBase64", in, out);
      Host::SetClaimedLength(in, 3);
      host_.Release(in);
    }
  }
}

// A real input of `length` bytes of `fill` and the result it must give:
// `resultLength` characters, `unit` repeated and then `tail`. Where
// `refusedFirst` is set, the input as filled gives a result two characters
// too long and must be refused; with its last byte made "A" it then gives
// the longest result that fits.
struct BigCase {
  std::string name;
  const char* method;
  int32_t lineWrap;  // read by EncodeBase64 only
  int64_t length;
  uint8_t fill;
  bool refusedFirst;
  int64_t resultLength;
  std::string unit;
  std::string tail;
  int64_t needs;  // bytes of memory for the input and the result
  // Checks the arithmetic the case is built on; runs even where the case
  // itself cannot.
  std::function<void()> checkBounds;
};

// Names the case in failure messages, in place of its bytes.
void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

std::vector<BigCase> BigCases() {
  std::vector<BigCase> cases;

  // Bytes A5 A5 A5 are "paWl"; 19 groups make a line.
  {
    const int32_t lineWrap = 76;
    const int64_t length = LongestBase64Input(lineWrap);
    const int64_t total = Base64Length(length, lineWrap);
    cases.push_back({"EncodeBase64FillsTheLongestResultThatFits", "EncodeBase64", lineWrap, length, 0xA5, false, total,
                     Repeat("paWl", 19) + "\r\n", naive::EncodeBase64(std::string(length % 57, '\xA5'), lineWrap),
                     length + total, [=] { ASSERT_GT(Base64Length(length + 1, lineWrap), kLongest); }});
  }

  // All but one byte escape (0x80 gives "=80", 23 to a line before a soft
  // break); the last is "A", which passes. k full lines of escapes, 18 more
  // escapes after a soft break, and the "A" come to 72k + 55 characters:
  // with k = 29,826,161 exactly the longest host string. An escape in place
  // of the "A" makes it two characters too long.
  {
    const int64_t k = 29826161;
    const int64_t length = 23 * k + 19;
    cases.push_back({"EncodeQuotedPrintableRefusesOneByteTooManyAndFillsTheLongestThatFits", "EncodeQuotedPrintable",
                     76, length, 0x80, true, kLongest, Repeat("=80", 23) + "=\r\n", Repeat("=80", 18) + "A",
                     length + kLongest, [=] {
                       const auto shape = [](int64_t n) { return std::string(23 * n + 18, '\x80') + "A"; };
                       for (int64_t n : {1, 2, 3}) {  // the count above, against the reference
                         ASSERT_EQ(static_cast<int64_t>(naive::EncodeQuotedPrintable(shape(n)).size()), 72 * n + 55);
                       }
                       ASSERT_EQ(72 * k + 55, kLongest);
                     }});
  }

  // 715,827,882 escapes ("%80") and one "A" make exactly the longest host
  // string; an escape in place of the "A" makes it two characters too long.
  {
    const int64_t escapes = 715827882;
    const int64_t length = escapes + 1;
    cases.push_back({"EncodeURLComponentRefusesOneByteTooManyAndFillsTheLongestThatFits", "EncodeURLComponent", 76,
                     length, 0x80, true, kLongest, "%80", "A", length + kLongest,
                     [=] { ASSERT_EQ(3 * escapes + 1, kLongest); }});
  }

  // Three times the count of Base64 characters passes a signed 32-bit
  // length from 715,827,883 characters on; the decoded length must not (it
  // is about three quarters of the input), so such an input decodes like any
  // other. "AAAA" is 00 00 00; the decoded length is 2^29, a whole number of
  // 4 KB units.
  {
    const int64_t symbols = 715827883;  // 4 * 178,956,970 + 3
    const int64_t decoded = 178956970 * 3 + 2;
    cases.push_back({"DecodeBase64SizesPastThreeTimesTheLongestLengthWithoutOverflow", "DecodeBase64", 76, symbols, 'A',
                     false, decoded, std::string(4096, '\0'), "", symbols + decoded,
                     [=] { ASSERT_GT(3 * symbols, kLongest); }});
  }
  return cases;
}

class LongestResultTest : public SizeLimitTest, public ::testing::WithParamInterface<BigCase> {};

TEST_P(LongestResultTest, IsRefusedOrFilled) {
  const BigCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.checkBounds());
  if (!Affordable(c.needs)) GTEST_SKIP() << skipWhy_;
  StringRecord* in = BigInput(c.length, c.fill);
  if (in == nullptr) GTEST_SKIP() << "the host cannot hold the input in this process";
  const Method& m = MethodNamed(c.method);

  if (c.refusedFirst) {
    host_.ClearLog();
    ExpectRefused(c.method, in, CallMethod(host_, m, in, c.lineWrap, nullptr));
    Host::Text(in)[c.length - 1] = 'A';
  }
  host_.ClearLog();
  StringRecord* out = CallMethod(host_, m, in, c.lineWrap, nullptr);
  if (out == nullptr && HostCouldNotBuild()) {
    host_.Release(in);
    GTEST_SKIP() << (c.refusedFirst ? "refusal checked; the host cannot hold the longest result in this process"
                                    : "the host cannot hold the result in this process");
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, c.resultLength);
  EXPECT_TRUE(host_.Check(out));
  EXPECT_TRUE(Periodic(Host::Text(out), out->length, c.unit, c.tail)) << "tail " << Printable(c.tail);
  EXPECT_EQ(host_.References(in), 1);
  host_.Release(out);
  host_.Release(in);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, LongestResultTest, ::testing::ValuesIn(BigCases()),
                         [](const ::testing::TestParamInfo<BigCase>& info) { return info.param.name; });

}  // namespace
}  // namespace textcodecs_test
