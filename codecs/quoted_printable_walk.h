// The quoted-printable walks, one decision at a time.
//
// A step handles the byte at state.i (a CR LF pair, an escape, a literal, a
// held run of white space) and moves state.i past it. The plain walk is a
// loop of steps; the vector kernels find runs of bytes that need no
// decision and hand only the others to the same steps, so both make the
// same decisions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codecs/hex.h"

// The steps are inlined into every walk: called once per byte, a call
// would cost the plain walk more than the step itself.
#ifndef TEXTCODECS_STEP
#define TEXTCODECS_STEP __attribute__((always_inline)) inline
#endif

namespace textcodecs {

constexpr uint8_t kQPTab = 0x09;
constexpr uint8_t kQPLF = 0x0A;
constexpr uint8_t kQPCR = 0x0D;
constexpr uint8_t kQPSpace = 0x20;

// The encoder's line counter: characters on the current output line. A soft
// break is due before an escape once the line holds 68 characters, and after
// a literal once it holds 75, so no line exceeds 75 characters plus the "="
// of its soft break.
constexpr int32_t kQPLastColumnForEscape = 67;
constexpr int32_t kQPFullLine = 75;

struct QuotedPrintableEncodeState {
  size_t i = 0;
  int32_t column = 0;
};

template <typename Sink>
TEXTCODECS_STEP void QuotedPrintableEncodeStep(const uint8_t* src, size_t length, QuotedPrintableEncodeState& st,
                                               Sink& out) {
  const size_t i = st.i;
  const uint8_t b = src[i];
  const bool hasNext = i + 1 < length;
  const uint8_t next = hasNext ? src[i + 1] : 0;
  if (b == kQPCR && hasNext && next == kQPLF) {  // a line break passes as it is
    out.Put(kQPCR, kQPLF);
    st.column = 0;
    st.i = i + 2;
    return;
  }
  // Spaces and tabs stay literal unless a line end or the end of the text
  // follows them, where a decoder would strip them.
  const bool literal = (b >= 0x21 && b <= 0x7E && b != '=') ||
                       ((b == kQPSpace || b == kQPTab) && hasNext && next != kQPCR && next != kQPLF);
  st.i = i + 1;
  if (literal) {
    out.Put(b);
    st.column += 1;
    if (st.column >= kQPFullLine && st.i < length) {  // never end the text with a soft break
      out.Put('=', kQPCR, kQPLF);
      st.column = 0;
    }
  } else {
    if (st.column > kQPLastColumnForEscape) {
      out.Put('=', kQPCR, kQPLF);
      st.column = 0;
    }
    out.Put('=', HighDigit(b), LowDigit(b));
    st.column += 3;
  }
}

// `n` bytes from state.i on that the step would all write as literals,
// written as it would write them, soft breaks included.
template <typename Sink>
TEXTCODECS_STEP void QuotedPrintableEncodeLiterals(const uint8_t* src, size_t length, size_t n,
                                                   QuotedPrintableEncodeState& st, Sink& out) {
  while (n > 0) {
    size_t room = static_cast<size_t>(kQPFullLine - st.column);
    size_t take = n < room ? n : room;
    out.PutRun(src + st.i, take);
    st.i += take;
    st.column += static_cast<int32_t>(take);
    n -= take;
    if (st.column >= kQPFullLine && st.i < length) {
      out.Put('=', kQPCR, kQPLF);
      st.column = 0;
    }
  }
}

// Spaces and tabs are held back as a run (its start and length) until the
// next byte shows whether they end a line; when written, they are copied from
// the input itself.
struct QuotedPrintableDecodeState {
  size_t i = 0;
  size_t runStart = 0;
  size_t runLength = 0;
};

template <typename Sink>
TEXTCODECS_STEP void QuotedPrintableDecodeStep(const uint8_t* src, size_t length, QuotedPrintableDecodeState& st,
                                               Sink& out) {
  const size_t i = st.i;
  const uint8_t b = src[i];
  if (b == kQPSpace || b == kQPTab) {
    if (st.runLength == 0) st.runStart = i;
    st.runLength += 1;
    st.i = i + 1;
    return;
  }
  if (b == kQPCR || b == kQPLF) {  // white space before a line end is dropped
    st.runLength = 0;
    out.Put(b);
    st.i = i + 1;
    return;
  }
  if (st.runLength != 0) {
    out.PutRun(src + st.runStart, st.runLength);
    st.runLength = 0;
  }
  if (b != '=') {
    out.Put(b);
    st.i = i + 1;
    return;
  }
  // After "=": a soft line break (CR LF, CR alone or LF alone), or an
  // escape whose two digit positions follow, valid or not.
  const uint8_t next = i + 1 < length ? src[i + 1] : 0;
  if (i + 1 < length && next == kQPCR) {
    st.i = i + ((i + 2 < length && src[i + 2] == kQPLF) ? 3 : 2);
  } else if (i + 1 < length && next == kQPLF) {
    st.i = i + 2;
  } else {
    out.Put(EscapedByte(src, length, i));
    st.i = i + 3;
  }
}

}  // namespace textcodecs
