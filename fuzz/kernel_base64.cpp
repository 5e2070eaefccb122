// Every Base64 kernel this CPU runs against the plain walk, byte for byte,
// calling the codec core directly. The first byte picks lineWrap (a small
// signed value; 0x7F: a full 32-bit value from the next four), the second
// an input alignment (its low five bits) and the sweep flag (0x20); the
// rest is the data. The encoder runs on the data; the counting pass and the
// decoder run on the data as text, on its encoding, and on the encoding with
// a few edits drawn from the data's first bytes (line ends inserted, removed
// or changed, stray bytes, an "="), so that the decoders' line loop learns a
// layout, meets lines that break it, hands them to the exact walk and comes
// back. The public functions run on the same three texts (and their first
// 63 bytes), where short text takes its own path.
//
// With the sweep flag the encoder also runs on every prefix of the data,
// shorter by whole groups, that ends within the last period of the vector
// encoders' line schedule (lcm(groups a line, 8) groups; 32 groups without
// breaks, the unrolled loop), so one input ends the loops at every phase
// of the period and hands over to the exact last blocks from each.
#include <string.h>

#include <memory>
#include <numeric>
#include <vector>

#include "fuzz/support/kernel_probe.h"

namespace {

// A copy of `n` bytes starting `offset` bytes into its own heap block.
struct Aligned {
  std::unique_ptr<uint8_t[]> block;
  const uint8_t* data;
  Aligned(const uint8_t* src, size_t n, size_t offset) : block(new uint8_t[n + offset + 1]) {
    if (n != 0) memcpy(block.get() + offset, src, n);
    data = block.get() + offset;
  }
};

// The public functions against the plain walk as well: under
// kKernelMinLength they take the short path (codecs/base64_short.h) and no
// kernel, so text longer than that is also tried cut to its first 63 bytes.
void ProbePublic(const uint8_t* src, int32_t length, int32_t wrapWidth) {
  namespace p = textcodecs::plain;
  const int32_t cut = textcodecs::kKernelMinLength - 1;
  if (length > cut) ProbePublic(src, cut, wrapWidth);
  const int32_t symbols = p::Base64CountSymbols(src, length);
  if (textcodecs::Base64CountSymbols(src, length) != symbols) kernel_probe::Fail();
  std::vector<uint8_t> decoded(static_cast<size_t>(textcodecs::Base64DecodedLength(symbols)));
  const int32_t size = static_cast<int32_t>(decoded.size());
  p::Base64Decode(src, length, decoded.data(), size);
  kernel_probe::CheckWrite(decoded, src, [&](uint8_t* dst) { textcodecs::Base64Decode(src, length, dst, size); });
  std::vector<uint8_t> encoded(static_cast<size_t>(textcodecs::Base64EncodedLength(length, wrapWidth)));
  p::Base64Encode(src, length, wrapWidth, encoded.data());
  kernel_probe::CheckWrite(encoded, src, [&](uint8_t* dst) { textcodecs::Base64Encode(src, length, wrapWidth, dst); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int32_t lineWrap = static_cast<int8_t>(data[0]);
  const size_t offset = data[1] % 32;
  const bool sweep = (data[1] & 0x20) != 0;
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
  const Aligned in(data, size, offset);
  const int32_t n = static_cast<int32_t>(size);
  kernel_probe::ProbeFamily(textcodecs::KernelFamily::kBase64, in.data, n, width);
  ProbePublic(in.data, n, width);
  if (sweep) {
    const int64_t lineGroups = width / 4;
    const int64_t period = lineGroups != 0 ? std::lcm(lineGroups, int64_t{8}) : 32;
    // Lines wider than the input have no period to sweep within it.
    const int64_t bytes = 3 * period + 3 < n ? 3 * period + 3 : n;
    // Whole groups at a time: the short last group stays the data's own.
    for (int64_t m = n - 3; m >= n - bytes; m -= 3) {
      kernel_probe::Probe(&textcodecs::KernelTable::base64Encode, textcodecs::plain::Base64Encode, in.data,
                          static_cast<int32_t>(m), width);
    }
  }

  std::vector<uint8_t> encoded(static_cast<size_t>(textcodecs::Base64EncodedLength(n, width)));
  textcodecs::plain::Base64Encode(in.data, n, width, encoded.data());
  const Aligned text(encoded.data(), encoded.size(), offset);
  kernel_probe::ProbeFamily(textcodecs::KernelFamily::kBase64, text.data, static_cast<int32_t>(encoded.size()), width);
  ProbePublic(text.data, static_cast<int32_t>(encoded.size()), width);

  // Up to eight edits, three bytes each: a position and what to do there.
  std::vector<uint8_t> edited = encoded;
  for (size_t e = 0; e < 8 && 3 * e + 3 <= size && !edited.empty(); ++e) {
    const uint8_t* d = data + 3 * e;
    const size_t at = ((size_t{d[0]} << 8) | d[1]) % edited.size();
    static const char* const kInserts[] = {"\n", "\r", "\r\n", "=", " ", "\r\n\r\n", "A"};
    switch (d[2] % 9) {
      case 7:
        edited.erase(edited.begin() + static_cast<ptrdiff_t>(at));
        break;
      case 8:
        edited[at] = static_cast<uint8_t>(d[2]);
        break;
      default: {
        const char* insert = kInserts[d[2] % 9];
        edited.insert(edited.begin() + static_cast<ptrdiff_t>(at), insert, insert + strlen(insert));
      }
    }
  }
  const Aligned changed(edited.data(), edited.size(), offset);
  kernel_probe::ProbeFamily(textcodecs::KernelFamily::kBase64, changed.data, static_cast<int32_t>(edited.size()),
                            width);
  ProbePublic(changed.data, static_cast<int32_t>(edited.size()), width);
  return 0;
}
