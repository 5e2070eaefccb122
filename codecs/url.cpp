/*
 * Works in two passes: a length call sizes the caller's buffer, then a write call takes that exact
 * length. One walk per direction, generic over its sink, serves both plain passes, so they make
 * the same decisions. Longer inputs go through gKernels, whose results must match the plain walks.
 */
#include "codecs/url.h"

#include <stddef.h>

#include "codecs/kernels.h"
#include "codecs/sink.h"
#include "codecs/url_walk.h"

namespace textcodecs {
namespace {

constexpr auto EncodeWalk = [](const uint8_t* src, size_t length, auto& out) {
  for (size_t i = 0; i < length; ++i) URLEncodeByte(src[i], out);
};

constexpr auto DecodeWalk = [](const uint8_t* src, size_t length, auto& out) {
  // A "%" advances i by three even at the end, so i can pass length: for "5%" it goes 0, 1, 4.
  // Hence the test is <, not !=.
  size_t i = 0;
  while (i < length) i = URLDecodeStep(src, length, i, out);
};

}  // namespace

// The plain walks: the reference for the kernels and their fallback.
namespace plain {

int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  return static_cast<int64_t>(CountPass(EncodeWalk, src, length));
}

void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  WritePass(EncodeWalk, src, length, dst, encodedLength);
}

int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length) {
  // Each step puts one byte and consumes one or three, so the count fits 32 bits.
  return static_cast<int32_t>(CountPass(DecodeWalk, src, length));
}

void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  WritePass(DecodeWalk, src, length, dst, decodedLength);
}

}  // namespace plain

int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) return plain::URLComponentEncodedLength(src, length);
  return gKernels->urlEncodedLength(src, length);
}

void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  if (length < kKernelMinLength) return plain::URLComponentEncode(src, length, dst, outLength);
  gKernels->urlEncode(src, length, dst, outLength);
}

int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) return plain::URLComponentDecodedLength(src, length);
  return gKernels->urlDecodedLength(src, length);
}

void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  // Input length decides, not outLength: 66 bytes of "%41" decode to 22 and still take the kernel.
  if (length < kKernelMinLength) return plain::URLComponentDecode(src, length, dst, outLength);
  gKernels->urlDecode(src, length, dst, outLength);
}

}  // namespace textcodecs
