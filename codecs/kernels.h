// The fast kernels and their dispatch.
//
// Every codec function of base64.h, quoted_printable.h and url.h has a plain
// walk (namespace plain: the reference, and the fallback for CPUs without
// the features and for tiny inputs) and may have vector kernels built for
// SSSE3 or AVX2 with per-function target attributes, so the same objects
// run on any x86 CPU, 32-bit or 64-bit. Each kernel writes exactly the bytes
// of the plain walk.
//
// The public functions send inputs shorter than kKernelMinLength straight
// to the plain walk; longer ones go through the table of the best kernel
// set the CPU offers. That table is chosen on first use (cpuid and xgetbv,
// no static constructor) and kept in a plain static pointer, like every
// other process-wide cache; until then it points at a table whose entries
// choose and forward.
#pragma once

#include <stdint.h>

namespace textcodecs {

// Inputs shorter than this never reach a vector kernel.
constexpr int32_t kKernelMinLength = 64;

enum class Kernel { kScalar, kSSSE3, kAVX2 };

struct KernelTable {
  Kernel kernel;
  void (*base64Encode)(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst);
  int32_t (*base64CountSymbols)(const uint8_t* src, int32_t length);
  void (*base64Decode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
  int64_t (*qpEncodedLength)(const uint8_t* src, int32_t length);
  void (*qpEncode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
  int32_t (*qpDecodedLength)(const uint8_t* src, int32_t length);
  void (*qpDecode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
  int64_t (*urlEncodedLength)(const uint8_t* src, int32_t length);
  void (*urlEncode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
  int32_t (*urlDecodedLength)(const uint8_t* src, int32_t length);
  void (*urlDecode)(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
};

// The kernel set the public functions use; chosen on first call.
extern const KernelTable* gKernels;

// The table of `kernel`, or nil when this CPU cannot run it. The scalar
// table is the plain walks.
const KernelTable* KernelTableFor(Kernel kernel);

// What the CPU offers best: AVX2, else SSSE3, else scalar.
Kernel BestKernel();

// Makes the public functions use `kernel` (tests); false, and no change,
// when the CPU cannot run it.
bool UseKernel(Kernel kernel);

const char* KernelName(Kernel kernel);

namespace plain {
void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst);
int32_t Base64CountSymbols(const uint8_t* src, int32_t length);
void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length);
void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length);
void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
}  // namespace plain

// The kernels themselves, defined in the per-ISA units.
namespace avx2 {
void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst);
int32_t Base64CountSymbols(const uint8_t* src, int32_t length);
void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length);
void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length);
void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);
int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length);
void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
}  // namespace avx2

namespace ssse3 {
void Base64Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst);
int32_t Base64CountSymbols(const uint8_t* src, int32_t length);
void Base64Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);
}  // namespace ssse3

}  // namespace textcodecs
