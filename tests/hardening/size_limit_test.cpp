// Results longer than a host string can be (a signed 32-bit length) are
// refused: no string is built, the input is still unlocked, the method gives
// nil. Each encoder is tested on both sides of the boundary: EncodeBase64 by
// a record that claims a length it does not hold (the refusal must come
// before any read), the quoted-printable and URL encoders by real inputs of
// about 700 MB whose encodings land exactly on the largest length and just
// past it. And the Base64 decoder sizes an input whose count, tripled, would
// overflow a 32-bit length.
//
// The real inputs need gigabytes: a test skips when the machine cannot
// spare them or the process cannot map them (a 32-bit process, a sanitized
// build), and the tests run one at a time.

#include <stdio.h>
#include <string.h>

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

TEST_F(SizeLimitTest, EncodeBase64FillsTheLongestResultThatFits) {
  const int32_t lineWrap = 76;
  const int64_t length = LongestBase64Input(lineWrap);
  const int64_t total = Base64Length(length, lineWrap);
  ASSERT_GT(Base64Length(length + 1, lineWrap), kLongest);
  if (!Affordable(length + total)) GTEST_SKIP() << skipWhy_;
  StringRecord* in = BigInput(length, 0xA5);
  if (in == nullptr) GTEST_SKIP() << "the host cannot hold the input in this process";
  host_.ClearLog();
  StringRecord* out = host_.Call("EncodeBase64", in, lineWrap);
  if (out == nullptr && HostCouldNotBuild()) {
    host_.Release(in);
    GTEST_SKIP() << "the host cannot hold the result in this process";
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, total);
  EXPECT_TRUE(host_.Check(out));
  // Bytes A5 A5 A5 are "paWl"; 19 groups make a line.
  std::string line;
  for (int i = 0; i < 19; ++i) line += "paWl";
  line += "\r\n";
  const std::string tail = naive::EncodeBase64(std::string(length % 57, '\xA5'), lineWrap);
  EXPECT_TRUE(Periodic(Host::Text(out), out->length, line, tail)) << "tail " << Printable(tail);
  host_.Release(out);
  host_.Release(in);
}

// All but one byte escape (0x80 gives "=80", 23 to a line before a soft
// break); the last is "A", which passes. k full lines of escapes, 18 more
// escapes after a soft break, and the "A" come to 72k + 55 characters: with
// k = 29,826,161 exactly the longest host string. An escape in place of the
// "A" makes it two characters too long.
TEST_F(SizeLimitTest, EncodeQuotedPrintableRefusesOneByteTooManyAndFillsTheLongestThatFits) {
  const auto shape = [](int64_t k) { return std::string(23 * k + 18, '\x80') + "A"; };
  for (int64_t k : {1, 2, 3}) {  // the count above, against the reference
    ASSERT_EQ(static_cast<int64_t>(naive::EncodeQuotedPrintable(shape(k)).size()), 72 * k + 55);
  }
  const int64_t k = 29826161;
  ASSERT_EQ(72 * k + 55, kLongest);
  const int64_t length = 23 * k + 19;
  if (!Affordable(length + kLongest)) GTEST_SKIP() << skipWhy_;
  StringRecord* in = BigInput(length, 0x80);
  if (in == nullptr) GTEST_SKIP() << "the host cannot hold the input in this process";

  host_.ClearLog();
  ExpectRefused("EncodeQuotedPrintable", in, host_.Call("EncodeQuotedPrintable", in));

  Host::Text(in)[length - 1] = 'A';
  host_.ClearLog();
  StringRecord* out = host_.Call("EncodeQuotedPrintable", in);
  if (out == nullptr && HostCouldNotBuild()) {
    host_.Release(in);
    GTEST_SKIP() << "refusal checked; the host cannot hold the longest result in this process";
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, kLongest);
  EXPECT_TRUE(host_.Check(out));
  std::string line;
  for (int i = 0; i < 23; ++i) line += "=80";
  line += "=\r\n";
  std::string tail;
  for (int i = 0; i < 18; ++i) tail += "=80";
  EXPECT_TRUE(Periodic(Host::Text(out), out->length, line, tail + "A"));
  host_.Release(out);
  host_.Release(in);
}

// 715,827,882 escapes ("%80") and one "A" make exactly the longest host
// string; an escape in place of the "A" makes it two characters too long.
TEST_F(SizeLimitTest, EncodeURLComponentRefusesOneByteTooManyAndFillsTheLongestThatFits) {
  const int64_t escapes = 715827882;
  ASSERT_EQ(3 * escapes + 1, kLongest);
  const int64_t length = escapes + 1;
  if (!Affordable(length + kLongest)) GTEST_SKIP() << skipWhy_;
  StringRecord* in = BigInput(length, 0x80);
  if (in == nullptr) GTEST_SKIP() << "the host cannot hold the input in this process";

  host_.ClearLog();
  ExpectRefused("EncodeURLComponent", in, host_.Call("EncodeURLComponent", in));

  Host::Text(in)[length - 1] = 'A';
  host_.ClearLog();
  StringRecord* out = host_.Call("EncodeURLComponent", in);
  if (out == nullptr && HostCouldNotBuild()) {
    host_.Release(in);
    GTEST_SKIP() << "refusal checked; the host cannot hold the longest result in this process";
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, kLongest);
  EXPECT_TRUE(host_.Check(out));
  EXPECT_TRUE(Periodic(Host::Text(out), out->length, "%80", "A"));
  host_.Release(out);
  host_.Release(in);
}

// Three times the count of Base64 characters passes a signed 32-bit length
// from 715,827,883 characters on; the decoded length must not (it is about
// three quarters of the input), so such an input decodes like any other.
TEST_F(SizeLimitTest, DecodeBase64SizesPastThreeTimesTheLongestLengthWithoutOverflow) {
  const int64_t symbols = 715827883;  // 4 * 178,956,970 + 3
  ASSERT_GT(3 * symbols, kLongest);
  const int64_t decoded = 178956970 * 3 + 2;
  if (!Affordable(symbols + decoded)) GTEST_SKIP() << skipWhy_;
  StringRecord* in = BigInput(symbols, 'A');
  if (in == nullptr) GTEST_SKIP() << "the host cannot hold the input in this process";
  host_.ClearLog();
  StringRecord* out = host_.Call("DecodeBase64", in, static_cast<ObjectRef*>(nullptr));
  if (out == nullptr && HostCouldNotBuild()) {
    host_.Release(in);
    GTEST_SKIP() << "the host cannot hold the result in this process";
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, decoded);
  EXPECT_TRUE(host_.Check(out));
  // "AAAA" is 00 00 00; the length is 2^29, a whole number of 4 KB units.
  EXPECT_TRUE(Periodic(Host::Text(out), out->length, std::string(4096, '\0'), ""));
  EXPECT_EQ(host_.References(in), 1);
  host_.Release(out);
  host_.Release(in);
}

}  // namespace
}  // namespace textcodecs_test
