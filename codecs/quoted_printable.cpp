#include "codecs/quoted_printable.h"

#include <stddef.h>
#include <string.h>

#include "codecs/kernels.h"
#include "codecs/quoted_printable_walk.h"
#include "codecs/short_text.h"
#include "codecs/sink.h"
#include "codecs/target.h"

namespace textcodecs {
namespace {

constexpr auto EncodeWalk = [](const uint8_t* src, size_t length, auto& out) {
  QuotedPrintableEncodeState state;
  while (state.i < length) QuotedPrintableEncodeStep(src, length, state, out);
};

constexpr auto DecodeWalk = [](const uint8_t* src, size_t length, auto& out) {
  QuotedPrintableDecodeState state;
  while (state.i < length) QuotedPrintableDecodeStep(src, length, state, out);
  // A run still held at the end of the text is dropped.
};

}  // namespace

// The plain walks: the reference for the kernels and their fallback.
namespace plain {

int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length) {
  return static_cast<int64_t>(CountPass(EncodeWalk, src, length));
}

void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength) {
  WritePass(EncodeWalk, src, length, dst, encodedLength);
}

int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  return static_cast<int32_t>(CountPass(DecodeWalk, src, length));
}

void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  WritePass(DecodeWalk, src, length, dst, decodedLength);
}

}  // namespace plain

// Short inputs that are their own output (most short strings) are measured
// and copied without the walk, and short ones without line ends whose
// output stays at 70 or under (so that no soft break is due) are escaped
// without it.

int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) {
    const int64_t shortLength = QuotedPrintableShortEncodedLength(src, static_cast<size_t>(length));
    if (shortLength >= 0) return shortLength;
    return plain::QuotedPrintableEncodedLength(src, length);
  }
  return gKernels->qpEncodedLength(src, length);
}

void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  if (length < kKernelMinLength) {
    // Escapes and soft breaks only lengthen the output, so an output as
    // long as the input is the input.
    if (length == outLength) return CopyShort(src, static_cast<size_t>(length), dst);
    if (outLength >= 0 && outLength <= 70 &&
        QuotedPrintableShortEncode(src, static_cast<size_t>(length), dst, static_cast<size_t>(outLength))) {
      return;
    }
    return plain::QuotedPrintableEncode(src, length, dst, outLength);
  }
  gKernels->qpEncode(src, length, dst, outLength);
}

namespace {

// Short inputs by the word-at-a-time tests (codecs/short_text.h), else by
// the walk. Out of line where the SSE2 tests come first: inlined, their
// registers would be saved and restored on every short call.
#if defined(__SSE2__)
#define TEXTCODECS_SHORT_WORDS __attribute__((noinline))
#else
#define TEXTCODECS_SHORT_WORDS inline
#endif

TEXTCODECS_SHORT_WORDS int32_t ShortDecodedLengthByWords(const uint8_t* src, int32_t length) {
  if (QuotedPrintableDecodeCopies(src, static_cast<size_t>(length))) return length;
  QuotedPrintableShortPlan plan;
  if (QuotedPrintableShortDecodePlan(src, static_cast<size_t>(length), &plan)) {
    return static_cast<int32_t>(plan.body - 2 * plan.equals);
  }
  return plain::QuotedPrintableDecodedLength(src, length);
}

TEXTCODECS_SHORT_WORDS void ShortDecodeByWords(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  QuotedPrintableShortPlan plan;
  if (QuotedPrintableShortDecodePlan(src, static_cast<size_t>(length), &plan) &&
      plan.body - 2 * plan.equals == static_cast<size_t>(outLength)) {
    return QuotedPrintableShortDecode(src, static_cast<size_t>(length), plan, dst, static_cast<size_t>(outLength));
  }
  plain::QuotedPrintableDecode(src, length, dst, outLength);
}

#undef TEXTCODECS_SHORT_WORDS

// The walk, out of line so that the short decoder's callers save no
// registers for it.
__attribute__((noinline)) int32_t ShortDecodedLengthByWalk(const uint8_t* src, int32_t length) {
  return plain::QuotedPrintableDecodedLength(src, length);
}

__attribute__((noinline)) void ShortDecodeByWalk(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  plain::QuotedPrintableDecode(src, length, dst, outLength);
}

#if defined(__SSE2__)
// The bit-mask tests, for 16 to 63 bytes (the count is inlined into its
// public function below).
__attribute__((noinline)) void ShortDecodeByBits(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  const QuotedPrintableShortBits bits = QuotedPrintableShortClassify(src, static_cast<size_t>(length));
  QuotedPrintableShortLayout layout;
  if (QuotedPrintableShortLayoutOf(src, static_cast<size_t>(length), bits, &layout) &&
      layout.size == static_cast<size_t>(outLength)) {
    return QuotedPrintableShortDecodeLayout(src, layout, dst);
  }
  ShortDecodeByWalk(src, length, dst, outLength);
}
#endif

}  // namespace

