// Where a long input may be cut into pieces, for each of the six methods:
// one call per piece, the results written one after the other, gives the
// bytes of one call on the whole input. The command-line host streams with
// these; a test and a fuzz target hold them to that promise.
//
// Every function looks at `src`, a piece that begins at the start of the
// input or right after an earlier cut, and returns the length of its longest
// prefix that ends at a cut: 0 when it holds none, and the caller reads on.
// The last piece of an input needs no cut: it goes whole.
//
// Each rule follows from the walk of its codec:
//
//   Base64 encode   after a multiple of 3 input bytes, and with line breaks
//                   (width W > 0) after a whole line: 3W/4 input bytes, so
//                   every piece ends with a full line and its CR LF.
//   Base64 decode   after a multiple of 4 alphabet symbols; once an "="
//                   appears, nothing after it counts, so the piece holding
//                   it is the last one called.
//   QP encode       after an input CR LF: the walk takes every CR LF as one
//                   line break (no other step takes two bytes), its line
//                   counter is back at 0, and no look-ahead crossed it.
//                   A piece without one (text with bare LFs, binary) is cut
//                   at the walk's last soft line break instead, where the
//                   counter is back at 0 too, unless a space or tab comes
//                   right before it. The walk never ends its text with a
//                   soft break, so the caller writes that one, "=" CR LF,
//                   between the two results: the one exception to plain
//                   concatenation.
//   QP decode       after a byte that is no "=", space or tab and is
//                   neither of the two bytes after an "=": the walk takes it
//                   alone (a literal or a line end), holds no white space
//                   after it, and no escape or soft break spans the cut.
//   URL encode      anywhere: every byte is coded alone.
//   URL decode      after two bytes that are not "%": an escape ("%" and
//                   the two positions after it) cannot span the cut.
#pragma once

#include <stdint.h>

namespace textcodecs {

// What a rule says besides where the cut is. A rule sets only its own field.
struct CutNote {
  // Base64 decode: an "=" lies in the piece, so the whole piece is the cut
  // and no later byte changes the result.
  bool dataEnds = false;
  // Quoted-printable encode: the cut is at a soft line break, and "=\r\n"
  // goes between this piece's result and the next one's.
  bool softBreak = false;
};

// Every rule has this shape; `wrapWidth` (Base64WrapWidth(lineWrap)) counts
// only for the Base64 encoder, `src` for all the others.
using CutRule = int32_t (*)(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);

int32_t Base64EncodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);
int32_t Base64DecodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);
int32_t QuotedPrintableEncodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);
int32_t QuotedPrintableDecodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);
int32_t URLComponentEncodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);
int32_t URLComponentDecodeCut(const uint8_t* src, int32_t length, int32_t wrapWidth, CutNote* note);

}  // namespace textcodecs
