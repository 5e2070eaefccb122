#include "codecs/quoted_printable.h"

#include <stddef.h>

#include "codecs/kernels.h"
#include "codecs/quoted_printable_walk.h"
#include "codecs/sink.h"

namespace textcodecs {
namespace {

template <typename Sink>
void EncodeWalk(const uint8_t* src, size_t length, Sink& out) {
  QuotedPrintableEncodeState state;
  while (state.i < length) QuotedPrintableEncodeStep(src, length, state, out);
}

template <typename Sink>
void DecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  QuotedPrintableDecodeState state;
  while (state.i < length) QuotedPrintableDecodeStep(src, length, state, out);
  // A run still held at the end of the text is dropped.
}

}  // namespace

// The plain walks: the reference for the kernels and their fallback.
namespace plain {

int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  EncodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int64_t>(count.count);
}

void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  WritingSink out(dst, static_cast<size_t>(encodedLength));
  EncodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  CountingSink count;
  DecodeWalk(src, static_cast<size_t>(length), count);
  return static_cast<int32_t>(count.count);
}

void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  WritingSink out(dst, static_cast<size_t>(decodedLength));
  DecodeWalk(src, static_cast<size_t>(length), out);
  out.Finish();
}

}  // namespace plain

int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) return plain::QuotedPrintableEncodedLength(src, length);
  return gKernels->qpEncodedLength(src, length);
}

void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  if (length < kKernelMinLength) return plain::QuotedPrintableEncode(src, length, dst, outLength);
  gKernels->qpEncode(src, length, dst, outLength);
}

int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) return plain::QuotedPrintableDecodedLength(src, length);
  return gKernels->qpDecodedLength(src, length);
}

void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  if (length < kKernelMinLength) return plain::QuotedPrintableDecode(src, length, dst, outLength);
  gKernels->qpDecode(src, length, dst, outLength);
}

}  // namespace textcodecs
