// Base64 through the plug-in: vectors, wrap widths, the lenient decoder's
// edges, terminators and tags.

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using namespace std::string_literals;

using Base64Test = PluginTest;

struct EncodeCase {
  std::string input;
  int32_t lineWrap;
  std::string expected;
};

// With seven input bytes there are 12 symbols: width 4 makes three full lines, each with a break,
// 18 bytes in all; width 8 breaks only after the full first line, giving 14.
TEST_F(Base64Test, EncodesVectorsAtEveryWrapWidth) {
  const std::string c = "\r\n";
  const EncodeCase cases[] = {
      {"", 76, ""},
      {"Man", 76, "TWFu"},
      {"Ma", 76, "TWE="},
      {"M", 76, "TQ=="},
      {"\0\0\0"s, 76, "AAAA"},
      {"\xFF\xFE\x80\x00\x01"s, 76, "//6AAAE="},
      {"foobar", 0, "Zm9vYmFy"},
      // Below 4, including negative widths, there are no breaks.
      {"abcdefg", -5, "YWJjZGVmZw=="},
      {"abcdefg", -1, "YWJjZGVmZw=="},
      {"abcdefg", 0, "YWJjZGVmZw=="},
      {"abcdefg", 1, "YWJjZGVmZw=="},
      {"abcdefg", 3, "YWJjZGVmZw=="},
      {"abcdefg", INT32_MIN, "YWJjZGVmZw=="},
      // Widths round down to a multiple of four; a full last line is broken too.
      {"abcdefg", 4, "YWJj" + c + "ZGVm" + c + "Zw==" + c},
      {"abcdefg", 5, "YWJj" + c + "ZGVm" + c + "Zw==" + c},
      {"abcdefg", 7, "YWJj" + c + "ZGVm" + c + "Zw==" + c},
      {"abcdefg", 8, "YWJjZGVm" + c + "Zw=="},
      {"abcdef", 4, "YWJj" + c + "ZGVm" + c},
      {"abcdefgh", 8, "YWJjZGVm" + c + "Z2g="},
      {"abc", INT32_MAX, "YWJj"},
  };
  for (const EncodeCase& t : cases) {
    Outcome o = Run("EncodeBase64", t.input, t.lineWrap);
    // Empty input must give an empty string, since nil stands for nil input or a result that was
    // not built.
    EXPECT_FALSE(o.nil);
    EXPECT_EQ(o.bytes, t.expected) << Printable(t.input) << " lineWrap " << t.lineWrap;
    EXPECT_EQ(o.encoding, hostdouble::kEncodingASCII);
  }
}

// Three input bytes give four symbols, so 57 bytes fill one line: 76 symbols plus a break is 78.
// 58 bytes give 80 symbols and one break, 82; 114 give 152 and two breaks, 156.
TEST_F(Base64Test, BreaksLinesAtSeventySixCharacters) {
  struct Case {
    size_t inputLength;
    int32_t lineWrap;
    size_t length;
  };
  for (Case t : {Case{57, 76, 78}, Case{57, 77, 78}, Case{58, 76, 82}, Case{114, 76, 156}, Case{114, 79, 156}}) {
    std::string out = Encode64(std::string(t.inputLength, 'x'), t.lineWrap);
    ASSERT_EQ(out.size(), t.length) << t.inputLength << " bytes, lineWrap " << t.lineWrap;
    // The step is 78 because each line holds 76 symbols and its two break bytes.
    for (size_t at = 76; at < out.size(); at += 78) EXPECT_EQ(out.substr(at, 2), "\r\n") << at;
  }
  // No width is passed here, so the default must also break at 76 for the last group to start at
  // offset 78.
  EXPECT_EQ(Encode64(std::string(58, 'x')).substr(78), "eA==");
}

struct DecodeCase {
  std::string input;
  std::string expected;
};

// The symbols before the first "=" set the output size: n of them give n * 6 / 8 bytes, rounded
// down, so six give four bytes and five give three.
TEST_F(Base64Test, DecoderIsLenient) {
  const DecodeCase cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},  // missing padding
      {"TQ==", "M"},
      {"TQ", "M"},
      {"TR==", "M"},  // leftover low bits dropped unchecked
      {"T", ""},      // a lone character is dropped
      {"TWFuT", "Man"},
      {"TWFuTW", "ManM"},
      {"TWFuTWE", "ManMa"},
      {"TWFuTWFuTW", "ManManM"},
      {"TW Fu\r\nTW E=", "ManMa"},  // foreign bytes are skipped
      {"TW-F_u", "Man"},
      {"\x80TWFu\xFF", "Man"},
      {"////", "\xFF\xFF\xFF"},
      {"++++", "\xFB\xEF\xBE"},
      {"TQ==TWFu", "M"},  // everything after the first "=" is ignored
      {"TW=Fu", "M"},
      {"TQ=x", "M"},
      {"=TWFu", ""},
      {"T=Q=", ""},
      {"***", ""},
      {"\0TW\0Fu\0"s, "Man"},
  };
  for (const DecodeCase& t : cases) {
    EXPECT_EQ(Decode("DecodeBase64", t.input), t.expected) << Printable(t.input);
  }
}

TEST_F(Base64Test, DecoderSkipsEveryByteOutsideTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    // The s suffix makes this string concatenation, which keeps a zero byte as data.
    const std::string input = "TW"s + static_cast<char>(c) + "Fu";
    const bool inAlphabet = alphabet.find(static_cast<char>(c)) != std::string::npos;
    std::string out = Decode("DecodeBase64", input);
    if (c == '=') {
      EXPECT_EQ(out, "M");
    } else if (inAlphabet) {
      // Only the size is checked, because the third decoded byte changes with c.
      EXPECT_EQ(out.size(), 3u) << c;  // five symbols: one full group, a lone fifth dropped
    } else {
      EXPECT_EQ(out, "Man") << "byte " << c;
    }
  }
}

TEST_F(Base64Test, DecoderGivesTheCallersEncodingToTheResult) {
  ObjectRef* latin1 = host_.Encoding(hostdouble::kEncodingLatin1, "ISO-8859-1");
  Outcome o = Run("DecodeBase64", "6Q==", latin1);
  // "6" is 58 and "Q" is 16, so the first eight bits are 11101001, or 0xE9.
  EXPECT_EQ(o.bytes, "\xE9");
  EXPECT_EQ(o.encoding, hostdouble::kEncodingLatin1);
  // An empty result still goes through DefineEncoding.
  host_.ClearLog();
  Outcome empty = Run("DecodeBase64", "=", latin1);
  EXPECT_FALSE(empty.nil);
  EXPECT_EQ(empty.encoding, hostdouble::kEncodingLatin1);
  // The log was cleared after the first call, so a match can only come from the empty result. The
  // string's number is left open.
  EXPECT_THAT(host_.Log(), ::testing::Contains(::testing::MatchesRegex("DefineEncoding\\(s[0-9]+, ISO-8859-1\\).*")));
}

}  // namespace
}  // namespace textcodecs_test
