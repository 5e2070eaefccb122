// Percent-encoding of one URL component (RFC 3986, section 2.1), encoder and
// lenient decoder, on plain bytes.
//
// The encoder passes "A"-"Z", "a"-"z", "0"-"9", "-", "_" and "." unchanged
// (the unreserved set without "~") and writes every other byte as "%XX" with
// upper-case digits; a space becomes "%20", never "+".
//
// The decoder never refuses input: "%" and the two positions after it, valid
// digits of either case or not, become one byte (invalid digits contribute no
// bits; positions past the end count as invalid and are not read); every
// other byte, "+" included, passes unchanged.
#pragma once

#include <stdint.h>

namespace textcodecs {

// Bytes of the encoding; 64-bit, since it may exceed a signed 32-bit length.
int64_t URLComponentEncodedLength(const uint8_t* src, int32_t length);

// Writes exactly encodedLength = URLComponentEncodedLength(src, length) bytes
// to dst.
void URLComponentEncode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t encodedLength);

// Bytes of the decoding; never more than length.
int32_t URLComponentDecodedLength(const uint8_t* src, int32_t length);

// Writes exactly decodedLength = URLComponentDecodedLength(src, length) bytes
// to dst.
void URLComponentDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength);

}  // namespace textcodecs
