// Quoted-printable through the plug-in: classes of bytes, trailing white
// space, soft line breaks at their exact thresholds, and the lenient decoder.

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using namespace std::string_literals;

using QuotedPrintableTest = PluginTest;

std::string A(size_t n) { return std::string(n, 'A'); }
const std::string kSoft = "=\r\n";

struct Case {
  std::string input;
  std::string expected;
};

TEST_F(QuotedPrintableTest, EncodesByByteClass) {
  const Case cases[] = {
      {"", ""},
      {"Hello = world \r\n", "Hello =3D world=20\r\n"},
      {"a b", "a b"},
      {"a ", "a=20"},
      {"a\t", "a=09"},
      {"a \r\nb", "a=20\r\nb"},
      {"a\t\nb", "a=09=0Ab"},
      {"a\rb", "a=0Db"},
      {"a\nb", "a=0Ab"},
      {"a\r", "a=0D"},
      {"\r\r\n", "=0D\r\n"},
      {"a \rb", "a=20=0Db"},
      {"\x00\x7F\x80\xFF~!"s, "=00=7F=80=FF~!"},
      {"=", "=3D"},
      {"\xC3\xA9t\xC3\xA9", "=C3=A9t=C3=A9"},
  };
  for (const Case& t : cases) {
    Outcome o = Run("EncodeQuotedPrintable", t.input);
    EXPECT_EQ(o.bytes, t.expected) << Printable(t.input);
    EXPECT_EQ(o.encoding, hostdouble::kEncodingASCII);
  }
}

TEST_F(QuotedPrintableTest, SoftBreaksKeepLinesToSeventySixCharacters) {
  const Case cases[] = {
      {A(75), A(75)},  // never ends with a soft break
      {A(76), A(75) + kSoft + "A"},
      {A(75) + "\r\n", A(75) + kSoft + "\r\n"},
      {A(67) + "\x80", A(67) + "=80"},
      {A(68) + "\x80", A(68) + kSoft + "=80"},
      {std::string(24, '\x80'),
       [] {
         std::string s;
         for (int i = 0; i < 23; ++i) s += "=80";
         return s + kSoft + "=80";
       }()},
      {A(74) + " B", A(74) + " " + kSoft + "B"},
      {A(74) + " ", A(74) + kSoft + "=20"},
      {A(67) + "\x80" + std::string(6, 'B'), A(67) + "=80" + std::string(5, 'B') + kSoft + "B"},
      {A(150), A(75) + kSoft + A(75)},
      {A(151), A(75) + kSoft + A(75) + kSoft + "A"},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(Encode("EncodeQuotedPrintable", t.input), t.expected) << Printable(t.input);
  }
}

TEST_F(QuotedPrintableTest, OnlyPrintablesSpaceAndTabPassBeforeAnOrdinaryByte) {
  for (int c = 0; c < 256; ++c) {
    const std::string input = std::string(1, static_cast<char>(c)) + "x";
    const bool passes = (c >= 0x21 && c <= 0x7E && c != '=') || c == ' ' || c == '\t';
    static const char kDigits[] = "0123456789ABCDEF";
    const std::string escaped = "="s + kDigits[c >> 4] + kDigits[c & 15] + "x";
    EXPECT_EQ(Encode("EncodeQuotedPrintable", input), passes ? input : escaped) << "byte " << c;
  }
}

TEST_F(QuotedPrintableTest, DecoderIsLenient) {
  const Case cases[] = {
      {"", ""},
      {"=41=42", "AB"},
      {"=4A", "J"},
      {"=4a", "J"},
      {"=a4", "\xA4"},
      {"=A4", "\xA4"},
      {"=3D", "="},
      {"=3d", "="},
      {"=FF", "\xFF"},
      {"=Ff", "\xFF"},
      {"=fF", "\xFF"},
      // White space before a line end or the end of the text is dropped.
      {"a \r\nb", "a\r\nb"},
      {"a \nb", "a\nb"},
      {"a  ", "a"},
      {"a \tb", "a \tb"},
      {" \t\r", "\r"},
      {"a \t", "a"},
      // Soft line breaks vanish, with CR LF, CR or LF; white space before
      // them stays.
      {"a =\r\nb", "a b"},
      {"a=\r\nb", "ab"},
      {"a=\rb", "ab"},
      {"a=\nb", "ab"},
      {"a=\r", "a"},
      {"a=\n", "a"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"\x80\x01~", "\x80\x01~"},
      // Invalid digits contribute no bits; positions past the end count as
      // invalid and the escape still yields its byte.
      {"=4G", "\x40"},
      {"=G4", "\x04"},
      {"=zz", "\0"s},
      {"a=4", "a\x40"},
      {"a=", "a\0"s},
      {"==41",
       "\x04"
       "1"},
      {"a= \r\nb", "a\0\nb"s},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(Decode("DecodeQuotedPrintable", t.input), t.expected) << Printable(t.input);
  }
}

}  // namespace
}  // namespace textcodecs_test
