// The fast kernels against the plain walk, byte for byte.
//
// Each test runs for every kernel set this CPU supports (the scalar one
// always). Inputs cover every length up to several vector blocks at every
// alignment of input and output, the line widths below, at and above a
// vector step, and inputs dense in the bytes that need decisions, so that
// every path in and out of the vector loops is taken. Output buffers carry
// guard bytes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"

namespace {

using textcodecs::Kernel;
using textcodecs::KernelTable;

constexpr uint32_t kSeed = 5150;
constexpr uint8_t kGuard = 0xCC;
constexpr size_t kSlack = 64;

std::vector<Kernel> Supported() {
  std::vector<Kernel> v;
  for (Kernel k : {Kernel::kScalar, Kernel::kSSSE3, Kernel::kAVX2}) {
    if (textcodecs::KernelTableFor(k) != nullptr) v.push_back(k);
  }
  return v;
}

std::string Name(const testing::TestParamInfo<Kernel>& info) { return textcodecs::KernelName(info.param); }

// Bytes drawn from `alphabet` (all 256 values when empty).
std::string Draw(std::mt19937& rng, size_t n, const std::string& alphabet) {
  std::string s(n, '\0');
  for (auto& c : s) {
    c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

// Input copied to `offset` bytes past a 64-byte boundary, so every
// alignment is seen.
struct Placed {
  std::vector<uint8_t> storage;
  const uint8_t* data;
  Placed(const std::string& s, size_t offset) : storage(s.size() + 128) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    size_t pad = (64 - base % 64) % 64 + offset;
    std::copy(s.begin(), s.end(), storage.begin() + pad);
    data = storage.data() + pad;
  }
};

// Runs `write(dst)` into a guarded buffer of `size` bytes at `offset` and
// gives the bytes; fails when a guard byte changed.
template <typename Write>
std::string Written(size_t size, size_t offset, Write write) {
  std::vector<uint8_t> buffer(offset + size + kSlack, kGuard);
  write(buffer.data() + offset);
  for (size_t i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], kGuard) << "written before the output";
  for (size_t i = offset + size; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "written " << i - offset - size << " past the output of " << size;
    if (buffer[i] != kGuard) break;
  }
  return std::string(buffer.begin() + offset, buffer.begin() + offset + size);
}

class KernelTest : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    table_ = textcodecs::KernelTableFor(GetParam());
    ASSERT_NE(table_, nullptr);
    printf("kernel %s, seed %u\n", textcodecs::KernelName(GetParam()), kSeed);
  }

  void CheckBase64Encode(const std::string& input, size_t offset, int32_t wrap) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    const size_t size = static_cast<size_t>(textcodecs::Base64EncodedLength(n, wrap));
    std::string want = Written(size, 0, [&](uint8_t* d) { textcodecs::plain::Base64Encode(in.data, n, wrap, d); });
    std::string got = Written(size, offset % 32, [&](uint8_t* d) { table_->base64Encode(in.data, n, wrap, d); });
    ASSERT_EQ(got, want) << "length " << n << " offset " << offset << " wrap " << wrap;
  }

  void CheckBase64Decode(const std::string& input, size_t offset) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    const int32_t symbols = textcodecs::plain::Base64CountSymbols(in.data, n);
    ASSERT_EQ(table_->base64CountSymbols(in.data, n), symbols) << "length " << n << " offset " << offset;
    const int32_t size = textcodecs::Base64DecodedLength(symbols);
    std::string want = Written(size, 0, [&](uint8_t* d) { textcodecs::plain::Base64Decode(in.data, n, d, size); });
    std::string got = Written(size, offset % 32, [&](uint8_t* d) { table_->base64Decode(in.data, n, d, size); });
    ASSERT_EQ(got, want) << "length " << n << " offset " << offset;
  }

  void CheckText(const std::string& input, size_t offset) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    const size_t o = offset % 32;
    {
      int64_t size = textcodecs::plain::QuotedPrintableEncodedLength(in.data, n);
      ASSERT_EQ(table_->qpEncodedLength(in.data, n), size) << "QP encode count, length " << n;
      auto s = static_cast<int32_t>(size);
      std::string want =
          Written(s, 0, [&](uint8_t* d) { textcodecs::plain::QuotedPrintableEncode(in.data, n, d, s); });
      ASSERT_EQ(Written(s, o, [&](uint8_t* d) { table_->qpEncode(in.data, n, d, s); }), want)
          << "QP encode, length " << n << " offset " << offset;
    }
    {
      int32_t s = textcodecs::plain::QuotedPrintableDecodedLength(in.data, n);
      ASSERT_EQ(table_->qpDecodedLength(in.data, n), s) << "QP decode count, length " << n;
      std::string want =
          Written(s, 0, [&](uint8_t* d) { textcodecs::plain::QuotedPrintableDecode(in.data, n, d, s); });
      ASSERT_EQ(Written(s, o, [&](uint8_t* d) { table_->qpDecode(in.data, n, d, s); }), want)
          << "QP decode, length " << n << " offset " << offset;
    }
    {
      int64_t size = textcodecs::plain::URLComponentEncodedLength(in.data, n);
      ASSERT_EQ(table_->urlEncodedLength(in.data, n), size) << "URL encode count, length " << n;
      auto s = static_cast<int32_t>(size);
      std::string want =
          Written(s, 0, [&](uint8_t* d) { textcodecs::plain::URLComponentEncode(in.data, n, d, s); });
      ASSERT_EQ(Written(s, o, [&](uint8_t* d) { table_->urlEncode(in.data, n, d, s); }), want)
          << "URL encode, length " << n << " offset " << offset;
    }
    {
      int32_t s = textcodecs::plain::URLComponentDecodedLength(in.data, n);
      ASSERT_EQ(table_->urlDecodedLength(in.data, n), s) << "URL decode count, length " << n;
      std::string want =
          Written(s, 0, [&](uint8_t* d) { textcodecs::plain::URLComponentDecode(in.data, n, d, s); });
      ASSERT_EQ(Written(s, o, [&](uint8_t* d) { table_->urlDecode(in.data, n, d, s); }), want)
          << "URL decode, length " << n << " offset " << offset;
    }
  }

  const KernelTable* table_ = nullptr;
};

