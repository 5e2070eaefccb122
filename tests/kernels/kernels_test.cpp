// Every kernel set, the plain walk included, against the naive codecs of
// tests/naive.h, byte for byte.
//
// The suite runs for every kernel set, whatever the CPU: one that the CPU
// cannot run is skipped, but one whose instructions the compiler's own CPU
// query reports while the dispatcher does not offer it fails, so a wrong
// feature detection cannot make the cases vanish. Inputs cover every
// length up to several vector blocks at every alignment of input and
// output, line widths below, at and above a vector step, and inputs dense
// in the bytes that need decisions, so that every path in and out of the
// vector loops is taken. Output buffers carry guard bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"
#include "tests/kernels/kernel_param.h"
#include "tests/naive.h"

namespace {

using kernel_param::CpuRuns;
using kernel_param::Name;
using textcodecs::Kernel;
using textcodecs::KernelTable;

constexpr uint32_t kSeed = 5150;
constexpr uint8_t kGuard = 0xCC;
constexpr size_t kSlack = 64;

Kernel ExpectedBest() {
  return CpuRuns(Kernel::kAVX2) ? Kernel::kAVX2 : CpuRuns(Kernel::kSSSE3) ? Kernel::kSSSE3 : Kernel::kPlain;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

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

// Alphabet characters before the first "=".
int32_t NaiveBase64Symbols(std::string_view text) {
  int32_t symbols = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c != '\0' && naive::kAlphabet.find(c) != std::string::npos) ++symbols;
  }
  return symbols;
}

// The text codecs: a counting and a writing row of the kernel table each,
// and the naive codec they must agree with.
struct TextCodec {
  const char* name;
  int64_t (*count)(const KernelTable&, const uint8_t*, int32_t);
  void (*write)(const KernelTable&, const uint8_t*, int32_t, uint8_t*, int32_t);
  std::string (*naive)(std::string_view);
};

const TextCodec kTextCodecs[] = {
    {"quoted-printable encode",
     [](const KernelTable& t, const uint8_t* s, int32_t n) { return t.qpEncodedLength(s, n); },
     [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) { t.qpEncode(s, n, d, size); },
     naive::EncodeQuotedPrintable},
    {"quoted-printable decode",
     [](const KernelTable& t, const uint8_t* s, int32_t n) -> int64_t { return t.qpDecodedLength(s, n); },
     [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) { t.qpDecode(s, n, d, size); },
     naive::DecodeQuotedPrintable},
    {"URL encode", [](const KernelTable& t, const uint8_t* s, int32_t n) { return t.urlEncodedLength(s, n); },
     [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) { t.urlEncode(s, n, d, size); },
     naive::EncodeURLComponent},
    {"URL decode",
     [](const KernelTable& t, const uint8_t* s, int32_t n) -> int64_t { return t.urlDecodedLength(s, n); },
     [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) { t.urlDecode(s, n, d, size); },
     naive::DecodeURLComponent},
};

class KernelTest : public kernel_param::KernelSuite {
 protected:
  void SetUp() override {
    KernelSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    printf("kernel %s, seed %u\n", textcodecs::KernelName(GetParam()), kSeed);
  }

  void CheckBase64Encode(const std::string& input, size_t offset, int32_t wrap) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    const std::string want = naive::EncodeBase64(input, wrap);
    ASSERT_EQ(textcodecs::Base64EncodedLength(n, wrap), static_cast<int64_t>(want.size()));
    std::string got = Written(want.size(), offset % 32, [&](uint8_t* d) { table_->base64Encode(in.data, n, wrap, d); });
    ASSERT_EQ(got, want) << "length " << n << " offset " << offset << " wrap " << wrap;
  }

  void CheckBase64Decode(const std::string& input, size_t offset) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    const int32_t symbols = table_->base64CountSymbols(in.data, n);
    ASSERT_EQ(symbols, NaiveBase64Symbols(input)) << "length " << n << " offset " << offset;
    const std::string want = naive::DecodeBase64(input);
    const int32_t size = textcodecs::Base64DecodedLength(symbols);
    ASSERT_EQ(size, static_cast<int32_t>(want.size()));
    std::string got = Written(size, offset % 32, [&](uint8_t* d) { table_->base64Decode(in.data, n, d, size); });
    ASSERT_EQ(got, want) << "length " << n << " offset " << offset;
  }

  void CheckText(const std::string& input, size_t offset) {
    Placed in(input, offset);
    const int32_t n = static_cast<int32_t>(input.size());
    for (const TextCodec& codec : kTextCodecs) {
      const std::string want = codec.naive(input);
      ASSERT_EQ(codec.count(*table_, in.data, n), static_cast<int64_t>(want.size()))
          << codec.name << " count, length " << n << " offset " << offset;
      const auto size = static_cast<int32_t>(want.size());
      ASSERT_EQ(Written(size, offset % 32, [&](uint8_t* d) { codec.write(*table_, in.data, n, d, size); }), want)
          << codec.name << ", length " << n << " offset " << offset;
    }
  }
};

