// Every quoted-printable and URL kernel this CPU runs against the plain
// walk, byte for byte, counting and writing passes alike, calling the codec
// core directly. The first byte picks an input alignment (0-31); the rest
// is the input of all four functions. Outputs are heap buffers of exactly
// the counted size.

#include <string.h>

#include <memory>
#include <vector>

#include "codecs/kernels.h"

namespace {

void Fail() { __builtin_trap(); }

using Count = int64_t (*)(const uint8_t*, int32_t);
using Write = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t);

template <typename CountFn>
void Check(const uint8_t* in, int32_t n, CountFn plainCount, Write plainWrite,
           CountFn textcodecs::KernelTable::*count, Write textcodecs::KernelTable::*write) {
  const int64_t size = plainCount(in, n);
  if (size > 0x7FFFFFFF) return;
  const int32_t s = static_cast<int32_t>(size);
  std::vector<uint8_t> want(static_cast<size_t>(s));
  plainWrite(in, n, want.data(), s);
  for (textcodecs::Kernel k : {textcodecs::Kernel::kSSSE3, textcodecs::Kernel::kAVX2}) {
    const textcodecs::KernelTable* t = textcodecs::KernelTableFor(k);
    if (t == nullptr) continue;
    if ((t->*count)(in, n) != size) Fail();
    std::unique_ptr<uint8_t[]> got(new uint8_t[static_cast<size_t>(s)]);
    (t->*write)(in, n, got.get(), s);
    if (s != 0 && memcmp(got.get(), want.data(), static_cast<size_t>(s)) != 0) Fail();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t offset = data[0] % 32;
  data += 1;
  size -= 1;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size + offset + 1]);
  if (size != 0) memcpy(block.get() + offset, data, size);
  const uint8_t* in = block.get() + offset;
  const int32_t n = static_cast<int32_t>(size);
  using textcodecs::KernelTable;
  namespace plain = textcodecs::plain;
  Check(in, n, plain::QuotedPrintableEncodedLength, plain::QuotedPrintableEncode, &KernelTable::qpEncodedLength,
        &KernelTable::qpEncode);
  Check(in, n, plain::QuotedPrintableDecodedLength, plain::QuotedPrintableDecode, &KernelTable::qpDecodedLength,
        &KernelTable::qpDecode);
  Check(in, n, plain::URLComponentEncodedLength, plain::URLComponentEncode, &KernelTable::urlEncodedLength,
        &KernelTable::urlEncode);
  Check(in, n, plain::URLComponentDecodedLength, plain::URLComponentDecode, &KernelTable::urlDecodedLength,
        &KernelTable::urlDecode);
  return 0;
}