// Widths below one vector step, at it, not a multiple of it, the common
// ones, one longer than most inputs, none, and negative.
const int32_t kWraps[] = {0, -4, 4, 8, 12, 16, 20, 24, 28, 32, 36, 44, 64, 72, 76, 80, 96, 100, 128, 1000};

TEST_P(KernelTest, Base64EncodeMatchesThePlainWalkAtEveryLengthAlignmentAndWidth) {
  std::mt19937 rng(kSeed);
  for (int32_t wrap : kWraps) {
    for (size_t n = 0; n <= 200; ++n) {
      std::string input = Draw(rng, n, "");
      for (size_t offset = 0; offset < 32; offset += (n < 100 ? 1 : 7)) CheckBase64Encode(input, offset, wrap);
    }
    for (size_t n : {1023, 1024, 1025, 4096 + 17, 65536 + 2}) CheckBase64Encode(Draw(rng, n, ""), 3, wrap);
  }
}

TEST_P(KernelTest, Base64DecodeMatchesThePlainWalkOnEncodedText) {
  std::mt19937 rng(kSeed + 1);
  for (int32_t wrap : {0, 4, 8, 16, 24, 64, 76, 100}) {
    for (size_t n = 0; n <= 240; ++n) {
      const int32_t len = static_cast<int32_t>(n);
      std::string bytes = Draw(rng, n, "");
      std::string text(static_cast<size_t>(textcodecs::Base64EncodedLength(len, wrap)), '\0');
      textcodecs::plain::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), len, wrap,
                                      reinterpret_cast<uint8_t*>(&text[0]));
      for (size_t offset = 0; offset < 32; offset += (n < 80 ? 1 : 5)) CheckBase64Decode(text, offset);
      // Without its padding, and cut anywhere.
      CheckBase64Decode(text.substr(0, text.find('=')), 1);
      CheckBase64Decode(text.substr(0, text.size() * 2 / 3), 2);
    }
  }
}

TEST_P(KernelTest, Base64DecodeSkipsEveryNonAlphabetByteAndStopsAtTheFirstEquals) {
  // Every byte value at every position of a few blocks of clean text, then
  // text strewn with skipped bytes, line ends of each kind and stray "=".
  std::mt19937 rng(kSeed + 2);
  std::string clean = Draw(rng, 100, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  for (size_t at = 0; at < clean.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string s = clean;
      s[at] = static_cast<char>(b);
      CheckBase64Decode(s, at % 5);
    }
  }
  const std::string noisy = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\r\n \t-*\x80\xFF";
  for (size_t n = 0; n < 400; ++n) {
    std::string s = Draw(rng, n, noisy);
    if (n % 7 == 0 && n > 0) s[rng() % n] = '=';
    CheckBase64Decode(s, n % 32);
  }
}

