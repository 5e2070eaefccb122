// The fast kernels and their dispatch.
//
// Every codec function of base64.h, quoted_printable.h and url.h that has
// fast kernels is a row of codecs/kernel_list.h. Each has a plain walk
// (namespace plain: the reference, and the fallback for CPUs without the
// features and for tiny inputs) and vector kernels built for SSSE3 or AVX2
// with per-function target attributes (codecs/target.h), so the same
// objects run on any x86 CPU, 32-bit or 64-bit. Each kernel writes exactly
// the bytes of the plain walk.
//
// The public functions send inputs shorter than kKernelMinLength straight
// to the plain walk (but for the quoted-printable decoder's 16 to 63 bytes
// on a build without SSE2 in its baseline, such as i386, which go through
// two gKernels entries to the SSE2 scan); longer ones go through gKernels,
// the table of the best kernel set the CPU offers. Until the first call it
// points at a table whose entries detect the CPU (cpuid and xgetbv, no
// static constructor), publish the chosen table with one store, and
// forward.
#pragma once

#include <stdint.h>

#include "codecs/kernel_list.h"

namespace textcodecs {

// Inputs shorter than this never reach a vector kernel, but for the
// quoted-printable decoder's short entries below.
constexpr int32_t kKernelMinLength = 64;

// The kernel sets, each able to run where the ones before it can.
enum class Kernel { kPlain, kSSSE3, kAVX2 };
constexpr Kernel kAllKernels[] = {Kernel::kPlain, Kernel::kSSSE3, Kernel::kAVX2};

#define TEXTCODECS_TABLE_FIELD(family, field, Function, Return, Parameters, Arguments) Return(*field) Parameters;
struct KernelTable {
  TEXTCODECS_KERNEL_LIST(TEXTCODECS_TABLE_FIELD)
#if !defined(__SSE2__)
  // Quoted-printable decoder input of 16 to 63 bytes, on a build without
  // SSE2 in its baseline: the vector scan compiled for SSE2 in the SSSE3
  // and AVX2 tables, the word-at-a-time tests in the plain one, which a CPU
  // with SSE2 but not SSSE3 runs too (codecs/short_text.h).
  int32_t (*qpShortDecodedLength)(const uint8_t* src, int32_t length);
  void (*qpShortDecode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t size);
#endif
};
#undef TEXTCODECS_TABLE_FIELD

// The kernel set the public functions use.
extern const KernelTable* gKernels;

// The table of `kernel`, or nil when this CPU cannot run it.
const KernelTable* KernelTableFor(Kernel kernel);

// What this CPU runs best: AVX2, else SSSE3, else the plain walk.
Kernel BestKernel();

// Makes the public functions use `kernel` (tests, benchmarks); false, and
// no change, when the CPU cannot run it.
bool UseKernel(Kernel kernel);

// "plain", "ssse3" or "avx2".
const char* KernelName(Kernel kernel);

#define TEXTCODECS_DECLARE(family, field, Function, Return, Parameters, Arguments) Return Function Parameters;
#define TEXTCODECS_DECLARE_SSSE3(family, field, Function, Return, Parameters, Arguments) \
  TEXTCODECS_IF_SSSE3_##family(Return Function Parameters;)

namespace plain {
TEXTCODECS_KERNEL_LIST(TEXTCODECS_DECLARE)
#if !defined(__SSE2__)
int32_t QuotedPrintableShortDecodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableShortDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t size);
#endif
}  // namespace plain

#if !defined(__SSE2__)
namespace sse2 {
int32_t QuotedPrintableShortDecodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableShortDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t size);
}  // namespace sse2
#endif

// The kernels themselves, defined in the per-instruction-set units.
namespace ssse3 {
TEXTCODECS_KERNEL_LIST(TEXTCODECS_DECLARE_SSSE3)
}  // namespace ssse3

namespace avx2 {
TEXTCODECS_KERNEL_LIST(TEXTCODECS_DECLARE)

// The AVX2 quoted-printable writer with its text lines taken at every
// length (QuotedPrintableEncode takes them from 512 bytes on, where they
// are faster), so that the tests and the kernel fuzzer reach them on short
// inputs. Only where KernelTableFor(Kernel::kAVX2) is not nil.
void QuotedPrintableEncodeByLines(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
}  // namespace avx2

#undef TEXTCODECS_DECLARE
#undef TEXTCODECS_DECLARE_SSSE3

}  // namespace textcodecs
