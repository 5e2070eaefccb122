#include "codecs/kernels.h"

#include <cpuid.h>

namespace textcodecs {
namespace {

#define TEXTCODECS_PLAIN_ENTRY(family, field, Function, Return, Parameters, Arguments) plain::Function,
#define TEXTCODECS_SSSE3_ENTRY(family, field, Function, Return, Parameters, Arguments) \
  TEXTCODECS_SSSE3_NAMESPACE_##family::Function,
#define TEXTCODECS_AVX2_ENTRY(family, field, Function, Return, Parameters, Arguments) \
  TEXTCODECS_AVX2_NAMESPACE_##family::Function,

// The short quoted-printable decoder's entries where the table has them:
// the SSE2 ones in the tables of CPUs with SSSE3 or AVX2 (both have SSE2).
#if defined(__SSE2__)
#define TEXTCODECS_SHORT_ENTRIES(space)
#else
#define TEXTCODECS_SHORT_ENTRIES(space) space::QuotedPrintableShortDecodedLength, space::QuotedPrintableShortDecode,
#endif

constexpr KernelTable kPlainTable = {TEXTCODECS_KERNEL_LIST(TEXTCODECS_PLAIN_ENTRY) TEXTCODECS_SHORT_ENTRIES(plain)};
constexpr KernelTable kSSSE3Table = {TEXTCODECS_KERNEL_LIST(TEXTCODECS_SSSE3_ENTRY) TEXTCODECS_SHORT_ENTRIES(sse2)};
constexpr KernelTable kAVX2Table = {TEXTCODECS_KERNEL_LIST(TEXTCODECS_AVX2_ENTRY) TEXTCODECS_SHORT_ENTRIES(sse2)};

Kernel DetectKernel() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return Kernel::kPlain;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  bool avx2 = false;
  // OSXSAVE must be tested before xgetbv, which faults without it, and leaf 7 must exist before it
  // is queried. A CPU lacking POPCNT is denied the AVX2 set too.
  if (osxsave && avx && popcnt && __get_cpuid_max(0, nullptr) >= 7) {
    // The OS must save the YMM state (XCR0 bits 1 and 2).
    unsigned xcr0lo, xcr0hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0lo), "=d"(xcr0hi) : "c"(0));
    unsigned a7, b7, c7, d7;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    // An XCR0 of 7 passes; 3 (no YMM state) gives 3 & 6 = 2 and fails.
    avx2 = (xcr0lo & 6) == 6 && (b7 & bit_AVX2) != 0;
  }
  return avx2 ? Kernel::kAVX2 : ssse3 ? Kernel::kSSSE3 : Kernel::kPlain;
}

const KernelTable* TableOf(Kernel kernel) {
  return kernel == Kernel::kAVX2 ? &kAVX2Table : kernel == Kernel::kSSSE3 ? &kSSSE3Table : &kPlainTable;
}

// The kernel set a build made to test one kernel end to end installs in
// place of the best (when the CPU runs it); other builds install the best.
Kernel DefaultKernel() {
  const Kernel best = DetectKernel();
#ifdef TEXTCODECS_FORCE_KERNEL
  constexpr Kernel forced = Kernel::TEXTCODECS_FORCE_KERNEL;
  // Relies on the enum's ascending order: kAVX2 forced on an SSSE3 CPU compares 2 <= 1 and falls
  // through to the best.
  if (static_cast<int>(forced) <= static_cast<int>(best)) return forced;
#endif
  return best;
}

// The first call through gKernels lands in one of these shims: choose,
// publish, forward.
const KernelTable* Choose() {
  const KernelTable* chosen = TableOf(DefaultKernel());
  gKernels = chosen;
  return chosen;
}

#define TEXTCODECS_CHOOSER(family, field, Function, Return, Parameters, Arguments) \
  Return Choose##Function Parameters { return Choose()->field Arguments; }
TEXTCODECS_KERNEL_LIST(TEXTCODECS_CHOOSER)

#if !defined(__SSE2__)
TEXTCODECS_CHOOSER(kText, qpShortDecodedLength, QuotedPrintableShortDecodedLength, int32_t,
                   (const uint8_t* src, int32_t length), (src, length))
TEXTCODECS_CHOOSER(kText, qpShortDecode, QuotedPrintableShortDecode, void,
                   (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size), (src, length, dst, size))
#endif

#define TEXTCODECS_CHOOSER_ENTRY(family, field, Function, Return, Parameters, Arguments) Choose##Function,
constexpr KernelTable kChooserTable = {TEXTCODECS_KERNEL_LIST(TEXTCODECS_CHOOSER_ENTRY)
#if !defined(__SSE2__)
                                           ChooseQuotedPrintableShortDecodedLength, ChooseQuotedPrintableShortDecode,
#endif
};

}  // namespace

// Constant-initialized, so calls from other units' static constructors already find the shims.
const KernelTable* gKernels = &kChooserTable;

Kernel BestKernel() { return DetectKernel(); }

const KernelTable* KernelTableFor(Kernel kernel) {
  return static_cast<int>(kernel) <= static_cast<int>(BestKernel()) ? TableOf(kernel) : nullptr;
}

bool UseKernel(Kernel kernel) {
  // Used before any codec call, this replaces the shims, so DefaultKernel never overrides the
  // choice.
  const KernelTable* table = KernelTableFor(kernel);
  if (table == nullptr) return false;
  gKernels = table;
  return true;
}

const char* KernelName(Kernel kernel) {
  return kernel == Kernel::kAVX2 ? "avx2" : kernel == Kernel::kSSSE3 ? "ssse3" : "plain";
}

}  // namespace textcodecs