TEST_P(KernelTest, TextCodecsMatchThePlainWalkOnBytesThatNeedDecisions) {
  std::mt19937 rng(kSeed + 3);
  const std::string alphabets[] = {
      "",                                               // all bytes
      "abcdefghij ",                                    // words and spaces
      "ab =\r\n\t%",                                    // dense in decisions
      "abcdefghijklmnopqrstuvwxyz ABCXYZ.,-_\r\n\xC3\xA9",  // text-like
      "=0123456789ABCDEFabcdefxyz%\r\n",                // escapes, valid or not
      "a ",                                             // white space before line ends
      "abcdefghijklmnopqrstuvwxyz",                     // long literal runs: soft breaks
  };
  for (const std::string& alphabet : alphabets) {
    for (size_t n = 0; n <= 300; ++n) {
      std::string s = Draw(rng, n, alphabet);
      for (size_t offset = 0; offset < 32; offset += (n < 100 ? 3 : 11)) CheckText(s, offset);
    }
    CheckText(Draw(rng, 5000, alphabet), 1);
  }
  // White space at the end of a long text and right before a block edge.
  for (size_t n = 30; n < 100; ++n) {
    CheckText(std::string(n, 'x') + " \t", 0);
    CheckText(std::string(n, ' ') + "\r\n" + std::string(n, '\t') + "=\r\n" + std::string(n, '='), 0);
  }
}

TEST_P(KernelTest, DecodersMatchThePlainWalkOnDenseEscapesAndEscapesAtBlockEdges) {
  // Escapes back to back or a few bytes apart, with valid, invalid and
  // missing digits, introducers that are another escape's digits ("%%41",
  // "==41"), soft breaks of each kind and white space before line ends.
  std::mt19937 rng(kSeed + 4);
  const std::string pieces[] = {"%20", "%C3%A9", "%4", "%zz", "%%41", "%a", "x", "ab", "%%", "%0g", "-", "%fF",
                                "=20", "=C3=A9", "=4", "==41", "=\r\n", "=\r", "=\n", "= \r", " \r\n", "\t\n",
                                " ", "\r\n", "=A\n", "=\r="};
  const size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
  for (size_t n = 0; n <= 400; ++n) {
    std::string s;
    while (s.size() < n) s += pieces[rng() % pieceCount];
    s.resize(n);
    for (size_t offset = 0; offset < 32; offset += (n < 100 ? 1 : 5)) CheckText(s, offset);
  }
  // One escape, soft break or held space at every position of a few
  // blocks, crossing a block edge, and the input cut right after it
  // (digits at or past the end).
  for (size_t at = 0; at < 140; ++at) {
    for (const std::string escape :
         {"%41", "%4", "%", "%%", "%G1", "%%%", "=41", "=\r\n", "=\r", "=\n", " \r\n", "==", " "}) {
      std::string s = std::string(at, 'x') + escape + std::string(140 - at, 'y');
      CheckText(s, at % 32);
      CheckText(s.substr(0, at + escape.size()), 0);
      CheckText(s.substr(0, at + 1), 0);
    }
  }
}

TEST_P(KernelTest, PublicFunctionsUseTheForcedKernelAndMatchAroundTheSizeCutoff) {
  ASSERT_TRUE(textcodecs::UseKernel(GetParam()));
  EXPECT_EQ(textcodecs::gKernels, table_);
  std::mt19937 rng(kSeed + 4);
  for (int32_t n = textcodecs::kKernelMinLength - 3; n <= textcodecs::kKernelMinLength + 40; ++n) {
    std::string bytes = Draw(rng, static_cast<size_t>(n), "");
    const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t size = static_cast<int32_t>(textcodecs::Base64EncodedLength(n, 76));
    std::string want = Written(size, 0, [&](uint8_t* d) { textcodecs::plain::Base64Encode(src, n, 76, d); });
    std::string got = Written(size, 0, [&](uint8_t* d) { textcodecs::Base64Encode(src, n, 76, d); });
    ASSERT_EQ(got, want) << n;
    const auto* text = reinterpret_cast<const uint8_t*>(got.data());
    const int32_t decoded = textcodecs::Base64DecodedLength(textcodecs::Base64CountSymbols(text, size));
    ASSERT_EQ(decoded, n);
    ASSERT_EQ(Written(decoded, 0, [&](uint8_t* d) { textcodecs::Base64Decode(text, size, d, decoded); }), bytes);
    const int32_t qp = static_cast<int32_t>(textcodecs::QuotedPrintableEncodedLength(src, n));
    ASSERT_EQ(Written(qp, 0, [&](uint8_t* d) { textcodecs::QuotedPrintableEncode(src, n, d, qp); }),
              Written(qp, 0, [&](uint8_t* d) { textcodecs::plain::QuotedPrintableEncode(src, n, d, qp); }));
    const int32_t url = static_cast<int32_t>(textcodecs::URLComponentEncodedLength(src, n));
    ASSERT_EQ(Written(url, 0, [&](uint8_t* d) { textcodecs::URLComponentEncode(src, n, d, url); }),
              Written(url, 0, [&](uint8_t* d) { textcodecs::plain::URLComponentEncode(src, n, d, url); }));
  }
  textcodecs::UseKernel(textcodecs::BestKernel());
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(Supported()), Name);

}  // namespace
