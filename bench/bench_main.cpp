// Google Benchmark run of every case of workload.h through the host double,
// beside the peers Debian packages, on the same bytes in the same process:
// OpenSSL EVP, GLib, GMime and libb64 for Base64, GMime for quoted-printable,
// curl and Boost.URL for percent-encoding, memcpy as the floor.
//
// Benchmark names are "case@implementation@size"; bench/report.py turns the
// JSON output into the table and the plot. Extra flags, before Google
// Benchmark's own:
//   --plugin PATH            the plug-in to measure (default: this tree's)
//   --baseline-plugin PATH   also measure this plug-in, as "baseline"
//   --max-size BYTES         skip larger sizes
extern "C" {  // libb64's headers declare C functions without saying so
#include <b64/cdecode.h>
#include <b64/cencode.h>
}
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "codecs/base64.h"
#include "codecs/quoted_printable.h"
#include "codecs/url.h"

using namespace textcodecs_bench;

namespace {

// One peer implementation of a case: called with the input, writes into
// `out` (sized generously once), returns a byte count so nothing is
// optimised away.
using PeerFn = std::function<size_t(const std::string& in, std::vector<unsigned char>& out)>;

// The one easy handle is made on the first call and shared by both curl peers. That first call
// comes from a running benchmark, so it falls after curl_global_init in main.
CURL* Curl() {
  static CURL* handle = curl_easy_init();
  return handle;
}

// Each key must equal a case's name exactly, because main finds peers with find(c.name); a key
// that matches no case is never run. The lambdas capture by value since they run long after this
// function has returned.
std::map<std::string, std::vector<std::pair<std::string, PeerFn>>> Peers() {
  std::map<std::string, std::vector<std::pair<std::string, PeerFn>>> peers;
  // Reinterprets the bytes without copying, so the pointer is good only while the string lives
  // unchanged.
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

  // Base64 encoding without line breaks.
  peers["EncodeBase64/lw0/random"] = {
      {"openssl",
       [=](const std::string& in, std::vector<unsigned char>& out) {
         // EVP_EncodeBlock also writes a terminating NUL that its result leaves out: 16 input
         // bytes return 24 but touch 25 bytes of `out`.
         return static_cast<size_t>(EVP_EncodeBlock(out.data(), u(in), static_cast<int>(in.size())));
       }},
      {"glib",
       [=](const std::string& in, std::vector<unsigned char>& out) {
         // Both start at zero for every call, as they carry the bytes that do not fill a group of
         // three from step to close. For 16 bytes, step writes 20 characters and keeps one byte,
         // and close writes the last 4.
         gint state = 0, save = 0;
         char* o = reinterpret_cast<char*>(out.data());
         size_t n = g_base64_encode_step(u(in), in.size(), FALSE, o, &state, &save);
         return n + g_base64_encode_close(FALSE, o + n, &state, &save);
       }},
  };
  // With line breaks: each peer breaks lines its own way (LF after 76, or
  // after 72 for libb64), which is the nearest each offers.
  peers["EncodeBase64/lw76/random"] = {
      {"glib",
       [=](const std::string& in, std::vector<unsigned char>& out) {
         gint state = 0, save = 0;
         char* o = reinterpret_cast<char*>(out.data());
         // The line-break argument must be the same in step and close; close uses it to end the
         // last line.
         size_t n = g_base64_encode_step(u(in), in.size(), TRUE, o, &state, &save);
         return n + g_base64_encode_close(TRUE, o + n, &state, &save);
       }},
      {"gmime",
       [=](const std::string& in, std::vector<unsigned char>& out) {
         int state = 0;
         guint32 save = 0;
         // The close call takes the entire input and flushes the tail itself, so no step call
         // comes before it.
         return g_mime_encoding_base64_encode_close(u(in), in.size(), out.data(), &state, &save);
       }},
      {"libb64",
       [=](const std::string& in, std::vector<unsigned char>& out) {
         base64_encodestate s;
         base64_init_encodestate(&s);
         char* o = reinterpret_cast<char*>(out.data());
         int n = base64_encode_block(in.data(), static_cast<int>(in.size()), o, &s);
         // The block call holds back an incomplete group in `s`; blockend must follow at o + n to
         // write it with its padding.
         return static_cast<size_t>(n + base64_encode_blockend(o + n, &s));
       }},
  };
  // Builds the peer list for both decoding cases. `clean` changes only the OpenSSL entry, because
  // EVP_DecodeBlock does not accept line breaks within the text, while the streaming EVP_Decode
  // calls skip them.
  auto decoders = [=](bool clean) {
    std::vector<std::pair<std::string, PeerFn>> v;
    if (clean) {
      v.push_back({"openssl", [=](const std::string& in, std::vector<unsigned char>& out) {
                     // EVP_DecodeBlock rejects lengths that are not a multiple of four, so the
                     // mask rounds down, for example 18 to 16. Its result counts three bytes per
                     // four characters, padding included.
                     return static_cast<size_t>(EVP_DecodeBlock(out.data(), u(in), static_cast<int>(in.size() & ~3)));
                   }});
    } else {
      v.push_back({"openssl", [=](const std::string& in, std::vector<unsigned char>& out) {
                     // The context is allocated once and reused, which keeps allocation out of the
                     // repeated calls; EVP_DecodeInit resets it each time, so no state leaks from
                     // one iteration into the next.
                     static EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
                     EVP_DecodeInit(ctx);
                     int n = 0, m = 0;
                     EVP_DecodeUpdate(ctx, out.data(), &n, u(in), static_cast<int>(in.size()));
                     // Final writes behind the `n` bytes already decoded and reports its own count
                     // in `m`, hence the sum.
                     EVP_DecodeFinal(ctx, out.data() + n, &m);
                     return static_cast<size_t>(n + m);
                   }});
    }
    v.push_back({"glib", [=](const std::string& in, std::vector<unsigned char>& out) {
                   gint state = 0;
                   guint save = 0;
                   return g_base64_decode_step(in.data(), in.size(), out.data(), &state, &save);
                 }});
    v.push_back({"gmime", [=](const std::string& in, std::vector<unsigned char>& out) {
                   int state = 0;
                   guint32 save = 0;
                   return g_mime_encoding_base64_decode_step(u(in), in.size(), out.data(), &state, &save);
                 }});
    v.push_back({"libb64", [=](const std::string& in, std::vector<unsigned char>& out) {
                   base64_decodestate s;
                   base64_init_decodestate(&s);
                   return static_cast<size_t>(base64_decode_block(in.data(), static_cast<int>(in.size()),
                                                                  reinterpret_cast<char*>(out.data()), &s));
                 }});
    return v;
  };
  peers["DecodeBase64/clean"] = decoders(true);
  peers["DecodeBase64/crlf76"] = decoders(false);

  PeerFn gmimeQPEncode = [=](const std::string& in, std::vector<unsigned char>& out) {
    // GMime's quoted-printable encoder keeps a pending character in `state`, and -1 means there is
    // none. Starting at 0 would look like a held NUL byte. The decoder below starts at 0 instead.
    int state = -1;
    guint32 save = 0;
    return g_mime_encoding_quoted_encode_close(u(in), in.size(), out.data(), &state, &save);
  };
  PeerFn gmimeQPDecode = [=](const std::string& in, std::vector<unsigned char>& out) {
    int state = 0;
    guint32 save = 0;
    return g_mime_encoding_quoted_decode_step(u(in), in.size(), out.data(), &state, &save);
  };
  peers["EncodeQuotedPrintable/text"] = {{"gmime", gmimeQPEncode}};
  peers["EncodeQuotedPrintable/binary"] = {{"gmime", gmimeQPEncode}};
  peers["DecodeQuotedPrintable/text"] = {{"gmime", gmimeQPDecode}};
  peers["DecodeQuotedPrintable/binary"] = {{"gmime", gmimeQPDecode}};
  for (const char* density : {"every1000", "every250", "every40", "every8", "allescaped"}) {
    peers[std::string("DecodeQuotedPrintable/") + density] = {{"gmime", gmimeQPDecode}};
  }

  // curl allocates the result itself, so `out` is unused and the time includes that allocation and
  // its release. The call reports no length, hence strlen; escaped text contains no NUL, so the
  // count is complete.
  PeerFn curlEscape = [](const std::string& in, std::vector<unsigned char>&) {
    char* s = curl_easy_escape(Curl(), in.data(), static_cast<int>(in.size()));
    size_t n = s ? strlen(s) : 0;
    curl_free(s);
    return n;
  };
  // Returns a fresh string, so its allocation is timed too. Characters outside the unreserved set
  // become three bytes, a space for example "%20".
  PeerFn boostEncode = [](const std::string& in, std::vector<unsigned char>&) {
    std::string s = boost::urls::encode(boost::urls::string_view(in.data(), in.size()), boost::urls::unreserved_chars);
    return s.size();
  };
  PeerFn curlUnescape = [](const std::string& in, std::vector<unsigned char>&) {
    // The length comes back through `n` because decoded bytes may include NUL, where strlen would
    // stop early.
    int n = 0;
    char* s = curl_easy_unescape(Curl(), in.data(), static_cast<int>(in.size()), &n);
    curl_free(s);
    return static_cast<size_t>(n);
  };
  peers["EncodeURLComponent/text"] = {{"boosturl", boostEncode}, {"curl", curlEscape}};
  peers["EncodeURLComponent/binary"] = {{"boosturl", boostEncode}, {"curl", curlEscape}};
  peers["DecodeURLComponent/text"] = {{"curl", curlUnescape}};
  peers["DecodeURLComponent/binary"] = {{"curl", curlUnescape}};
  return peers;
}

// The core of a case's method without the host: measure the output, then
// write it into a buffer made once, as the method does between its host
// calls. Beside the peers (which also write into a ready buffer) this is
// the codec's own cost; "ours" minus "core" is what the plug-in adds.
using CoreFn = size_t (*)(const Case& c, const std::string& in, std::vector<unsigned char>& out);

// These two helpers stand at namespace scope because the lambdas in CoreOf become plain function
// pointers and so cannot capture anything.
const uint8_t* u(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// The codecs take 32-bit lengths. The largest benchmark size, 64 MiB, fits; a string of 2 GiB or
// more would not.
int32_t n(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Chooses by method name once, at registration, so the string comparisons are never timed. A name
// that matches no branch falls through to the URL decoder, so a new method needs its own branch
// above that.
CoreFn CoreOf(const std::string& method) {
  if (method == "EncodeBase64") {
    return [](const Case& c, const std::string& in, std::vector<unsigned char>& out) {
      const int32_t width = textcodecs::Base64WrapWidth(c.lineWrap);
      // The length follows from the input size and wrap width alone, so unlike the other cores
      // this one makes no measuring pass over the input.
      int64_t m = textcodecs::Base64EncodedLength(n(in), width);
      textcodecs::Base64Encode(u(in), n(in), width, out.data());
      return static_cast<size_t>(m);
    };
  }
  if (method == "DecodeBase64") {
    return [](const Case&, const std::string& in, std::vector<unsigned char>& out) {
      // The order matters: the symbol count gives the decoded length, and that length is then
      // handed to the decoder as the output size.
      int32_t m = textcodecs::Base64DecodedLength(textcodecs::Base64CountSymbols(u(in), n(in)));
      textcodecs::Base64Decode(u(in), n(in), out.data(), m);
      return static_cast<size_t>(m);
    };
  }
  if (method == "EncodeQuotedPrintable") {
    return [](const Case&, const std::string& in, std::vector<unsigned char>& out) {
      // Measured in 64 bits because an escape turns one byte into three. At 64 MiB, escaping
      // everything gives about 192 MiB before soft line breaks, which still fits the 32-bit size
      // the writer takes.
      int64_t m = textcodecs::QuotedPrintableEncodedLength(u(in), n(in));
      textcodecs::QuotedPrintableEncode(u(in), n(in), out.data(), static_cast<int32_t>(m));
      return static_cast<size_t>(m);
    };
  }
  if (method == "DecodeQuotedPrintable") {
    return [](const Case&, const std::string& in, std::vector<unsigned char>& out) {
      int32_t m = textcodecs::QuotedPrintableDecodedLength(u(in), n(in));
      textcodecs::QuotedPrintableDecode(u(in), n(in), out.data(), m);
      return static_cast<size_t>(m);
    };
  }
  if (method == "EncodeURLComponent") {
    return [](const Case&, const std::string& in, std::vector<unsigned char>& out) {
      int64_t m = textcodecs::URLComponentEncodedLength(u(in), n(in));
      textcodecs::URLComponentEncode(u(in), n(in), out.data(), static_cast<int32_t>(m));
      return static_cast<size_t>(m);
    };
  }
  return [](const Case&, const std::string& in, std::vector<unsigned char>& out) {
    int32_t m = textcodecs::URLComponentDecodedLength(u(in), n(in));
    textcodecs::URLComponentDecode(u(in), n(in), out.data(), m);
    return static_cast<size_t>(m);
  };
}

}  // namespace

// Registers everything first and times nothing until RunSpecifiedBenchmarks. Whatever the
// registered lambdas refer to must therefore outlive the loops below.
int main(int argc, char** argv) {
  std::string plugin = TEXTCODECS_PLUGIN_PATH;
  std::string baseline;
  // The largest size_t, so without --max-size no size is skipped.
  size_t maxSize = static_cast<size_t>(-1);
  // Google Benchmark expects the program name in front, as in argv; flags not consumed here are
  // added after it.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A flag of ours that comes last without a value fails the bounds test and is passed on to
    // Google Benchmark like any other argument.
    if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
    else if (a == "--baseline-plugin" && i + 1 < argc) baseline = argv[++i];
    else if (a == "--max-size" && i + 1 < argc) maxSize = strtoull(argv[++i], nullptr, 10);
    else rest.push_back(argv[i]);
  }
  int restCount = static_cast<int>(rest.size());

  g_mime_init();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Static storage lets the lambdas below use it without capturing it.
  static Bench bench;
  std::string error;
  std::vector<std::pair<std::string, int>> plugins;
  int index = 0;
  if (!bench.Load(plugin, &error, &index)) {
    fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), error.c_str());
    return 1;
  }
  // The index must be saved now, since loading the baseline reuses the same variable.
  plugins.push_back({"ours", index});
  if (!baseline.empty()) {
    if (!bench.Load(baseline, &error, &index)) {
      fprintf(stderr, "cannot load %s: %s\n", baseline.c_str(), error.c_str());
      return 1;
    }
    plugins.push_back({"baseline", index});
  }

  static auto peers = Peers();
  static std::vector<std::string> inputs;  // kept alive for the run
  // The lambdas keep pointers to elements, and a reallocation would move the strings and leave
  // those pointers dangling. At most one string per size and case is added, so this capacity is
  // never exceeded; raise it if more are pushed.
  inputs.reserve(Sizes().size() * (Cases().size() + 1));

  for (size_t size : Sizes()) {
    if (size > maxSize) continue;
    std::string floorName = "memcpy@memcpy@" + std::to_string(size);
    benchmark::RegisterBenchmark(floorName.c_str(), [size](benchmark::State& state) {
      std::vector<char> from(size, 'a'), to(size);
      for (auto _ : state) {
        memcpy(to.data(), from.data(), size);
        // Together with ClobberMemory this makes the copied bytes count as observed; otherwise the
        // compiler could drop the memcpy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      }
      // Throughput is counted in nominal input bytes for every implementation, even when the
      // output is longer, so the rates of one case compare directly.
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    });
    for (const Case& c : Cases()) {
      // One string per case and size serves the plug-ins, the core and the peers, which is what
      // gives them identical bytes.
      inputs.push_back(bench.Input(c.data, size));
      const std::string* input = &inputs.back();
      for (const auto& p : plugins) {
        std::string name = std::string(c.name) + "@" + p.first + "@" + std::to_string(size);
        int which = p.second;
        // `c` is captured by copy, `input` as a pointer into the reserved vector.
        benchmark::RegisterBenchmark(name.c_str(), [which, c, input, size](benchmark::State& state) {
          const MethodRecord* record = bench.Record(c.method, which);
          // Made before the timed loop and released after it, so one host string serves all
          // iterations. Google Benchmark may run this lambda several times while it settles the
          // iteration count, and each run pairs its own NewString and Release.
          StringRecord* in = bench.host().NewString(*input);
          for (auto _ : state) bench.Call(c, record, in);
          bench.host().Release(in);
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
        });
      }
      {
        std::string name = std::string(c.name) + "@core@" + std::to_string(size);
        CoreFn fn = CoreOf(c.method);
        benchmark::RegisterBenchmark(name.c_str(), [fn, c, input, size](benchmark::State& state) {
          // Four times the input plus 1024 leaves room for threefold escaping and line breaks: 16
          // bytes get 1088. The vector is zero-filled here, so its pages are touched before timing
          // starts.
          std::vector<unsigned char> out(size * 4 + 1024);
          for (auto _ : state) {
            benchmark::DoNotOptimize(fn(c, *input, out));
            benchmark::ClobberMemory();
          }
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
        });
      }
      auto found = peers.find(c.name);
      // Cases without a peer end here, so anything added further down this loop body would be
      // skipped for them.
      if (found == peers.end()) continue;
      for (const auto& peer : found->second) {
        std::string name = std::string(c.name) + "@" + peer.first + "@" + std::to_string(size);
        // The lambda owns a copy of the function and does not depend on the map entry.
        PeerFn fn = peer.second;
        benchmark::RegisterBenchmark(name.c_str(), [fn, input, size](benchmark::State& state) {
          std::vector<unsigned char> out(size * 4 + 1024);
          for (auto _ : state) benchmark::DoNotOptimize(fn(*input, out));
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
        });
      }
    }
  }
  // Must precede the run, as it reads the filter and output flags, removing those it recognises
  // from `rest` and lowering `restCount`.
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
