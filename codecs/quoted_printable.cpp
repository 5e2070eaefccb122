#include "codecs/quoted_printable.h"

#include <stddef.h>

#include "codecs/hex.h"
#include "codecs/sink.h"

namespace textcodecs {
namespace {

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kSpace = 0x20;

// The encoder's line counter: characters on the current output line. A soft
// break is due before an escape once the line holds 68 characters, and after
// a literal once it holds 75, so no line exceeds 75 characters plus the "="
// of its soft break.
constexpr int32_t kLastColumnForEscape = 67;
constexpr int32_t kFullLine = 75;

template <typename Sink>
void EncodeWalk(const uint8_t* src, size_t length, Sink& out) {
  int32_t column = 0;
  size_t i = 0;
  while (i < length) {
    const uint8_t b = src[i];
    const bool hasNext = i + 1 < length;
    const uint8_t next = hasNext ? src[i + 1] : 0;
    if (b == kCR && hasNext && next == kLF) {  // a line break passes as it is
      out.Put(kCR, kLF);
      column = 0;
      i += 2;
      continue;
    }
    // Spaces and tabs stay literal unless a line end or the end of the text
    // follows them, where a decoder would strip them.
    const bool literal = (b >= 0x21 && b <= 0x7E && b != '=') ||
                         ((b == kSpace || b == kTab) && hasNext && next != kCR && next != kLF);
    i += 1;
    if (literal) {
      out.Put(b);
      column += 1;
      if (column >= kFullLine && i < length) {  // never end the text with a soft break
        out.Put('=', kCR, kLF);
        column = 0;
      }
    } else {
      if (column > kLastColumnForEscape) {
        out.Put('=', kCR, kLF);
        column = 0;
      }
      out.Put('=', HighDigit(b), LowDigit(b));
      column += 3;
    }
  }
}

// Spaces and tabs are held back as a run (its start and length) until the
// next byte shows whether they end a line; when written, they are copied from
// the input itself.
template <typename Sink>
void DecodeWalk(const uint8_t* src, size_t length, Sink& out) {
  size_t runStart = 0;
  size_t runLength = 0;
  size_t i = 0;
  while (i < length) {
    const uint8_t b = src[i];
    if (b == kSpace || b == kTab) {
      if (runLength == 0) runStart = i;
      runLength += 1;
      i += 1;
      continue;
    }
    if (b == kCR || b == kLF) {  // white space before a line end is dropped
      runLength = 0;
      out.Put(b);
      i += 1;
      continue;
    }
    if (runLength != 0) {
      out.PutRun(src + runStart, runLength);
      runLength = 0;
    }
    if (b != '=') {
      out.Put(b);
      i += 1;
      continue;
    }
    // After "=": a soft line break (CR LF, CR alone or LF alone), or an
    // escape whose two digit positions follow, valid or not.
    const uint8_t next = i + 1 < length ? src[i + 1] : 0;
    if (i + 1 < length && next == kCR) {
      i += (i + 2 < length && src[i + 2] == kLF) ? 3 : 2;
    } else if (i + 1 < length && next == kLF) {
      i += 2;
    } else {
      out.Put(EscapedByte(src, length, i));
      i += 3;
    }
  }
  // A run still held at the end of the text is dropped.
}

}  // namespace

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

}  // namespace textcodecs
