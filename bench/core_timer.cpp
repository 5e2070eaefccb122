// The core timer: times each codec function of every kernel table this CPU
// offers (scalar, SSSE3, AVX2) on the codec core alone, no host and no
// plug-in, beside memcpy of a buffer of the input's size, and prints one
// CSV row per measurement (bench/timing.h), with the x_memcpy column timed
// in rounds alternating with memcpy. It links only textcodecs_core,
// so it builds in both trees: the figures design claims cite.
//
//   textcodecs_core_timer [--label NAME] [--min-time SECONDS]
//                         [--min-size BYTES] [--max-size BYTES]
//                         [--only SUBSTRING]
//
// Case names are <kernel>/<workload>, e.g. avx2/Base64Encode/lw76/random.
// A workload is one row of Workloads(): its input, the size of its output
// (from the plain walk) and the call to time; adding a codec's workload is
// adding a row. Input and output sit where a host string's text does, one
// byte into a buffer (here 64-byte aligned), so that the kernels meet the
// odd addresses that method calls give them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bench/inputs.h"
#include "bench/timing.h"
#include "codecs/base64.h"
#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"

using namespace textcodecs_bench;
using textcodecs::KernelTable;

namespace {

// Where a counting call leaves its result, so that it is not optimised out.
volatile int64_t gSink;

// `size` bytes laid out as a host string's text: one byte into a buffer.
class TextBuffer {
 public:
  explicit TextBuffer(size_t size) : storage_(size + 64 + 1) {}
  uint8_t* data() {
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((64 - start % 64) % 64) + 1;
  }

 private:
  std::vector<uint8_t> storage_;
};

std::string Base64Text(size_t size, int32_t wrapWidth) {
  const std::string bytes = RandomBytes(size / 4 * 3 + 3);
  std::string text(static_cast<size_t>(textcodecs::Base64EncodedLength(static_cast<int32_t>(bytes.size()), wrapWidth)),
                   '\0');
  textcodecs::plain::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                  wrapWidth, reinterpret_cast<uint8_t*>(&text[0]));
  text.resize(size);
  return text;
}

int32_t Base64Decoded(const uint8_t* src, int32_t n) {
  return textcodecs::Base64DecodedLength(textcodecs::plain::Base64CountSymbols(src, n));
}

// `encode`'s output for `source`, cut to `size` bytes: the encoded inputs of
// the decoders.
template <typename Count, typename Write>
std::string Encoded(const std::string& source, size_t size, Count count, Write write) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(source.data());
  const int32_t n = static_cast<int32_t>(source.size());
  std::string text(static_cast<size_t>(count(s, n)), '\0');
  write(s, n, reinterpret_cast<uint8_t*>(&text[0]), static_cast<int32_t>(text.size()));
  text.resize(size);
  return text;
}

std::string QuotedText(size_t size) {
  return Encoded(EnglishText(size), size, textcodecs::plain::QuotedPrintableEncodedLength,
                 textcodecs::plain::QuotedPrintableEncode);
}
std::string QuotedBinary(size_t size) {
  return Encoded(RandomBytes(size / 2 + 1), size, textcodecs::plain::QuotedPrintableEncodedLength,
                 textcodecs::plain::QuotedPrintableEncode);
}
// Quoted-printable text with one "=" escape every `kEvery` bytes (0: all
// escaped), as a row's input maker.
template <size_t kEvery>
std::string QuotedEveryN(size_t size) {
  return QuotedEvery(size, kEvery);
}
std::string URLText(size_t size) {
  return Encoded(EnglishText(size), size, textcodecs::plain::URLComponentEncodedLength,
                 textcodecs::plain::URLComponentEncode);
}
std::string URLBinary(size_t size) {
  return Encoded(RandomBytes(size / 2 + 1), size, textcodecs::plain::URLComponentEncodedLength,
                 textcodecs::plain::URLComponentEncode);
}

// A text method's core work: the measuring pass, then the writing pass
// into a buffer of that size.
int64_t QPEncoded(const uint8_t* s, int32_t n) { return textcodecs::plain::QuotedPrintableEncodedLength(s, n); }
int64_t QPDecoded(const uint8_t* s, int32_t n) { return textcodecs::plain::QuotedPrintableDecodedLength(s, n); }
int64_t URLEncoded(const uint8_t* s, int32_t n) { return textcodecs::plain::URLComponentEncodedLength(s, n); }
int64_t URLDecoded(const uint8_t* s, int32_t n) { return textcodecs::plain::URLComponentDecodedLength(s, n); }
void QPEncodeMethod(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
  t.qpEncode(s, n, d, static_cast<int32_t>(t.qpEncodedLength(s, n)));
}
void QPDecodeMethod(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
  t.qpDecode(s, n, d, t.qpDecodedLength(s, n));
}
// The quoted-printable decoder's two passes timed apart.
void QPDecodedLengthPass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
  gSink = t.qpDecodedLength(s, n);
}
void QPDecodeWritePass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) {
  t.qpDecode(s, n, d, size);
}
void URLEncodeMethod(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
  t.urlEncode(s, n, d, static_cast<int32_t>(t.urlEncodedLength(s, n)));
}
void URLDecodeMethod(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
  t.urlDecode(s, n, d, t.urlDecodedLength(s, n));
}

