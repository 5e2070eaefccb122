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

// The host calls of a method, two ways. `Lazy` goes through the wrappers,
// which bind each service on first use. `Bound` calls straight through the
// caches, once a method's every service is bound (gEncoderBound,
// gDecoderBound): caches are never cleared, so the wrappers' tests would
// give the same answer on every later call, and each host call is then one
// load and one indirect call.
struct Lazy {
  static void Lock(QOVAstringStruct* s) { QOVALockString(s); }
  // An unlock gives back the reference the lock took. A host that has no
  // lock took none, and an unlock would drop the host's own reference.
  static bool Locked() { return QOVALockStringCache != nullptr; }
  static QOVAstringStruct* Build(int32_t length) { return QOVABuildString(nullptr, length); }
  static void Unlock(QOVAstringStruct* s) { QOVAUnlockString(s); }
  static void Tag(QOVAstringStruct* s) { QOVASetStringEncoding(s, kASCIIEncoding); }
  static QOVAstringStruct* Define(QOVAstringStruct* result, QOVAobjectStruct* encoding) {
    return DefineResultEncoding(result, encoding);
  }
};

struct Bound {
  static void Lock(QOVAstringStruct* s) { QOVALockStringCache(s); }
  static bool Locked() { return true; }
  static QOVAstringStruct* Build(int32_t length) { return QOVABuildStringCache(nullptr, length); }
  static void Unlock(QOVAstringStruct* s) { QOVAUnlockStringCache(s); }
  static void Tag(QOVAstringStruct* s) { QOVASetStringEncodingCache(s, kASCIIEncoding); }
  // DefineResultEncoding with DefineEncoding at hand.
  static QOVAstringStruct* Define(QOVAstringStruct* result, QOVAobjectStruct* encoding) {
    QOVAstringStruct* defined = gDefineEncoding(result, encoding);
    QOVAUnlockStringCache(result);
    return defined;
  }
};

// Set after a call that found every service its kind of method calls
// bound; never cleared.
bool gEncoderBound = false;
bool gDecoderBound = false;

// Locks the input, measures, builds and fills the result, unlocks the input.
// `measure(in, length)` gives the output length (64-bit);
// `fill(in, length, out, outLength)` writes exactly that many bytes.
// Returns the result with its one reference, or nil.
template <typename Host, typename Measure, typename Fill>
inline QOVAstringStruct* Transform(QOVAstringStruct* data, Measure measure, Fill fill) {
  Host::Lock(data);
  const bool locked = Host::Locked();
  const int32_t length = InputLength(data);
  const int64_t outLength = measure(CString(data), length);
  QOVAstringStruct* result = nullptr;
  if (outLength <= kMaxStringLength) {
    result = Host::Build(static_cast<int32_t>(outLength));
    if (result != nullptr) fill(CString(data), length, CString(result), static_cast<int32_t>(outLength));
  }
  if (locked) Host::Unlock(data);
  return result;
}

template <typename Host, typename Measure, typename Fill>
inline QOVAstringStruct* Encode(QOVAstringStruct* data, Measure measure, Fill fill) {
  QOVAstringStruct* result = Transform<Host>(data, measure, fill);
  if (result != nullptr) Host::Tag(result);
  return result;
}

template <typename Measure, typename Fill>
inline QOVAstringStruct* Encoder(QOVAstringStruct* data, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  if (__builtin_expect(gEncoderBound, 1)) return Encode<Bound>(data, measure, fill);
  QOVAstringStruct* result = Encode<Lazy>(data, measure, fill);
  gEncoderBound = QOVALockStringCache != nullptr && QOVABuildStringCache != nullptr &&
                  QOVAUnlockStringCache != nullptr && QOVASetStringEncodingCache != nullptr;
  return result;
}

template <typename Host, typename Measure, typename Fill>
inline QOVAstringStruct* Decode(QOVAstringStruct* data, QOVAobjectStruct* encoding, Measure measure, Fill fill) {
  QOVAstringStruct* result = Transform<Host>(data, measure, fill);
  return result != nullptr ? Host::Define(result, encoding) : nullptr;
}

template <typename Measure, typename Fill>
inline QOVAstringStruct* Decoder(QOVAstringStruct* data, QOVAobjectStruct* encoding, Measure measure, Fill fill) {
  if (data == nullptr) return nullptr;
  if (__builtin_expect(gDecoderBound, 1)) return Decode<Bound>(data, encoding, measure, fill);
  QOVAstringStruct* result = Decode<Lazy>(data, encoding, measure, fill);
  gDecoderBound = QOVALockStringCache != nullptr && QOVABuildStringCache != nullptr &&
                  QOVAUnlockStringCache != nullptr && gDefineEncoding != nullptr;
  return result;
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
