// Every quoted-printable and URL kernel this CPU runs against the plain
// walk, byte for byte, counting and writing passes alike, calling the codec
// core directly. The first byte picks an input alignment (0-31); the rest
// is the input of every function.
#include <string.h>

#include <memory>

#include "fuzz/support/kernel_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t offset = data[0] % 32;
  data += 1;
  size -= 1;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size + offset + 1]);
  if (size != 0) memcpy(block.get() + offset, data, size);
  kernel_probe::ProbeFamily(textcodecs::KernelFamily::kText, block.get() + offset, static_cast<int32_t>(size), 0);
  return 0;
}
