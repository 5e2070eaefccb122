#include "codecs/stream_cuts.h"

#include <string.h>

#include "codecs/base64.h"
#include "codecs/quoted_printable_walk.h"

namespace textcodecs {

int32_t Base64EncodeCut(const uint8_t*, int32_t length, int32_t wrapWidth, CutNote*) {
  // One whole unit of the encoder: 3 bytes, or the 3W/4 bytes of a line.
  const int64_t unit = wrapWidth > 0 ? int64_t{3} * (wrapWidth / 4) : 3;
  return static_cast<int32_t>(length / unit * unit);
}

int32_t Base64DecodeCut(const uint8_t* src, int32_t length, int32_t, CutNote* note) {
  note->dataEnds = length > 0 && memchr(src, '=', static_cast<size_t>(length)) != nullptr;
  if (note->dataEnds) return length;
  // Back from the end past the symbols of the last, incomplete group, and
  // past the other bytes between them.
  int32_t extra = Base64CountSymbols(src, length) % 4;
  int32_t cut = length;
  while (extra > 0) {
    --cut;
    if (gBase64DecodeTable.value[src[cut]] != kNotBase64) --extra;
  }
  return cut;
}

namespace {

// Watches the encoder's walk for soft line breaks: whether one came in the
// step being taken, and whether it came before anything else of the step
// (a break before an escape) or after (a break after a literal that filled
// the line).
struct SoftBreakWatch {
  int puts = 0;
  int breakAt = -1;  // the number of puts before the break, -1 for none
  void Put(uint8_t) { ++puts; }
  void Put(uint8_t, uint8_t) { ++puts; }
  void Put(uint8_t a, uint8_t b, uint8_t) {
    if (a == '=' && b == kQPCR) breakAt = puts;  // an escape's digits are never CR
    ++puts;
  }
  void PutRun(const uint8_t*, size_t) { ++puts; }
};

bool IsQPWhiteSpace(uint8_t b) { return b == kQPSpace || b == kQPTab; }

}  // namespace

int32_t QuotedPrintableEncodeCut(const uint8_t* src, int32_t length, int32_t, CutNote* note) {
  note->softBreak = false;
  for (int32_t i = length - 1; i >= 1; --i) {
    if (src[i] == '\n' && src[i - 1] == '\r') return i + 1;
  }
  // No CR LF: the walk's own steps find its soft breaks. Only steps whose
  // look-ahead lies inside the piece are taken (the last byte is not), so
  // each behaves as in the walk over the whole input. The piece starts at
  // column 0, as the walk does after a soft break.
  QuotedPrintableEncodeState st;
  int32_t cut = 0;
  const size_t n = static_cast<size_t>(length);
  while (st.i + 1 < n) {
    const size_t i = st.i;
    SoftBreakWatch watch;
    QuotedPrintableEncodeStep(src, n, st, watch);
    if (watch.breakAt < 0) continue;
    // The piece before the break, called alone, must end as the walk over
    // the whole input does there: its last byte may not be a space or tab,
    // which a last byte turns into an escape.
    const size_t at = watch.breakAt == 0 ? i : st.i;  // before an escape, or after a literal
    if (at > 0 && !IsQPWhiteSpace(src[at - 1])) cut = static_cast<int32_t>(at);
  }
  note->softBreak = cut > 0;
  return cut;
}

int32_t QuotedPrintableDecodeCut(const uint8_t* src, int32_t length, int32_t, CutNote*) {
  // A step takes at most three bytes, and only one starting with "=" takes
  // more than one: a byte with no "=" among the two before it starts a step.
  // The piece starts a step, so bytes before it count as no "=". Such a byte
  // that is neither "=" nor white space is a step of its own that looks at
  // nothing after it and leaves no white space held.
  for (int32_t i = length - 1; i >= 0; --i) {
    const uint8_t b = src[i];
    if (b == '=' || b == ' ' || b == '\t') continue;
    if ((i >= 1 && src[i - 1] == '=') || (i >= 2 && src[i - 2] == '=')) continue;
    return i + 1;
  }
  return 0;
}

int32_t URLComponentEncodeCut(const uint8_t*, int32_t length, int32_t, CutNote*) { return length; }

int32_t URLComponentDecodeCut(const uint8_t* src, int32_t length, int32_t, CutNote*) {
  // A byte that is no "%" after one that is none ends a step: its own, or
  // the escape that began two bytes before it.
  for (int32_t i = length - 1; i >= 0; --i) {
    if (src[i] != '%' && (i == 0 || src[i - 1] != '%')) return i + 1;
  }
  return 0;
}

}  // namespace textcodecs
