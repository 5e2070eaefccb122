// Every kernel of one family of codecs/kernel_list.h against the plain walk,
// byte for byte, for the fuzz targets that call the codec core directly.
//
// ProbeFamily(KernelFamily::kText, src, length, wrapWidth) calls, for each row of the family,
// the plain walk and then every kernel set this CPU runs, and traps on the
// first difference. A counting row compares the counts; a writing row
// writes into a heap buffer of exactly the size the plain walk counts (so
// AddressSanitizer sees a write past it) and compares the bytes. On a
// build without SSE2 in its baseline, text of 16 to 63 bytes also goes
// through every table's two short quoted-printable decoder entries.
#pragma once

#include <string.h>

#include <memory>
#include <vector>

#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"

namespace kernel_probe {

using textcodecs::KernelTable;

inline void Fail() { __builtin_trap(); }

// The exact output size of each writing row, from the plain walk.
inline int64_t SizeOf(void (*plain)(const uint8_t*, int32_t, uint8_t*, int32_t), const uint8_t* src, int32_t length) {
  namespace p = textcodecs::plain;
  if (plain == p::Base64Decode) return textcodecs::Base64DecodedLength(p::Base64CountSymbols(src, length));
  if (plain == p::QuotedPrintableEncode) return p::QuotedPrintableEncodedLength(src, length);
  if (plain == p::QuotedPrintableDecode) return p::QuotedPrintableDecodedLength(src, length);
  if (plain == p::URLComponentEncode) return p::URLComponentEncodedLength(src, length);
  if (plain == p::URLComponentDecode) return p::URLComponentDecodedLength(src, length);
  Fail();
  return 0;
}

// Runs `run` on every vector kernel set this CPU runs (the plain walk is the
// reference each probe compares with). The tables are asked for once: each
// question runs cpuid.
template <typename Run>
void ForEachKernel(Run run) {
  static const KernelTable* const tables[] = {textcodecs::KernelTableFor(textcodecs::Kernel::kSSSE3),
                                              textcodecs::KernelTableFor(textcodecs::Kernel::kAVX2)};
  for (const KernelTable* t : tables) {
    if (t != nullptr) run(*t);
  }
}

// A counting row.
template <typename Count>
void Probe(Count (*KernelTable::*field)(const uint8_t*, int32_t), Count (*plain)(const uint8_t*, int32_t),
           const uint8_t* src, int32_t length, int32_t) {
  const Count want = plain(src, length);
  ForEachKernel([&](const KernelTable& t) {
    if ((t.*field)(src, length) != want) Fail();
  });
}

// Compares what `write(dst)` puts in a buffer of `size` bytes with `want`.
// The buffer ends where its heap block does (a write past it is seen by
// the sanitizer) and starts at an address that moves with the input's, so
// that steps which align the output start from every address.
template <typename Write>
void CheckWrite(const std::vector<uint8_t>& want, const uint8_t* src, Write write) {
  const size_t at = reinterpret_cast<uintptr_t>(src) * 7 % 16;
  std::unique_ptr<uint8_t[]> block(new uint8_t[at + want.size()]);
  uint8_t* const got = block.get() + at;
  write(got);
  if (!want.empty() && memcmp(got, want.data(), want.size()) != 0) Fail();
}

// A writing row sized by its counting pass.
inline void Probe(void (*KernelTable::*field)(const uint8_t*, int32_t, uint8_t*, int32_t),
                  void (*plain)(const uint8_t*, int32_t, uint8_t*, int32_t), const uint8_t* src, int32_t length,
                  int32_t) {
  const int64_t size = SizeOf(plain, src, length);
  if (size > 0x7FFFFFFF) return;
  const auto s = static_cast<int32_t>(size);
  std::vector<uint8_t> want(static_cast<size_t>(s));
  plain(src, length, want.data(), s);
  ForEachKernel(
      [&](const KernelTable& t) { CheckWrite(want, src, [&](uint8_t* dst) { (t.*field)(src, length, dst, s); }); });
  // The AVX2 encoder's lines, which it takes only on long inputs.
  static const bool avx2 = textcodecs::KernelTableFor(textcodecs::Kernel::kAVX2) != nullptr;
  if (plain == textcodecs::plain::QuotedPrintableEncode && avx2) {
    CheckWrite(want, src, [&](uint8_t* dst) { textcodecs::avx2::QuotedPrintableEncodeByLines(src, length, dst, s); });
  }
}

// The Base64 encoder, sized in closed form.
inline void Probe(void (*KernelTable::*field)(const uint8_t*, int32_t, int32_t, uint8_t*),
                  void (*plain)(const uint8_t*, int32_t, int32_t, uint8_t*), const uint8_t* src, int32_t length,
                  int32_t wrapWidth) {
  std::vector<uint8_t> want(static_cast<size_t>(textcodecs::Base64EncodedLength(length, wrapWidth)));
  plain(src, length, wrapWidth, want.data());
  ForEachKernel([&](const KernelTable& t) {
    CheckWrite(want, src, [&](uint8_t* dst) { (t.*field)(src, length, wrapWidth, dst); });
  });
}

#if !defined(__SSE2__)
// The quoted-printable decoder's two entries for 16 to 63 bytes, which a
// build without SSE2 in its baseline keeps in every table (the word tests
// in the plain one, the SSE2 scan in the others), against the walk.
inline void ProbeShortDecoder(const uint8_t* src, int32_t length) {
  namespace p = textcodecs::plain;
  static const KernelTable* const tables[] = {textcodecs::KernelTableFor(textcodecs::Kernel::kPlain),
                                              textcodecs::KernelTableFor(textcodecs::Kernel::kSSSE3),
                                              textcodecs::KernelTableFor(textcodecs::Kernel::kAVX2)};
  const int32_t size = p::QuotedPrintableDecodedLength(src, length);
  std::vector<uint8_t> want(static_cast<size_t>(size));
  p::QuotedPrintableDecode(src, length, want.data(), size);
  for (const KernelTable* t : tables) {
    if (t == nullptr) continue;
    if (t->qpShortDecodedLength(src, length) != size) Fail();
    CheckWrite(want, src, [&](uint8_t* dst) { t->qpShortDecode(src, length, dst, size); });
  }
}
#endif

// Every row of `family`.
inline void ProbeFamily(textcodecs::KernelFamily family, const uint8_t* src, int32_t length, int32_t wrapWidth) {
#define TEXTCODECS_PROBE_ROW(rowFamily, field, Function, Return, Parameters, Arguments) \
  if (textcodecs::KernelFamily::rowFamily == family)                                    \
    Probe(&KernelTable::field, textcodecs::plain::Function, src, length, wrapWidth);
  TEXTCODECS_KERNEL_LIST(TEXTCODECS_PROBE_ROW)
#undef TEXTCODECS_PROBE_ROW
#if !defined(__SSE2__)
  if (family == textcodecs::KernelFamily::kText && length >= 16 && length < textcodecs::kKernelMinLength) {
    ProbeShortDecoder(src, length);
  }
#endif
}

}  // namespace kernel_probe
