// Quoted-printable (RFC 2045, section 6.7), encoder and lenient decoder, on
// plain bytes.
//
// The encoder copies printable ASCII other than "=" and CR LF pairs, escapes
// every other byte as "=XX" with upper-case digits (a space or tab before a
// line end or at the end of the text too), and keeps every output line to 76
// characters with soft line breaks ("=" CR LF).
//
// The decoder never refuses input: an "=" escape with digits of either case
// becomes one byte (invalid digits contribute no bits), soft line breaks
// ending in CR LF, CR or LF vanish, spaces and tabs before a CR, an LF or the
// end of the text are dropped, and every other byte passes unchanged.
#pragma once

#include <stdint.h>

namespace textcodecs {

// Bytes of the encoding; 64-bit, since it may exceed a signed 32-bit length.
int64_t QuotedPrintableEncodedLength(const uint8_t* src, int32_t length);

// Writes exactly encodedLength = QuotedPrintableEncodedLength(src, length)
// bytes to dst.
void QuotedPrintableEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);

// Bytes of the decoding; never more than length.
int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length);

// Writes exactly decodedLength = QuotedPrintableDecodedLength(src, length)
// bytes to dst.
void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);

}  // namespace textcodecs
