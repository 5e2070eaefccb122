// The short-text path of the Base64 encoder, counting pass and decoder (inputs
// under kKernelMinLength, codecs/base64_short.h) against the plain walk:
// clean text of every length with every kind of tail, and clean text with
// one byte changed or put in at every position, so that each text either
// takes the short path or is handed to the walk after the short path has
// looked at it (and perhaps written junk). Output buffers carry guard bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"

namespace {

using namespace std::string_literals;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kSlack = 8;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string Alphabet(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = textcodecs::kBase64Alphabet[rng() % 64];
  return s;
}

// The public count and decoder agree with the plain walk on `text`, and the
// decoder writes nothing outside its output.
void ExpectLikeTheWalk(const std::string& text) {
  ASSERT_LT(text.size(), static_cast<size_t>(textcodecs::kKernelMinLength));
  const int32_t n = static_cast<int32_t>(text.size());
  const int32_t symbols = textcodecs::plain::Base64CountSymbols(Bytes(text), n);
  ASSERT_EQ(textcodecs::Base64CountSymbols(Bytes(text), n), symbols) << text;
  const int32_t size = textcodecs::Base64DecodedLength(symbols);
  std::vector<uint8_t> expected(static_cast<size_t>(size));
  textcodecs::plain::Base64Decode(Bytes(text), n, expected.data(), size);
  std::vector<uint8_t> buffer(kSlack + static_cast<size_t>(size) + kSlack, kGuard);
  textcodecs::Base64Decode(Bytes(text), n, buffer.data() + kSlack, size);
  for (size_t i = 0; i < kSlack; ++i) {
    ASSERT_EQ(buffer[i], kGuard) << "written before the output: " << text;
    ASSERT_EQ(buffer[kSlack + size + i], kGuard) << "written past the output: " << text;
  }
  ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + kSlack, buffer.begin() + kSlack + size), expected) << text;
}

TEST(Base64ShortTest, CleanTextWithEveryTail) {
  std::mt19937 rng(4242);
  const std::string tails[] = {"",   "=", "==",  "===", "\r\n", "=\r\n", "==\r\n",
                               "\n", " ", "\0"s, "=A",  "==AB", "\r\nA"};
  for (size_t length = 0; length < static_cast<size_t>(textcodecs::kKernelMinLength); ++length) {
    const std::string body = Alphabet(rng, length);
    for (const std::string& tail : tails) {
      const std::string text = body + tail;
      if (text.size() >= static_cast<size_t>(textcodecs::kKernelMinLength)) continue;
      ExpectLikeTheWalk(text);
    }
  }
}

// Every byte value put in place of a character and in front of it, at every
// position: "=" ends the text there, other foreign bytes are skipped, and
// the ones right next to alphabet ranges ("@", "[", "`", "{", "/"+1, ...)
// must not pass as characters.
TEST(Base64ShortTest, OneByteChangedOrAddedAnywhere) {
  std::mt19937 rng(777);
  for (size_t length = 1; length < static_cast<size_t>(textcodecs::kKernelMinLength); ++length) {
    const std::string clean = Alphabet(rng, length);
    const bool everyByte = length <= 9 || length % 8 == 7;
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (!everyByte && c != '=' && c != '\r' && c != '\n' && c != '@' && c != '\x80' && c != '\xFF') continue;
        std::string changed = clean;
        changed[at] = c;
        ExpectLikeTheWalk(changed);
        std::string added = clean;
        added.insert(added.begin() + static_cast<ptrdiff_t>(at), c);
        if (added.size() < static_cast<size_t>(textcodecs::kKernelMinLength)) ExpectLikeTheWalk(added);
      }
    }
  }
}

// The encoder at every short length and at widths whose breaks fall after
// every group, mid-text, after the short last group, or never.
TEST(Base64ShortTest, EncoderMatchesTheWalkAtEveryLengthAndWidth) {
  std::mt19937 rng(31337);
  std::string data(textcodecs::kKernelMinLength, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  for (int32_t width : {0, -4, 4, 8, 12, 16, 20, 40, 64, 76, 84, 88}) {
    for (int32_t n = 0; n < textcodecs::kKernelMinLength; ++n) {
      const size_t size = static_cast<size_t>(textcodecs::Base64EncodedLength(n, width));
      std::vector<uint8_t> expected(size);
      textcodecs::plain::Base64Encode(Bytes(data), n, width, expected.data());
      std::vector<uint8_t> buffer(kSlack + size + kSlack, kGuard);
      textcodecs::Base64Encode(Bytes(data), n, width, buffer.data() + kSlack);
      for (size_t i = 0; i < kSlack; ++i) {
        ASSERT_EQ(buffer[i], kGuard) << "written before the output: n " << n << " width " << width;
        ASSERT_EQ(buffer[kSlack + size + i], kGuard) << "written past the output: n " << n << " width " << width;
      }
      ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + kSlack, buffer.begin() + kSlack + size), expected)
          << "n " << n << " width " << width;
    }
  }
}

// A negative length is an empty text for the walk, and for the short path.
TEST(Base64ShortTest, NegativeLengthIsEmpty) {
  const std::string text = "QUJD";
  for (int32_t length : {-1, -2, -3, -4, -5, INT32_MIN}) {
    EXPECT_EQ(textcodecs::Base64CountSymbols(Bytes(text), length), 0) << length;
    uint8_t guard = kGuard;
    textcodecs::Base64Decode(Bytes(text), length, &guard, 0);
    EXPECT_EQ(guard, kGuard) << length;
  }
}

// A line end or padding inside the text, as short wrapped encodings have.
TEST(Base64ShortTest, BreaksAndPaddingInside) {
  std::mt19937 rng(99);
  for (size_t length = 2; length < 60; ++length) {
    const std::string clean = Alphabet(rng, length);
    for (size_t at = 1; at < length; ++at) {
      for (const char* piece : {"\r\n", "==", "=\r\n", "\r\n\r\n", " \t"}) {
        std::string text = clean;
        text.insert(at, piece);
        if (text.size() < static_cast<size_t>(textcodecs::kKernelMinLength)) ExpectLikeTheWalk(text);
      }
    }
  }
}

}  // namespace
