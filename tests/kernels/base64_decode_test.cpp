// The vector Base64 decoders and counting passes against the plain walk,
// where their line loop can go wrong: text whose lines keep a layout for a
// while and then break it (another length, a line end of another kind, a
// stray byte or an "=" inside a line, bytes outside the alphabet right at
// block edges), so that the loop learns a layout, hands a line to the exact
// walk and comes back, and text whose count matches a layout it does not
// have. Every case runs at several alignments of input and output and cut
// at every length near its end; output buffers carry guard bytes on both
// sides.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "tests/kernels/kernel_param.h"

namespace {

using textcodecs::Kernel;
using textcodecs::KernelTable;

constexpr uint32_t kSeed = 8128;
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kSlack = 48;

// Lines of alphabet characters, each with its own length and line end.
struct Line {
  int length;
  std::string end;
};

std::string Lines(std::mt19937& rng, const std::vector<Line>& lines) {
  std::string s;
  for (const Line& line : lines) {
    for (int i = 0; i < line.length; ++i) s += textcodecs::kBase64Alphabet[rng() % 64];
    s += line.end;
  }
  return s;
}

// `count` lines of `length` characters ending in `end`.
std::vector<Line> Repeat(int count, int length, const std::string& end) {
  return std::vector<Line>(count, {length, end});
}

std::vector<Line> operator+(std::vector<Line> a, const std::vector<Line>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Replaces the byte at column `column` of line `line` (lines of `stride`
// bytes) with `byte`.
std::string Put(std::string s, size_t stride, size_t line, size_t column, char byte) {
  s[line * stride + column] = byte;
  return s;
}

// 76-column CR LF lines with every byte value but "=" put in twice, the
// next at least `gap` bytes after the last and up to 63 more; then an "=".
std::string EveryByte(std::mt19937& rng, size_t gap) {
  std::string s = Lines(rng, Repeat(static_cast<int>(512 * (gap + 64) / 78 + 2), 76, "\r\n"));
  size_t at = 0;
  for (int i = 0; i < 512; ++i) {
    at += gap + rng() % 64;
    if ((i & 255) != '=') s[at] = static_cast<char>(i & 255);
  }
  s[at + 1] = '=';
  return s;
}

struct Case {
  const char* name;
  std::function<std::string(std::mt19937&)> text;
};

const Case kCases[] = {
    {"one run of characters", [](std::mt19937& r) { return Lines(r, Repeat(1, 1000, "")); }},
    {"one run and padding", [](std::mt19937& r) { return Lines(r, Repeat(1, 998, "==")); }},
    {"76-column CR LF lines", [](std::mt19937& r) { return Lines(r, Repeat(40, 76, "\r\n")); }},
    {"76-column LF lines", [](std::mt19937& r) { return Lines(r, Repeat(40, 76, "\n")); }},
    {"one shorter line in the middle",
     [](std::mt19937& r) { return Lines(r, Repeat(20, 76, "\r\n") + Repeat(1, 72, "\r\n") + Repeat(20, 76, "\r\n")); }},
    {"one line not of whole groups in the middle",
     [](std::mt19937& r) { return Lines(r, Repeat(20, 76, "\r\n") + Repeat(1, 75, "\r\n") + Repeat(20, 76, "\r\n")); }},
    {"a CR alone ends one line",
     [](std::mt19937& r) { return Lines(r, Repeat(10, 76, "\r\n") + Repeat(1, 76, "\r") + Repeat(20, 76, "\r\n")); }},
    {"an LF alone ends one line",
     [](std::mt19937& r) { return Lines(r, Repeat(10, 76, "\r\n") + Repeat(1, 76, "\n") + Repeat(20, 76, "\r\n")); }},
    {"CR CR LF and a blank line",
     [](std::mt19937& r) {
       return Lines(r, Repeat(10, 76, "\r\n") + Repeat(1, 76, "\r\r\n") + Repeat(1, 76, "\r\n\r\n") +
                           Repeat(10, 76, "\r\n"));
     }},
    {"the line length changes",
     [](std::mt19937& r) {
       return Lines(r, Repeat(8, 76, "\r\n") + Repeat(8, 64, "\r\n") + Repeat(8, 100, "\n") + Repeat(8, 16, "\r\n") +
                           Repeat(8, 32, "\r\n") + Repeat(8, 1000, "\r\n"));
     }},
    {"lines shorter than a block",
     [](std::mt19937& r) { return Lines(r, Repeat(60, 8, "\r\n") + Repeat(30, 4, "\n")); }},
    {"an = inside a line", [](std::mt19937& r) { return Put(Lines(r, Repeat(30, 76, "\r\n")), 78, 15, 30, '='); }},
    {"an = at a line end", [](std::mt19937& r) { return Put(Lines(r, Repeat(30, 76, "\r\n")), 78, 15, 76, '='); }},
    {"bytes outside the alphabet at block edges",
     [](std::mt19937& r) {
       std::string s = Lines(r, Repeat(30, 76, "\r\n"));
       const size_t columns[] = {0, 11, 12, 15, 16, 31, 32, 63, 64, 75};
       for (size_t i = 0; i < 10; ++i) s = Put(s, 78, 3 + 2 * i, columns[i], i % 2 != 0 ? ' ' : '\x80');
       return s;
     }},
    // Every byte value twice, at changing distances so that each meets
    // the counting pass at several places of its blocks: far apart (more
    // than the exact steps after a stop take, so the pass's fast blocks
    // find them) and close together (its exact steps do). The count sorts
    // each into alphabet, "=", or skipped.
    {"every byte value inside the lines, far apart", [](std::mt19937& r) { return EveryByte(r, 480); }},
    {"every byte value inside the lines, close together", [](std::mt19937& r) { return EveryByte(r, 8); }},
    {"a stray byte in every line",
     [](std::mt19937& r) {
       std::string s = Lines(r, Repeat(30, 76, "\r\n"));
       for (size_t i = 0; i < 30; ++i) s = Put(s, 78, i, (i * 7) % 78, '\t');
       return s;
     }},
    // The count of characters stays what the layout predicts, so only the
    // line ends tell the decoder that the layout is not there.
    {"a line end moved by a group",
     [](std::mt19937& r) {
       return Lines(r, Repeat(10, 76, "\r\n") + Repeat(1, 72, "\r\n") + Repeat(1, 80, "\r\n") + Repeat(10, 76, "\r\n"));
     }},
    {"a line end moved by a group in the first lines",
     [](std::mt19937& r) {
       return Lines(r, Repeat(2, 76, "\r\n") + Repeat(1, 72, "\r\n") + Repeat(1, 80, "\r\n") + Repeat(30, 76, "\r\n"));
     }},
    {"a line end moved by one",
     [](std::mt19937& r) {
       return Lines(r, Repeat(10, 76, "\r\n") + Repeat(1, 75, "\r\n") + Repeat(1, 77, "\r\n") + Repeat(10, 76, "\r\n"));
     }},
    {"a stray byte and a line end that is a character",
     [](std::mt19937& r) {
       std::string s = Put(Lines(r, Repeat(30, 76, "\r\n")), 78, 2, 10, '*');
       return Put(s, 78, 6, 76, 'A');
     }},
    {"the last line short and padded",
     [](std::mt19937& r) { return Lines(r, Repeat(30, 76, "\r\n") + Repeat(1, 42, "==\r\n")); }},
    {"no line end after the last line",
     [](std::mt19937& r) { return Lines(r, Repeat(30, 76, "\r\n") + Repeat(1, 76, "")); }},
};

class Base64DecodeTest : public kernel_param::KernelSuite {
 protected:
  void SetUp() override {
    KernelSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    printf("kernel %s, seed %u\n", textcodecs::KernelName(GetParam()), kSeed);
  }

  // Counts and decodes text[0, n) placed `offset` bytes into a buffer and
  // compares both with the plain walk, guards included.
  void Check(const std::string& text, size_t n, size_t offset, const char* name) {
    std::vector<uint8_t> in(n + offset);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), in.begin() + offset);
    const uint8_t* src = in.data() + offset;
    const int32_t length = static_cast<int32_t>(n);
    const int32_t symbols = textcodecs::plain::Base64CountSymbols(src, length);
    ASSERT_EQ(table_->base64CountSymbols(src, length), symbols) << name << ", length " << n << " offset " << offset;
    const int32_t size = textcodecs::Base64DecodedLength(symbols);
    // The output moves with the input, so that the decoder's steps to an
    // aligned output start from every address.
    const size_t at = kSlack + offset % 16;
    std::vector<uint8_t> want(size + 2 * kSlack + 16, kGuard), got(size + 2 * kSlack + 16, kGuard);
    textcodecs::plain::Base64Decode(src, length, want.data() + at, size);
    table_->base64Decode(src, length, got.data() + at, size);
    ASSERT_EQ(got, want) << name << ", length " << n << " offset " << offset;
  }
};

TEST_P(Base64DecodeTest, LineLayoutsMatchTheExactWalk) {
  std::mt19937 rng(kSeed);
  for (const Case& c : kCases) {
    const std::string text = c.text(rng);
    for (size_t offset = 0; offset < 32; offset += 5) Check(text, text.size(), offset, c.name);
    // Cut at every length over the last lines and the first ones, so the
    // loops end at every byte of a line and its line end.
    for (size_t n = text.size() > 240 ? text.size() - 240 : 0; n < text.size(); ++n) Check(text, n, n % 7, c.name);
    for (size_t n = 0; n < 240 && n < text.size(); ++n) Check(text, n, n % 3, c.name);
  }
}

// The plain walk is the reference here; tests/kernels/kernels_test.cpp
// checks it against the naive codecs.
INSTANTIATE_TEST_SUITE_P(Kernels, Base64DecodeTest, testing::ValuesIn(kernel_param::kVectorKernels),
                         kernel_param::Name);

}  // namespace
