#include "codecs/kernels.h"

#include <cpuid.h>

namespace textcodecs {
namespace {

constexpr KernelTable kScalarTable = {
    Kernel::kScalar,
    plain::Base64Encode,
    plain::Base64CountSymbols,
    plain::Base64Decode,
    plain::QuotedPrintableEncodedLength,
    plain::QuotedPrintableEncode,
    plain::QuotedPrintableDecodedLength,
    plain::QuotedPrintableDecode,
    plain::URLComponentEncodedLength,
    plain::URLComponentEncode,
    plain::URLComponentDecodedLength,
    plain::URLComponentDecode,
};

// SSSE3 speeds up Base64 only; the text codecs keep the plain walk there.
constexpr KernelTable kSSSE3Table = {
    Kernel::kSSSE3,
    ssse3::Base64Encode,
    ssse3::Base64CountSymbols,
    ssse3::Base64Decode,
    plain::QuotedPrintableEncodedLength,
    plain::QuotedPrintableEncode,
    plain::QuotedPrintableDecodedLength,
    plain::QuotedPrintableDecode,
    plain::URLComponentEncodedLength,
    plain::URLComponentEncode,
    plain::URLComponentDecodedLength,
    plain::URLComponentDecode,
};

constexpr KernelTable kAVX2Table = {
    Kernel::kAVX2,
    avx2::Base64Encode,
    avx2::Base64CountSymbols,
    avx2::Base64Decode,
    avx2::QuotedPrintableEncodedLength,
    avx2::QuotedPrintableEncode,
    avx2::QuotedPrintableDecodedLength,
    avx2::QuotedPrintableDecode,
    avx2::URLComponentEncodedLength,
    avx2::URLComponentEncode,
    avx2::URLComponentDecodedLength,
    avx2::URLComponentDecode,
};

// What the CPU offers, asked once; -1 until then.
int gBestKernel = -1;

Kernel DetectKernel() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return Kernel::kScalar;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  bool avx2 = false;
  if (osxsave && avx && popcnt && __get_cpuid_max(0, nullptr) >= 7) {
    // The OS must save the YMM state (XCR0 bits 1 and 2).
    unsigned xcr0lo, xcr0hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0lo), "=d"(xcr0hi) : "c"(0));
    unsigned a7, b7, c7, d7;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    avx2 = (xcr0lo & 6) == 6 && (b7 & bit_AVX2) != 0;
  }
  return avx2 ? Kernel::kAVX2 : ssse3 ? Kernel::kSSSE3 : Kernel::kScalar;
}

const KernelTable* TableOf(Kernel kernel) {
  return kernel == Kernel::kAVX2 ? &kAVX2Table : kernel == Kernel::kSSSE3 ? &kSSSE3Table : &kScalarTable;
}

// The first call through gKernels lands here: choose, store, forward.
const KernelTable* Choose() {
  gKernels = TableOf(BestKernel());
  return gKernels;
}

void ChooseBase64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst) {
  Choose()->base64Encode(src, length, wrapWidth, dst);
}
int32_t ChooseBase64CountSymbols(const uint8_t* src, int32_t length) {
  return Choose()->base64CountSymbols(src, length);
}
void ChooseBase64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  Choose()->base64Decode(src, length, dst, decodedLength);
}
int64_t ChooseQPEncodedLength(const uint8_t* src, int32_t length) { return Choose()->qpEncodedLength(src, length); }
void ChooseQPEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t n) {
  Choose()->qpEncode(src, length, dst, n);
}
int32_t ChooseQPDecodedLength(const uint8_t* src, int32_t length) { return Choose()->qpDecodedLength(src, length); }
void ChooseQPDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t n) {
  Choose()->qpDecode(src, length, dst, n);
}
int64_t ChooseURLEncodedLength(const uint8_t* src, int32_t length) {
  return Choose()->urlEncodedLength(src, length);
}
void ChooseURLEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t n) {
  Choose()->urlEncode(src, length, dst, n);
}
int32_t ChooseURLDecodedLength(const uint8_t* src, int32_t length) {
  return Choose()->urlDecodedLength(src, length);
}
void ChooseURLDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t n) {
  Choose()->urlDecode(src, length, dst, n);
}

constexpr KernelTable kChooserTable = {
    Kernel::kScalar,       ChooseBase64Encode,    ChooseBase64CountSymbols, ChooseBase64Decode,
    ChooseQPEncodedLength, ChooseQPEncode,        ChooseQPDecodedLength,    ChooseQPDecode,
    ChooseURLEncodedLength, ChooseURLEncode,      ChooseURLDecodedLength,   ChooseURLDecode,
};

}  // namespace

const KernelTable* gKernels = &kChooserTable;

Kernel BestKernel() {
  if (gBestKernel < 0) gBestKernel = static_cast<int>(DetectKernel());
  return static_cast<Kernel>(gBestKernel);
}

const KernelTable* KernelTableFor(Kernel kernel) {
  return static_cast<int>(kernel) <= static_cast<int>(BestKernel()) ? TableOf(kernel) : nullptr;
}

bool UseKernel(Kernel kernel) {
  const KernelTable* table = KernelTableFor(kernel);
  if (table == nullptr) return false;
  gKernels = table;
  return true;
}

const char* KernelName(Kernel kernel) {
  return kernel == Kernel::kAVX2 ? "avx2" : kernel == Kernel::kSSSE3 ? "ssse3" : "scalar";
}

}  // namespace textcodecs