int64_t NoOutput(const uint8_t*, int32_t) { return 0; }
void URLEncodedLengthPass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
  gSink = t.urlEncodedLength(s, n);
}
void URLDecodedLengthPass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
  gSink = t.urlDecodedLength(s, n);
}
void QPEncodedLengthPass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
  gSink = t.qpEncodedLength(s, n);
}
void QPEncodeWritePass(const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t size) {
  t.qpEncode(s, n, d, size);
}

struct Workload {
  const char* name;
  std::string (*input)(size_t size);
  // The output's size for this input (0 for a counting pass).
  int64_t (*output)(const uint8_t* src, int32_t n);
  void (*run)(const KernelTable& t, const uint8_t* src, int32_t n, uint8_t* dst, int32_t size);
};

const std::vector<Workload>& Workloads() {
  static const std::vector<Workload> workloads = {
      {"Base64Encode/lw0/random", RandomBytes,
       [](const uint8_t*, int32_t n) { return textcodecs::Base64EncodedLength(n, 0); },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) { t.base64Encode(s, n, 0, d); }},
      {"Base64Encode/lw76/random", RandomBytes,
       [](const uint8_t*, int32_t n) { return textcodecs::Base64EncodedLength(n, 76); },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) { t.base64Encode(s, n, 76, d); }},
      {"Base64CountSymbols/clean", [](size_t size) { return Base64Text(size, 0); },
       [](const uint8_t*, int32_t) { return int64_t{0}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
         gSink = t.base64CountSymbols(s, n);
       }},
      {"Base64CountSymbols/crlf76", [](size_t size) { return Base64Text(size, 76); },
       [](const uint8_t*, int32_t) { return int64_t{0}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t*, int32_t) {
         gSink = t.base64CountSymbols(s, n);
       }},
      {"Base64Decode/clean", [](size_t size) { return Base64Text(size, 0); },
       [](const uint8_t* s, int32_t n) { return int64_t{Base64Decoded(s, n)}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t m) { t.base64Decode(s, n, d, m); }},
      {"Base64Decode/crlf76", [](size_t size) { return Base64Text(size, 76); },
       [](const uint8_t* s, int32_t n) { return int64_t{Base64Decoded(s, n)}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t m) { t.base64Decode(s, n, d, m); }},
      // The decoding method's core work: the counting pass, then the
      // decoding pass into a buffer of that size.
      {"DecodeBase64/clean", [](size_t size) { return Base64Text(size, 0); },
       [](const uint8_t* s, int32_t n) { return int64_t{Base64Decoded(s, n)}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
         t.base64Decode(s, n, d, textcodecs::Base64DecodedLength(t.base64CountSymbols(s, n)));
       }},
      {"DecodeBase64/crlf76", [](size_t size) { return Base64Text(size, 76); },
       [](const uint8_t* s, int32_t n) { return int64_t{Base64Decoded(s, n)}; },
       [](const KernelTable& t, const uint8_t* s, int32_t n, uint8_t* d, int32_t) {
         t.base64Decode(s, n, d, textcodecs::Base64DecodedLength(t.base64CountSymbols(s, n)));
       }},
      {"EncodeQuotedPrintable/text", EnglishText, QPEncoded, QPEncodeMethod},
      {"EncodeQuotedPrintable/binary", RandomBytes, QPEncoded, QPEncodeMethod},
      {"DecodeQuotedPrintable/text", QuotedText, QPDecoded, QPDecodeMethod},
      {"DecodeQuotedPrintable/binary", QuotedBinary, QPDecoded, QPDecodeMethod},
      {"DecodeQuotedPrintable/every1000", QuotedEveryN<1000>, QPDecoded,
       QPDecodeMethod},
      {"DecodeQuotedPrintable/every250", QuotedEveryN<250>, QPDecoded, QPDecodeMethod},
      {"DecodeQuotedPrintable/every40", QuotedEveryN<40>, QPDecoded, QPDecodeMethod},
      {"DecodeQuotedPrintable/every8", QuotedEveryN<8>, QPDecoded, QPDecodeMethod},
      {"DecodeQuotedPrintable/allescaped", QuotedEveryN<0>, QPDecoded, QPDecodeMethod},
      // The quoted-printable decoder's counting and writing passes alone.
      {"QuotedPrintableDecodedLength/text", QuotedText, NoOutput, QPDecodedLengthPass},
      {"QuotedPrintableDecodedLength/every250", QuotedEveryN<250>, NoOutput, QPDecodedLengthPass},
      {"QuotedPrintableDecodedLength/every40", QuotedEveryN<40>, NoOutput, QPDecodedLengthPass},
      {"QuotedPrintableDecodedLength/every8", QuotedEveryN<8>, NoOutput, QPDecodedLengthPass},
      {"QuotedPrintableDecodeWrite/text", QuotedText, QPDecoded, QPDecodeWritePass},
      {"QuotedPrintableDecodeWrite/every250", QuotedEveryN<250>, QPDecoded,
       QPDecodeWritePass},
      {"QuotedPrintableDecodeWrite/every40", QuotedEveryN<40>, QPDecoded,
       QPDecodeWritePass},
      {"QuotedPrintableDecodeWrite/every8", QuotedEveryN<8>, QPDecoded,
       QPDecodeWritePass},
      {"EncodeURLComponent/text", EnglishText, URLEncoded, URLEncodeMethod},
      {"EncodeURLComponent/binary", RandomBytes, URLEncoded, URLEncodeMethod},
      {"DecodeURLComponent/text", URLText, URLDecoded, URLDecodeMethod},
      {"DecodeURLComponent/binary", URLBinary, URLDecoded, URLDecodeMethod},
      // The URL methods' counting passes alone.
      {"URLEncodedLength/text", EnglishText, NoOutput, URLEncodedLengthPass},
      {"URLEncodedLength/binary", RandomBytes, NoOutput, URLEncodedLengthPass},
      {"URLDecodedLength/text", URLText, NoOutput, URLDecodedLengthPass},
      {"URLDecodedLength/binary", URLBinary, NoOutput, URLDecodedLengthPass},
      // The quoted-printable encoder's counting pass alone.
      {"QPEncodedLength/text", EnglishText, NoOutput, QPEncodedLengthPass},
      {"QPEncodedLength/binary", RandomBytes, NoOutput, QPEncodedLengthPass},
      // Its writing pass alone.
      {"QPEncodeWrite/text", EnglishText, QPEncoded, QPEncodeWritePass},
      {"QPEncodeWrite/binary", RandomBytes, QPEncoded, QPEncodeWritePass},
  };
  return workloads;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  flags.maxSize = 1024 * 1024;
  if (!ParseFlags(argc, argv, &flags)) return 2;
  const std::string& label = flags.label;
  const double minTime = flags.minTime;
  for (size_t size : Sizes()) {
    if (!flags.Sized(size)) continue;
    std::vector<char> from(size, 'a'), to(size);
    auto copy = [&] {
      memcpy(to.data(), from.data(), size);
      __asm__ volatile("" : : "r"(to.data()) : "memory");
    };
    if (flags.Selected("memcpy")) Row(label, "memcpy", size, TimePerCall(minTime, copy));
    for (const Workload& w : Workloads()) {
      // The name of the workload's row for a kernel the CPU runs; empty
      // where it does not run it or the row is not asked for.
      const auto rowName = [&](textcodecs::Kernel k) {
        const std::string name = std::string(textcodecs::KernelName(k)) + "/" + w.name;
        return textcodecs::KernelTableFor(k) != nullptr && flags.Selected(name) ? name : std::string();
      };
      // Inputs are made only for a workload with a row to time: making all
      // of them took an --only run as long again on i386.
      bool wanted = false;
      for (textcodecs::Kernel k : textcodecs::kAllKernels) wanted = wanted || !rowName(k).empty();
      if (!wanted) continue;
      // The inputs: one, or with --fresh K, K different ones of the size
      // (pieces of one input K times as long) taken in turn, call after
      // call. A text repeated call after call lets the branch predictor
      // learn its decisions while it is short (up to tens of KiB), which
      // fresh text in a real call does not allow.
      struct Piece {
        TextBuffer text, out;
        int32_t n, outSize;
      };
      const std::string whole = w.input(size * flags.fresh);
      const size_t count = flags.fresh == 1 ? 1 : std::max<size_t>(1, whole.size() / size);
      std::vector<Piece> pieces;
      for (size_t i = 0; i < count; ++i) {
        const size_t n = count == 1 ? whole.size() : size;
        TextBuffer text(n);
        memcpy(text.data(), whole.data() + i * size, n);
        const int32_t outSize = static_cast<int32_t>(w.output(text.data(), static_cast<int32_t>(n)));
        pieces.push_back({std::move(text), TextBuffer(static_cast<size_t>(outSize) + 1), static_cast<int32_t>(n),
                          outSize});
      }
      for (textcodecs::Kernel k : textcodecs::kAllKernels) {
        const std::string name = rowName(k);
        if (name.empty()) continue;
        const KernelTable* table = textcodecs::KernelTableFor(k);
        size_t next = 0;
        const auto call = [&](Piece& p) {
          w.run(*table, p.text.data(), p.n, p.out.data(), p.outSize);
          __asm__ volatile("" : : "r"(p.out.data()) : "memory");
        };
        double t, m;
        if (count == 1) {
          TimeAgainst(minTime, [&] { call(pieces[0]); }, copy, &t, &m);
        } else {
          TimeAgainst(
              minTime,
              [&] {
                call(pieces[next]);
                next = next + 1 == count ? 0 : next + 1;
              },
              copy, &t, &m);
        }
        Row(label, name, size, t, m);
      }
    }
  }
  return 0;
}
