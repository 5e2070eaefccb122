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

#include <string.h>

#include "codecs/base64.h"
#include "codecs/base64_short.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"
#include "codecs/url_walk.h"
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

// Copies n bytes with 16-byte moves, the last overlapping the one before
// (fewer moves for fewer than 16), and no call: the one-look short paths
// below fill the result from the stack with it.
inline void CopyShort(uint8_t* dst, const uint8_t* src, int32_t n) {
  const size_t m = static_cast<size_t>(n);
  auto move = [&](size_t at, auto word) {
    memcpy(&word, src + at, sizeof word);
    memcpy(dst + at, &word, sizeof word);
  };
  struct Block16 {
    uint64_t a, b;
  };
  if (m >= 16) {
    for (size_t at = 0; at + 16 < m; at += 16) move(at, Block16{});
    move(m - 16, Block16{});
  } else if (m >= 8) {
    move(0, uint64_t{});
    move(m - 8, uint64_t{});
  } else if (m >= 4) {
    move(0, uint32_t{});
    move(m - 4, uint32_t{});
  } else {
    for (size_t i = 0; i < m; ++i) dst[i] = src[i];
  }
}

// Where a short walk writes when the result does not exist yet: the walk's
// bytes go to a stack buffer that holds the longest output of a short input
// (the caller sizes it), and their number is the count.
struct ScratchSink {
  uint8_t* cursor;
  void Put(uint8_t a) { *cursor++ = a; }
  void Put(uint8_t a, uint8_t b, uint8_t c) {
    cursor[0] = a;
    cursor[1] = b;
    cursor[2] = c;
    cursor += 3;
  }
};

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

// Short text is encoded right here (the dispatcher would send it to the
// same code), and a text shorter than one line needs no division to be
// measured: a short call goes to the host's string without waiting on one.
QOVAstringStruct* EncodeBase64(QOVAstringStruct* data, int32_t lineWrap) {
  const int32_t width = Base64WrapWidth(lineWrap);
  return Encoder(
      data,
      [&](const uint8_t*, int32_t length) {
        const int64_t unwrapped = Base64EncodedLength(length, 0);
        return unwrapped < width ? unwrapped : Base64EncodedLength(length, width);
      },
      [&](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        if (length < kKernelMinLength) {
          base64_short::Encode(in, length, width, out);
        } else {
          Base64Encode(in, length, width, out);
        }
        out[outLength] = 0;  // the host's terminator byte, written in every case
      });
}

// Short clean text is counted and decoded in one look, into the stack,
// before the result exists; the result is then filled from there. Other
// text takes the two passes.
QOVAstringStruct* DecodeBase64(QOVAstringStruct* data, QOVAobjectStruct* encoding) {
  uint8_t scratch[base64_short::kScratchSize];
  bool decoded = false;
  return Decoder(
      data, encoding,
      [&](const uint8_t* in, int32_t length) {
        int32_t symbols = -1;
        if (length < kKernelMinLength) symbols = base64_short::DecodeToScratch(in, length, scratch);
        decoded = symbols >= 0;
        if (!decoded) symbols = Base64CountSymbols(in, length);
        return static_cast<int64_t>(Base64DecodedLength(symbols));
      },
      [&](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        if (decoded) {
          CopyShort(out, scratch, outLength);
        } else {
          Base64Decode(in, length, out, outLength);
        }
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

// Short text is walked once, into the stack, before the result exists (the
// walk's count is the output length); the result is then filled from there.
// Longer text takes the counting and the writing pass.
QOVAstringStruct* EncodeURLComponent(QOVAstringStruct* data) {
  uint8_t scratch[3 * kKernelMinLength];  // an escape is three bytes for one
  bool written = false;
  return Encoder(
      data,
      [&](const uint8_t* in, int32_t length) {
        if (length >= kKernelMinLength) return URLComponentEncodedLength(in, length);
        ScratchSink out{scratch};
        for (int32_t i = 0; i < length; ++i) URLEncodeByte(in[i], out);
        written = true;
        return static_cast<int64_t>(out.cursor - scratch);
      },
      [&](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        if (written) return CopyShort(out, scratch, outLength);
        URLComponentEncode(in, length, out, outLength);
      });
}

QOVAstringStruct* DecodeURLComponent(QOVAstringStruct* data, QOVAobjectStruct* encoding) {
  uint8_t scratch[kKernelMinLength];  // each step reads at least the byte it writes
  bool written = false;
  return Decoder(
      data, encoding,
      [&](const uint8_t* in, int32_t length) {
        if (length >= kKernelMinLength) return static_cast<int64_t>(URLComponentDecodedLength(in, length));
        ScratchSink out{scratch};
        const size_t n = static_cast<size_t>(length);
        for (size_t i = 0; i < n;) i = URLDecodeStep(in, n, i, out);
        written = true;
        return static_cast<int64_t>(out.cursor - scratch);
      },
      [&](const uint8_t* in, int32_t length, uint8_t* out, int32_t outLength) {
        if (written) return CopyShort(out, scratch, outLength);
        URLComponentDecode(in, length, out, outLength);
      });
}

}  // namespace textcodecs