#if !defined(__SSE2__)
// The kernel table's entries for short input of 16 to 63 bytes: the
// word-at-a-time tests in the plain table (CPUs without SSSE3), the vector
// scan in the SSSE3 and AVX2 ones.
namespace plain {

int32_t QuotedPrintableShortDecodedLength(const uint8_t* src, int32_t length) {
  return ShortDecodedLengthByWords(src, length);
}

void QuotedPrintableShortDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  ShortDecodeByWords(src, length, dst, outLength);
}

}  // namespace plain

namespace sse2 {

// The decoded length of the input that the scan found plain, or -1 where
// the walk decides: the body is the input less its final run of blanks
// (which the decoder drops), and an "=" in the body's last two bytes
// decodes only against the input's end, not against blanks after it.
TEXTCODECS_SSE2 inline int32_t ShortPlainSize(const uint8_t* src, size_t length, const QuotedPrintableShortScan& scan) {
  if (!scan.plain) return -1;
  size_t n = length;
  while (n > 2 && swar::IsBlank(src[n - 1])) --n;
  if (n != length && (n == 2 || src[n - 1] == '=' || src[n - 2] == '=')) return -1;
  return static_cast<int32_t>(QuotedPrintableShortScanSize(src, n, scan));
}

TEXTCODECS_SSE2 int32_t QuotedPrintableShortDecodedLength(const uint8_t* src, int32_t length) {
  QuotedPrintableShortScan scan;
  QuotedPrintableShortScanOf(src, static_cast<size_t>(length), &scan);
  if (scan.copies) return length;
  const int32_t size = ShortPlainSize(src, static_cast<size_t>(length), scan);
  if (size >= 0) return size;
  return ShortDecodedLengthByWalk(src, length);
}

TEXTCODECS_SSE2 void QuotedPrintableShortDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  QuotedPrintableShortScan scan;
  QuotedPrintableShortScanOf(src, static_cast<size_t>(length), &scan);
  if (ShortPlainSize(src, static_cast<size_t>(length), scan) == outLength) {
    return QuotedPrintableShortDecodeScan(src, static_cast<size_t>(length), scan, dst, static_cast<size_t>(outLength));
  }
  ShortDecodeByWalk(src, length, dst, outLength);
}

}  // namespace sse2
#endif

int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  if (length < kKernelMinLength) {
#if defined(__SSE2__)
    if (length >= 16) {
      const QuotedPrintableShortBits bits = QuotedPrintableShortClassify(src, static_cast<size_t>(length));
      if (QuotedPrintableShortCopies(bits, static_cast<size_t>(length))) return length;
      QuotedPrintableShortLayout layout;
      if (QuotedPrintableShortLayoutOf(src, static_cast<size_t>(length), bits, &layout)) {
        return static_cast<int32_t>(layout.size);
      }
      return ShortDecodedLengthByWalk(src, length);
    }
#else
    if (length >= 16) return gKernels->qpShortDecodedLength(src, length);
#endif
    return ShortDecodedLengthByWords(src, length);
  }
  return gKernels->qpDecodedLength(src, length);
}

void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t outLength) {
  if (length < kKernelMinLength) {
    // Escapes, soft breaks and dropped white space only shorten the
    // output, except an "=" that ends the text (one byte for one), so an
    // output as long as an input that does not end in "=" is the input.
    if (length == outLength && (length == 0 || src[length - 1] != '=')) {
      return CopyShort(src, static_cast<size_t>(length), dst);
    }
    // Text with escapes whose decoding is plain, as its count found it.
#if defined(__SSE2__)
    if (length >= 16) return ShortDecodeByBits(src, length, dst, outLength);
#else
    if (length >= 16) return gKernels->qpShortDecode(src, length, dst, outLength);
#endif
    return ShortDecodeByWords(src, length, dst, outLength);
  }
  gKernels->qpDecode(src, length, dst, outLength);
}

}  // namespace textcodecs
