// The six method shells: the host calls around each codec.
//
// Every method follows one frame. A nil input gives nil with no host call.
// Otherwise: lock the input, measure the output, build the result once at
// exactly that size, fill it in place front to back, unlock the input; then
// an encoder tags the result as ASCII and a decoder hands it to
// DefineResultEncoding.
//
// Two cases the frame settles for all six methods: when the output would not
// fit a signed 32-bit length no string is built, and when the host builds no
// string nothing is written; either way the input is still unlocked and the
// method returns nil, with no tag and no DefineEncoding call.

#include "plugin/methods.h"

#include "codecs/base64.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"
#include "plugin/binding.h"
#include "plugin/result_encoding.h"

namespace textcodecs {
namespace {

constexpr int64_t kMaxStringLength = 0x7FFFFFFF;

// The input's length; a record claiming a negative length is read as empty.
inline int32_t InputLength(const QOVAstringStruct* s) {
  const int32_t length = Length(s);
  return length < 0 ? 0 : length;
}

// Locks the input, measures, builds and fills the result, unlocks the input.
// `measure(in, length)` gives the output length (64-bit);
// `fill(in, length, out, outLength)` writes exactly that many bytes.
// Returns the result with its one reference, or nil.
template <typename Measure, typename Fill>
inline QOVAstringStruct* Transform(QOVAstringStruct* data, Measure measure, Fill fill) {
  QOVALockString(data);
  // An unlock gives back the reference the lock took. A host that has no
  // lock took none, and an unlock would drop the host's own reference.
  const bool locked = QOVALockStringCache != nullptr;
  const int32_t length = InputLength(data);
  const int64_t outLength = measure(CString(data), length);
  QOVAstringStruct* result = nullptr;
  if (outLength <= kMaxStringLength) {
    result = QOVABuildString(nullptr, static_cast<int32_t>(outLength));
    if (result != nullptr) fill(CString(data), length, CString(result), static_cast<int32_t>(outLength));
  }
  if (locked) QOVAUnlockString(data);
  return result;
}

template <typename Measure, typename Fill>
inline QOVAstringStruct* Encoder(QOVAstringStruct* data, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  QOVAstringStruct* result = Transform(data, measure, fill);
  if (result != nullptr) QOVASetStringEncoding(result, kASCIIEncoding);
  return result;
}

template <typename Measure, typename Fill>
inline QOVAstringStruct* Decoder(QOVAstringStruct* data, QOVAobjectStruct* encoding, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  QOVAstringStruct* result = Transform(data, measure, fill);
  return result != nullptr ? DefineResultEncoding(result, encoding) : nullptr;
}

}  // namespace

QOVAstringStruct* EncodeBase64(QOVAstringStruct* data, int32_t lineWrap) {
  const int32_t width = Base64WrapWidth(lineWrap);
  return Encoder(
      data, [&](const uint8_t*, int32_t length) { return Base64EncodedLength(length, width); },
      [&](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        Base64Encode(in, length, width, out);
        out[outLength] = 0;  // the host's terminator byte, written in every case
      });
}

QOVAstringStruct* DecodeBase64(QOVAstringStruct* data, QOVAobjectStruct* encoding) {
  return Decoder(
      data, encoding,
      [](const uint8_t* in, int32_t length) {
        return static_cast<int64_t>(Base64DecodedLength(Base64CountSymbols(in, length)));
      },
      [](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        Base64Decode(in, length, out, outLength);
        if (outLength != 0) out[outLength] = 0;  // the host's terminator byte
      });
}

QOVAstringStruct* EncodeQuotedPrintable(QOVAstringStruct* data) {
  return Encoder(data, QuotedPrintableEncodedLength, QuotedPrintableEncode);
}

QOVAstringStruct* DecodeQuotedPrintable(QOVAstringStruct* data, QOVAobjectStruct* encoding) {
  return Decoder(
      data, encoding,
      [](const uint8_t* in, int32_t length) { return static_cast<int64_t>(QuotedPrintableDecodedLength(in, length)); },
      QuotedPrintableDecode);
}

QOVAstringStruct* EncodeURLComponent(QOVAstringStruct* data) {
  return Encoder(data, URLComponentEncodedLength, URLComponentEncode);
}

QOVAstringStruct* DecodeURLComponent(QOVAstringStruct* data, QOVAobjectStruct* encoding) {
  return Decoder(
      data, encoding,
      [](const uint8_t* in, int32_t length) { return static_cast<int64_t>(URLComponentDecodedLength(in, length)); },
      URLComponentDecode);
}

}  // namespace textcodecs
