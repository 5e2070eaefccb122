#include "codecs/url.h"

#include <stddef.h>

#include "codecs/kernels.h"
#include "codecs/sink.h"
#include "codecs/url_walk.h"

namespace textcodecs {
namespace {

template <typename Sink>
void EncodeWalk(const uint8_t* src, size_t length, Sink& out) {
  for (size_t i = 0; i < length; ++i) URLEncodeByte(src[i], out);
}

template <typename Sink>
void DecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  size_t i = 0;
  while (i < length) i = URLDecodeStep(src, length, i, out);
}

}  // namespace

// The plain walks: the reference for the kernels and their fallback.
namespace plain {

int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  EncodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int64_t>(count.count);
}

void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  WritingSink out(dst, static_cast<size_t>(encodedLength));
  EncodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  DecodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int32_t>(count.count);
}

void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  WritingSink out(dst, static_cast<size_t>(decodedLength));
  DecodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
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
  if (length < kKernelMinLength) return plain::URLComponentDecode(src, length, dst, outLength);
  gKernels->urlDecode(src, length, dst, outLength);
}

}  // namespace textcodecs
