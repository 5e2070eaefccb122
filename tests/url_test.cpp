// URL percent-encoding through the plug-in: the pass-through set, escapes,
// and the lenient decoder's cut-short and invalid escapes.

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using namespace std::string_literals;

using URLTest = PluginTest;

// Both fields are std::string rather than char pointers so that table entries with the s suffix
// keep embedded NUL bytes and their full length.
struct Case {
  std::string input;
  std::string expected;
};

TEST_F(URLTest, EncodesAllButTheSixtyFivePassThroughBytes) {
  const Case cases[] = {
      {"", ""},
      {"Az09-_.", "Az09-_."},
      {"Hello World!", "Hello%20World%21"},
      {"~*'()!", "%7E%2A%27%28%29%21"},
      {"a b+c/d?e=f&g", "a%20b%2Bc%2Fd%3Fe%3Df%26g"},
      {"%", "%25"},
      {" ", "%20"},
      {"\x00\x7F\x80\xFF"s, "%00%7F%80%FF"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& t : cases) {
    Outcome o = Run("EncodeURLComponent", t.input);
    // Empty input must give an empty string, not nil.
    EXPECT_FALSE(o.nil);
    EXPECT_EQ(o.bytes, t.expected) << Printable(t.input);
    EXPECT_EQ(o.encoding, hostdouble::kEncodingASCII);
  }
}

TEST_F(URLTest, EncodesEveryByteValueInOrder) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string expected;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int c = 0; c < 256; ++c) {
    // The 0x80 bound keeps the expectation ASCII-only even if the locale's isalnum accepts high
    // bytes.
    bool passes = isalnum(c) && c < 0x80;
    passes = passes || c == '-' || c == '_' || c == '.';
    expected += passes ? std::string(1, static_cast<char>(c)) : "%"s + kDigits[c >> 4] + kDigits[c & 15];
  }
  std::string out = Encode("EncodeURLComponent", all);
  // 65 bytes pass through unchanged and the other 191 become three characters each: 65 + 573 =
  // 638.
  EXPECT_EQ(out.size(), 638u);
  EXPECT_EQ(out, expected);
}

TEST_F(URLTest, DecoderIsLenient) {
  // An escape takes up to two characters after the percent sign, whatever they are. In "%4%41" the
  // second % is the bad low digit, giving 0x40, and "41" stays literal; in "%%41" the bad high
  // digit gives 0x04, then "1". Expected values split such literals because a C++ hex escape would
  // otherwise absorb the digits that follow.
  const Case cases[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"%41%42", "AB"},
      {"%4A", "J"},
      {"%4a", "J"},
      {"%A1", "\xA1"},
      {"%a1", "\xA1"},
      {"%2f", "/"},
      {"%FF", "\xFF"},
      {"%Ff", "\xFF"},
      {"%fF", "\xFF"},
      {"%ff", "\xFF"},
      {"%c3%a9", "\xC3\xA9"},
      {"+", "+"},  // not a space
      {"a+b%2B", "a+b+"},
      {"100%25", "100%"},
      {"%00x", "\0x"s},
      {"\x80%80", "\x80\x80"},
      // Invalid digits contribute no bits; positions past the end count as
      // invalid, and every escape yields one byte.
      {"%4G", "\x40"},
      {"%4%41",
       "\x40"
       "41"},
      {"%%41",
       "\x04"
       "1"},
      {"%zz", "\0"s},
      {"ab%4", "ab\x40"},
      {"%4", "\x40"},
      {"ab%", "ab\0"s},
      {"%", "\0"s},
      {"%%", "\0"s},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(Decode("DecodeURLComponent", t.input), t.expected) << Printable(t.input);
  }
}

}  // namespace
}  // namespace textcodecs_test
