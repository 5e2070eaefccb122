// The kernel interface, written once.
//
// One row per codec function that has fast kernels:
//
//   X(Family, field, Function, Return, Parameters, Arguments)
//
// - Family: which instruction sets offer a kernel for it: kBase64 rows have
//   SSSE3 and AVX2 kernels, kText rows (quoted-printable, URL) AVX2 only.
// - field: its member in KernelTable.
// - Function: its name in namespace plain (the plain walk: the reference,
//   and the fallback everywhere) and in each kernel namespace.
// - Return, Parameters, Arguments: its signature, and the parameter names
//   as an argument list, for the forwarding shims.
//
// From this list kernels.h declares the table and every kernel, kernels.cpp
// builds the tables and the first-use shims, and the kernel fuzzers and
// tests walk every row.
#pragma once

#include <stdint.h>

namespace textcodecs {
enum class KernelFamily { kBase64, kText };
}  // namespace textcodecs

#define TEXTCODECS_KERNEL_LIST(X)                                                                                     \
  X(kBase64, base64Encode, Base64Encode, void, (const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst), \
    (src, length, wrapWidth, dst))                                                                                    \
  X(kBase64, base64CountSymbols, Base64CountSymbols, int32_t, (const uint8_t* src, int32_t length), (src, length))    \
  X(kBase64, base64Decode, Base64Decode, void, (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size),      \
    (src, length, dst, size))                                                                                         \
  X(kText, qpEncodedLength, QuotedPrintableEncodedLength, int64_t, (const uint8_t* src, int32_t length),              \
    (src, length))                                                                                                    \
  X(kText, qpEncode, QuotedPrintableEncode, void, (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size),   \
    (src, length, dst, size))                                                                                         \
  X(kText, qpDecodedLength, QuotedPrintableDecodedLength, int32_t, (const uint8_t* src, int32_t length),              \
    (src, length))                                                                                                    \
  X(kText, qpDecode, QuotedPrintableDecode, void, (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size),   \
    (src, length, dst, size))                                                                                         \
  X(kText, urlEncodedLength, URLComponentEncodedLength, int64_t, (const uint8_t* src, int32_t length), (src, length)) \
  X(kText, urlEncode, URLComponentEncode, void, (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size),     \
    (src, length, dst, size))                                                                                         \
  X(kText, urlDecodedLength, URLComponentDecodedLength, int32_t, (const uint8_t* src, int32_t length), (src, length)) \
  X(kText, urlDecode, URLComponentDecode, void, (const uint8_t* src, int32_t length, uint8_t* dst, int32_t size),     \
    (src, length, dst, size))

// The namespace whose function a kernel set's table holds for a row of
// `Family`: its own where it has a kernel, the plain walk elsewhere.
#define TEXTCODECS_SSSE3_NAMESPACE_kBase64 ssse3
#define TEXTCODECS_SSSE3_NAMESPACE_kText plain
#define TEXTCODECS_AVX2_NAMESPACE_kBase64 avx2
#define TEXTCODECS_AVX2_NAMESPACE_kText avx2

// Expands `declaration` only for rows that have an SSSE3 kernel.
#define TEXTCODECS_IF_SSSE3_kBase64(declaration) declaration
#define TEXTCODECS_IF_SSSE3_kText(declaration)
