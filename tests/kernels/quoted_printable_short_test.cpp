// The short-text path of the quoted-printable encoder (inputs under
// kKernelMinLength, codecs/short_text.h) against the plain walk. Each text
// either takes the short path or is handed to the walk after the short
// writer has looked at it (and perhaps written part of the output): clean
// text with one special byte put at every position, outputs on both sides
// of the 70 bytes the short path may reach, and random bytes. Output
// buffers carry guard bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kSlack = 8;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The public count and encoder agree with the plain walk on `text` (up to
// one byte past the cutoff, which the kernels take), and the encoder
// writes nothing outside its output.
void ExpectLikeTheWalk(const std::string& text) {
  ASSERT_LE(text.size(), static_cast<size_t>(textcodecs::kKernelMinLength));
  const int32_t n = static_cast<int32_t>(text.size());
  const int64_t size = textcodecs::plain::QuotedPrintableEncodedLength(Bytes(text), n);
  ASSERT_EQ(textcodecs::QuotedPrintableEncodedLength(Bytes(text), n), size) << text;
  std::vector<uint8_t> expected(static_cast<size_t>(size));
  textcodecs::plain::QuotedPrintableEncode(Bytes(text), n, expected.data(), static_cast<int32_t>(size));
  std::vector<uint8_t> buffer(kSlack + static_cast<size_t>(size) + kSlack, kGuard);
  textcodecs::QuotedPrintableEncode(Bytes(text), n, buffer.data() + kSlack, static_cast<int32_t>(size));
  for (size_t i = 0; i < kSlack; ++i) {
    ASSERT_EQ(buffer[i], kGuard) << "written before the output: " << text;
    ASSERT_EQ(buffer[kSlack + size + i], kGuard) << "written past the output: " << text;
  }
  ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + kSlack, buffer.begin() + kSlack + size), expected) << text;
}

// Escapes, white space (in the middle and at the end), CR LF and lone CR
// or LF, each at every position of clean text of every short length.
TEST(QuotedPrintableShortEncodeTest, OneSpecialByteAnywhere) {
  const std::string specials[] = {"=", " ", "\t", "\r\n", "\r", "\n", " \r\n", "\t\n", std::string(1, '\0'),
                                  "\x7F", "\x80", "\xFF", "~", "!", "\xC3\xA9"};
  for (size_t length = 0; length <= static_cast<size_t>(textcodecs::kKernelMinLength); ++length) {
    std::string clean(length, 'a');
    for (size_t i = 0; i < length; ++i) clean[i] = static_cast<char>('a' + i % 26);
    ExpectLikeTheWalk(clean);
    for (const std::string& special : specials) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text = clean.substr(0, at) + special + clean.substr(at);
        if (text.size() > static_cast<size_t>(textcodecs::kKernelMinLength)) text.resize(textcodecs::kKernelMinLength);
        ExpectLikeTheWalk(text);
      }
    }
  }
}

// Outputs of 68 to 74 bytes (the short path stops at 70), the escapes in
// front, behind, spread, and with a blank at the end.
TEST(QuotedPrintableShortEncodeTest, OutputsAroundTheSoftBreakLimit) {
  for (size_t escapes = 0; escapes <= 24; ++escapes) {
    for (size_t total = 68; total <= 74; ++total) {
      if (total < 3 * escapes) continue;
      const size_t literals = total - 3 * escapes;
      if (literals + escapes >= static_cast<size_t>(textcodecs::kKernelMinLength)) continue;
      const std::string front = std::string(escapes, '=') + std::string(literals, 'q');
      const std::string back = std::string(literals, 'q') + std::string(escapes, '\xFE');
      std::string spread;
      for (size_t i = 0; i < literals + escapes; ++i) spread += (i % 3 == 1 && spread.size() / 3 < escapes) ? '\x01' : 'q';
      for (const std::string& text : {front, back, spread}) {
        ExpectLikeTheWalk(text);
        if (!text.empty()) ExpectLikeTheWalk(text.substr(0, text.size() - 1) + " ");
      }
    }
  }
}

TEST(QuotedPrintableShortEncodeTest, RandomBytesAndText) {
  std::mt19937 rng(7);
  const char kPool[] = "abc =\t\r\n\x80\xFF";
  for (int round = 0; round < 4000; ++round) {
    const size_t length = rng() % (textcodecs::kKernelMinLength + 1);
    std::string text(length, '\0');
    for (auto& c : text) c = round % 2 ? static_cast<char>(rng()) : kPool[rng() % (sizeof kPool - 1)];
    ExpectLikeTheWalk(text);
  }
}

}  // namespace
