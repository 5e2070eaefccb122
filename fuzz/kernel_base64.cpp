// Every Base64 kernel this CPU runs against the plain walk, byte for byte,
// calling the codec core directly. The first byte picks lineWrap (a small
// signed value; 0x7F: a full 32-bit value from the next four), the second
// an input alignment (0-31); the rest is the data. The encoder runs on the
// data; the decoder runs on the data as text and on its encoding.
// Outputs are heap buffers of exactly the counted size.

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"

namespace {

void Fail() { __builtin_trap(); }

// A copy of `n` bytes starting `offset` bytes into its own heap block.
struct Aligned {
  std::unique_ptr<uint8_t[]> block;
  const uint8_t* data;
  Aligned(const uint8_t* src, size_t n, size_t offset) : block(new uint8_t[n + offset + 1]) {
    if (n != 0) memcpy(block.get() + offset, src, n);
    data = block.get() + offset;
  }
};

void CheckDecode(const uint8_t* text, int32_t n) {
  const int32_t symbols = textcodecs::plain::Base64CountSymbols(text, n);
  const int32_t size = textcodecs::Base64DecodedLength(symbols);
  std::vector<uint8_t> want(static_cast<size_t>(size));
  textcodecs::plain::Base64Decode(text, n, want.data(), size);
  for (textcodecs::Kernel k : {textcodecs::Kernel::kSSSE3, textcodecs::Kernel::kAVX2}) {
    const textcodecs::KernelTable* t = textcodecs::KernelTableFor(k);
    if (t == nullptr) continue;
    if (t->base64CountSymbols(text, n) != symbols) Fail();
    std::unique_ptr<uint8_t[]> got(new uint8_t[static_cast<size_t>(size)]);
    t->base64Decode(text, n, got.get(), size);
    if (size != 0 && memcmp(got.get(), want.data(), static_cast<size_t>(size)) != 0) Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int32_t lineWrap = static_cast<int8_t>(data[0]);
  const size_t offset = data[1] % 32;
  data += 2;
  size -= 2;
  if (lineWrap == 0x7F && size >= 4) {
    uint32_t wide;
    memcpy(&wide, data, 4);
    lineWrap = static_cast<int32_t>(wide);
    data += 4;
    size -= 4;
  }
  const int32_t width = textcodecs::Base64WrapWidth(lineWrap);
  Aligned in(data, size, offset);
  const int32_t n = static_cast<int32_t>(size);

  const size_t encodedSize = static_cast<size_t>(textcodecs::Base64EncodedLength(n, width));
  std::vector<uint8_t> want(encodedSize);
  textcodecs::plain::Base64Encode(in.data, n, width, want.data());
  for (textcodecs::Kernel k : {textcodecs::Kernel::kSSSE3, textcodecs::Kernel::kAVX2}) {
    const textcodecs::KernelTable* t = textcodecs::KernelTableFor(k);
    if (t == nullptr) continue;
    std::unique_ptr<uint8_t[]> got(new uint8_t[encodedSize]);
    t->base64Encode(in.data, n, width, got.get());
    if (encodedSize != 0 && memcmp(got.get(), want.data(), encodedSize) != 0) Fail();
  }
  CheckDecode(in.data, n);
  Aligned text(want.data(), encodedSize, offset);
  CheckDecode(text.data, static_cast<int32_t>(encodedSize));
  return 0;
}
