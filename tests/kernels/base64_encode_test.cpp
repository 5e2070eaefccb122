// The vector Base64 encoders against the plain walk, where their line
// schedule can go wrong: every block phase of the unrolled 76-column period
// and of the counted loop of other widths, the hand-over to the exact last
// blocks and the plain walk at every input length around them, and the
// widths that lineWrap rounds to (below a block, odd, huge). Output buffers
// carry guard bytes on both sides.
#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "tests/kernels/kernel_param.h"

namespace {

using textcodecs::Kernel;

constexpr uint32_t kSeed = 7607;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kSlack = 48;

class Base64EncodeTest : public kernel_param::KernelSuite {
 protected:
  void SetUp() override {
    KernelSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    printf("kernel %s, seed %u\n", textcodecs::KernelName(GetParam()), kSeed);
    std::mt19937 rng(kSeed);
    random_.resize(64 * 1024 + 64);
    for (auto& b : random_) b = static_cast<uint8_t>(rng());
  }

  // Encodes random_[offset, offset + n) with lineWrap rounded as the
  // methods round it and compares with the plain walk, guards included.
  void Check(int32_t n, int32_t lineWrap, size_t offset) {
    const int32_t width = textcodecs::Base64WrapWidth(lineWrap);
    const uint8_t* src = random_.data() + offset;
    const size_t size = static_cast<size_t>(textcodecs::Base64EncodedLength(n, width));
    // The output starts at another alignment than the input.
    const size_t out = (offset * 5) % 32;
    std::vector<uint8_t> want(size + 2 * kSlack, kGuard), got(size + 2 * kSlack + 32, kGuard);
    textcodecs::plain::Base64Encode(src, n, width, want.data() + kSlack);
    table_->base64Encode(src, n, width, got.data() + out + kSlack);
    for (size_t i = 0; i < out; ++i) ASSERT_EQ(got[i], kGuard) << "written before the output";
    ASSERT_EQ(std::vector<uint8_t>(got.begin() + out, got.begin() + out + want.size()), want)
        << "length " << n << " lineWrap " << lineWrap << " offset " << offset;
    for (size_t i = out + want.size(); i < got.size(); ++i) ASSERT_EQ(got[i], kGuard) << "written past the output";
  }

  std::vector<uint8_t> random_;
};

// Three 76-column periods of the 32-byte kernel (456 input bytes each) and
// past them: every length, so the loop of periods ends at every phase and
// every block of the tail meets every break position.
TEST_P(Base64EncodeTest, DefaultWidthMatchesAtEveryLengthThroughSeveralPeriods) {
  for (int32_t n = 0; n <= 1500; ++n) Check(n, 76, static_cast<size_t>(n) % 7);
  for (size_t offset = 0; offset < 32; ++offset) Check(456 * 2 + 47, 76, offset);
}

// Widths of the counted loop: equal to a block, between one and two,
// sharing factors with the block, and a line longer than most inputs.
TEST_P(Base64EncodeTest, OtherWidthsMatchAtEveryLengthAroundTheirPeriods) {
  for (int32_t lineWrap : {16, 32, 36, 40, 44, 48, 60, 64, 72, 80, 100, 152, 1000}) {
    for (int32_t n = 0; n <= 700; ++n) Check(n, lineWrap, static_cast<size_t>(n) % 5);
  }
}

// lineWrap values the methods accept, rounded down to a multiple of four:
// 1 to 3 (no breaks), widths below one block (the plain walk), odd widths,
// and widths no input here reaches.
TEST_P(Base64EncodeTest, RoundedWidthsMatch) {
  for (int32_t lineWrap : {-77, -1, 1, 2, 3, 4, 5, 7, 9, 13, 27, 29, 31, 33, 35, 77, 78, 79, 81, 1 << 20, INT32_MAX}) {
    for (int32_t n : {0, 1, 2, 3, 47, 48, 49, 95, 96, 97, 200, 1001, 4096, 65536}) Check(n, lineWrap, 3);
  }
}

// The plain walk is the reference here; tests/kernels/kernels_test.cpp
// checks it against the naive codecs.
INSTANTIATE_TEST_SUITE_P(Kernels, Base64EncodeTest, testing::ValuesIn(kernel_param::kVectorKernels),
                         kernel_param::Name);

}  // namespace