// Widths below one vector step, at it, not a multiple of it, the common
// ones, one longer than most inputs, none, and negative.
const int32_t kWraps[] = {0, -4, 4, 8, 12, 16, 20, 24, 28, 32, 36, 44, 64, 72, 76, 80, 96, 100, 128, 1000};

TEST_P(KernelTest, Base64EncodeMatchesAtEveryLengthAlignmentAndWidth) {
  std::mt19937 rng(kSeed);
  for (int32_t wrap : kWraps) {
    for (size_t n = 0; n <= 200; ++n) {
      std::string input = Draw(rng, n, "");
      for (size_t offset = 0; offset < 32; offset += (n < 100 ? 1 : 7)) CheckBase64Encode(input, offset, wrap);
    }
    // 1871/1872 and 2783/2784 bytes: just under and at the two and three runs
    // of the 76-column path that assembles 16 lines in registers (it needs
    // two).
    for (size_t n : {1023, 1024, 1025, 1871, 1872, 2783, 2784, 4096 + 17, 65536 + 2}) {
      CheckBase64Encode(Draw(rng, n, ""), 3, wrap);
    }
  }
}

TEST_P(KernelTest, Base64DecodeMatchesOnEncodedText) {
  std::mt19937 rng(kSeed + 1);
  for (int32_t wrap : {0, 4, 8, 16, 24, 64, 76, 100}) {
    for (size_t n = 0; n <= 240; ++n) {
      std::string text = naive::EncodeBase64(Draw(rng, n, ""), wrap);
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
  std::string clean = Draw(rng, 100, naive::kAlphabet);
  for (size_t at = 0; at < clean.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string s = clean;
      s[at] = static_cast<char>(b);
      CheckBase64Decode(s, at % 5);
    }
  }
  const std::string noisy = naive::kAlphabet + "\r\n \t-*\x80\xFF";
  for (size_t n = 0; n < 400; ++n) {
    std::string s = Draw(rng, n, noisy);
    if (n % 7 == 0 && n > 0) s[rng() % n] = '=';
    CheckBase64Decode(s, n % 32);
  }
}

TEST_P(KernelTest, TextCodecsMatchOnBytesThatNeedDecisions) {
  std::mt19937 rng(kSeed + 3);
  const std::string alphabets[] = {
      "",                                                   // all bytes
      "abcdefghij ",                                        // words and spaces
      "ab =\r\n\t%",                                        // dense in decisions
      "abcdefghijklmnopqrstuvwxyz ABCXYZ.,-_\r\n\xC3\xA9",  // text-like
      "=0123456789ABCDEFabcdefxyz%\r\n",                    // escapes, valid or not
      "a ",                                                 // white space before line ends
      "abcdefghijklmnopqrstuvwxyz",                         // long literal runs: soft breaks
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

TEST_P(KernelTest, TextCodecsMatchOnDenseEscapesAndEscapesAtBlockEdges) {
  // Escapes back to back or a few bytes apart, with valid, invalid and
  // missing digits, introducers that are another escape's digits ("%%41",
  // "==41"), soft breaks of each kind and white space before line ends.
  std::mt19937 rng(kSeed + 4);
  const std::string pieces[] = {"%20", "%C3%A9", "%4",    "%zz",  "%%41",   "%a",   "x",    "ab",    "%%",
                                "%0g", "-",      "%fF",   "=20",  "=C3=A9", "=4",   "==41", "=\r\n", "=\r",
                                "=\n", "= \r",   " \r\n", "\t\n", " ",      "\r\n", "=A\n", "=\r="};
  for (size_t n = 0; n <= 400; ++n) {
    std::string s;
    while (s.size() < n) s += pieces[rng() % std::size(pieces)];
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

// The public functions with `kernel` installed, on inputs around the size
// below which they keep to the plain walk.
TEST_P(KernelTest, PublicFunctionsUseTheInstalledKernelAroundTheSizeCutoff) {
  ASSERT_TRUE(textcodecs::UseKernel(GetParam()));
  EXPECT_EQ(textcodecs::gKernels, table_);
  std::mt19937 rng(kSeed + 4);
  for (int32_t n = textcodecs::kKernelMinLength - 3; n <= textcodecs::kKernelMinLength + 40; ++n) {
    const std::string bytes = Draw(rng, static_cast<size_t>(n), "");
    const uint8_t* src = Bytes(bytes);
    const std::string base64 = naive::EncodeBase64(bytes, 76);
    const auto size = static_cast<int32_t>(base64.size());
    ASSERT_EQ(Written(size, 0, [&](uint8_t* d) { textcodecs::Base64Encode(src, n, 76, d); }), base64) << n;
    const uint8_t* text = Bytes(base64);
    const int32_t decoded = textcodecs::Base64DecodedLength(textcodecs::Base64CountSymbols(text, size));
    ASSERT_EQ(decoded, n);
    ASSERT_EQ(Written(decoded, 0, [&](uint8_t* d) { textcodecs::Base64Decode(text, size, d, decoded); }), bytes);
    const std::string qp = naive::EncodeQuotedPrintable(bytes);
    const auto qpSize = static_cast<int32_t>(qp.size());
    ASSERT_EQ(textcodecs::QuotedPrintableEncodedLength(src, n), qpSize);
    ASSERT_EQ(Written(qpSize, 0, [&](uint8_t* d) { textcodecs::QuotedPrintableEncode(src, n, d, qpSize); }), qp);
    const std::string url = naive::EncodeURLComponent(bytes);
    const auto urlSize = static_cast<int32_t>(url.size());
    ASSERT_EQ(textcodecs::URLComponentEncodedLength(src, n), urlSize);
    ASSERT_EQ(Written(urlSize, 0, [&](uint8_t* d) { textcodecs::URLComponentEncode(src, n, d, urlSize); }), url);
  }
  textcodecs::UseKernel(textcodecs::BestKernel());
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(textcodecs::kAllKernels), Name);

// The first call through the public functions installs the best kernel set
// that the compiler's own CPU query says this CPU runs. The test runs in a
// process of its own (ctest runs each test alone), so nothing has installed
// a table before it.
TEST(KernelDispatch, FirstUseInstallsTheBestKernelTheCpuRuns) {
  const uint8_t text[] = "TWFu";
  EXPECT_EQ(textcodecs::Base64CountSymbols(text, 4), 4);  // below the cutoff: no table yet
  const std::string input(200, 'A');
  EXPECT_EQ(textcodecs::Base64CountSymbols(Bytes(input), 200), 200);
  EXPECT_EQ(textcodecs::gKernels, textcodecs::KernelTableFor(ExpectedBest()))
      << "expected " << textcodecs::KernelName(ExpectedBest());
  EXPECT_EQ(textcodecs::BestKernel(), ExpectedBest());
}

// Short inputs without line ends are escaped without the walk while their
// output stays clear of a soft break: literals then escapes, at every
// split, cross that limit at every length.
TEST(ShortQuotedPrintable, EscapesWithoutTheWalkOnlyClearOfASoftBreak) {
  for (size_t n = 1; n < static_cast<size_t>(textcodecs::kKernelMinLength); ++n) {
    for (size_t m = 0; m <= n; ++m) {
      for (const char* tail : {"", " ", "\t", "="}) {
        std::string s = std::string(m, 'a') + std::string(n - m, '\xE9');
        s.replace(n - std::min(n, strlen(tail)), strlen(tail), tail);
        const uint8_t* src = Bytes(s);
        const auto length = static_cast<int32_t>(n);
        const std::string qp = naive::EncodeQuotedPrintable(s);
        const auto qpSize = static_cast<int32_t>(qp.size());
        ASSERT_EQ(textcodecs::QuotedPrintableEncodedLength(src, length), qpSize) << n << " " << m;
        ASSERT_EQ(Written(qpSize, 0, [&](uint8_t* o) { textcodecs::QuotedPrintableEncode(src, length, o, qpSize); }),
                  qp)
            << n << " " << m;
      }
    }
  }
}

// Below the kernel cutoff the public quoted-printable functions copy an
// input that is its own output without the walk; every byte that needs a
// decision, at every position of every short length (at the word edges of
// the test too), must still reach the walk. Calls check(s, where) for each
// such input and stops at the first fatal failure.
template <typename Check>
void ForEachShortDecision(Check check) {
  const std::string base = "Ab~!z The quick brown fox, jumps over: the lazy dog? 0123456789.";
  const std::string decisions[] = {"=",    " ",    "\t",     "\r",  "\n",   "\x7F", "\x80",  "\xFF",
                                   "\x00", "\x1F", "  ",     " \r", "\t\n", "= ",   "=\r\n", "=4",
                                   "\r\n", "=41",  "=C3=A9", "=4g", "=41=", "==41", "=A=41"};
  for (size_t n = 1; n < static_cast<size_t>(textcodecs::kKernelMinLength); ++n) {
    for (size_t k = 0; k < n; ++k) {
      for (const std::string& d : decisions) {
        std::string s = base.substr(0, n);
        s.replace(k, std::min(d.size(), n - k), d.substr(0, n - k));
        check(s, std::to_string(n) + " " + std::to_string(k) + " " + d);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// The short encoder reads no kernel table.
TEST(ShortQuotedPrintable, EncoderCopiesOnlyWhatTheWalkWouldCopy) {
  ForEachShortDecision([](const std::string& s, const std::string& where) {
    const uint8_t* src = Bytes(s);
    const auto length = static_cast<int32_t>(s.size());
    const std::string qp = naive::EncodeQuotedPrintable(s);
    const auto qpSize = static_cast<int32_t>(qp.size());
    ASSERT_EQ(textcodecs::QuotedPrintableEncodedLength(src, length), qpSize) << where;
    ASSERT_EQ(Written(qpSize, 0, [&](uint8_t* o) { textcodecs::QuotedPrintableEncode(src, length, o, qpSize); }), qp);
  });
}

// The short decoder's two forms on i386 (the vector scan on CPUs with
// SSSE3, the word-at-a-time tests under the plain set) are chosen through
// the kernel table: there the decoding cases run with every kernel set
// installed. The native build decodes short input without the table, so
// the plain set alone runs them.
class ShortQuotedPrintableKernels : public kernel_param::KernelSuite {
 protected:
  void SetUp() override {
    KernelSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(textcodecs::UseKernel(GetParam()));
  }
  void TearDown() override { textcodecs::UseKernel(textcodecs::BestKernel()); }
};

TEST_P(ShortQuotedPrintableKernels, DecoderCopiesOnlyWhatTheWalkWouldCopy) {
  ForEachShortDecision([](const std::string& s, const std::string& where) {
    const uint8_t* src = Bytes(s);
    const auto length = static_cast<int32_t>(s.size());
    const std::string text = naive::DecodeQuotedPrintable(s);
    const auto textSize = static_cast<int32_t>(text.size());
    ASSERT_EQ(textcodecs::QuotedPrintableDecodedLength(src, length), textSize) << where;
    ASSERT_EQ(Written(textSize, 0, [&](uint8_t* o) { textcodecs::QuotedPrintableDecode(src, length, o, textSize); }),
              text);
  });
}

// Short text with escapes is decoded without the walk while every "=" takes
// two bytes away: escapes and soft breaks at every position of every short
// length (the two 32-bit mark words' edge and the scan's overlapping last
// word included), beside white space the decoder holds, "=" too close or
// too near the end, and blanks the end drops. The input sits in a buffer
// of its own size, so a read past it shows under the sanitizers.
TEST_P(ShortQuotedPrintableKernels, DecodesEscapesWithoutTheWalkAsTheWalkDoes) {
  const std::string base = "Ab~!z The quick brown fox, jumps over: the lazy dog? 0123456789.";
  const std::string pieces[] = {"=41",  "=e9",    "=C3=A9", "=\r", "=\n", "=\r\n", "==41", "=4",  "=",
                                " =41", "=\x01x", "= x",    "=4g", "  ",  " \r\n", "\t\n", "\r\n"};
  const std::string tails[] = {"", " ", "\t ", "=", "=4", "=41", "=41 ", "\r "};
  for (size_t n = 0; n < static_cast<size_t>(textcodecs::kKernelMinLength); ++n) {
    for (size_t k = 0; k <= n; ++k) {
      for (const std::string& piece : pieces) {
        for (const std::string& tail : tails) {
          std::string s = (base.substr(0, k) + piece + base.substr(k)).substr(0, n) + tail;
          if (s.size() >= static_cast<size_t>(textcodecs::kKernelMinLength)) continue;
          if (k >= 6 && s.size() > 3) s.replace(k - 6, 3, "=3D");  // a second escape before the piece
          const std::vector<uint8_t> input(s.begin(), s.end());
          const uint8_t* src = input.data();
          const auto length = static_cast<int32_t>(s.size());
          const std::string text = naive::DecodeQuotedPrintable(s);
          const auto size = static_cast<int32_t>(text.size());
          ASSERT_EQ(textcodecs::QuotedPrintableDecodedLength(src, length), size) << n << " " << k << " " << piece;
          ASSERT_EQ(Written(size, 0, [&](uint8_t* o) { textcodecs::QuotedPrintableDecode(src, length, o, size); }),
                    text)
              << n << " " << k << " " << piece;
        }
      }
    }
  }
}

#if defined(__SSE2__)
INSTANTIATE_TEST_SUITE_P(Kernels, ShortQuotedPrintableKernels, testing::Values(Kernel::kPlain), Name);
#else
INSTANTIATE_TEST_SUITE_P(Kernels, ShortQuotedPrintableKernels, testing::ValuesIn(textcodecs::kAllKernels), Name);
#endif

}  // namespace
