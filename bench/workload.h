// What the benchmarks measure, shared by the Google Benchmark binary (native)
// and the small timing driver (both trees): the inputs, the cases, and one
// method call through the host double made the way a host makes it.
//
// Inputs are made once from a fixed seed, so every run and every build
// measures the same bytes:
//   - random bytes, for the Base64 encoder and the "binary" cases;
//   - English-like text in CR LF lines with about 2 % UTF-8 non-ASCII;
//   - the plug-in's own encodings of those, for the decoders.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host_double.h"

namespace textcodecs_bench {

using hostdouble::Host;
using hostdouble::MethodRecord;
using hostdouble::ObjectRef;
using hostdouble::Plugin;
using hostdouble::StringRecord;

constexpr uint64_t kSeed = 20261222;

// The sizes every case is measured at, in input bytes.
inline const std::vector<size_t>& Sizes() {
  static const std::vector<size_t> sizes = {16, 100, 1024, 64 * 1024, 1024 * 1024, 64 * 1024 * 1024};
  return sizes;
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

inline std::string RandomBytes(size_t n) {
  Random r(kSeed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(r.Next() >> 56);
  return s;
}

// Words in lines of at most 72 characters ended by CR LF; about one byte in
// fifty belongs to a two-byte UTF-8 sequence.
inline std::string EnglishText(size_t n) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "was", "that", "for", "it", "with", "as", "his", "on", "be",
      "at", "by", "had", "this", "not", "but", "from", "or", "have", "an", "they", "which", "one", "you",
      "were", "her", "all", "she", "there", "would", "their", "we", "him", "been", "has", "when", "who",
      "will", "more", "no", "if", "out", "so", "said", "what", "up", "its", "about", "into", "than",
      "them", "can", "only", "other", "new", "some", "could", "time", "these", "two", "may", "then",
      "first", "any", "like", "now", "my", "such", "over", "our", "even", "most", "made", "after",
      "also", "did", "many", "before", "must", "through", "years", "where", "much", "your", "way",
      "well", "down", "should", "because", "each", "just", "those", "people", "how", "too", "little",
      "state", "good", "very", "make", "world", "still", "own", "see", "men", "work", "long", "get",
      "here", "between", "both", "life", "being", "under", "never", "day", "same", "another", "know"};
  static const char* const kAccented[] = {"caf\xC3\xA9", "na\xC3\xAFve", "r\xC3\xB4le", "se\xC3\xB1or",
                                          "\xC3\xBC" "ber", "fa\xC3\xA7" "ade", "co\xC3\xB6p"};
  Random r(kSeed + 1);
  std::string s;
  s.reserve(n + 80);
  size_t column = 0;
  while (s.size() < n) {
    uint64_t pick = r.Next();
    std::string word = (pick >> 60) < 3 ? kAccented[(pick >> 32) % 7] : kWords[(pick >> 32) % 124];
    if ((pick & 15) == 0) word += (pick & 16) ? "," : ".";
    if (column + word.size() + 1 > 72) {
      s += "\r\n";
      column = 0;
    } else if (column != 0) {
      s += ' ';
      column += 1;
    }
    s += word;
    column += word.size();
  }
  s.resize(n);
  return s;
}

// One case: a method, its argument, and how its input is made.
enum class Data { kRandom, kText, kBase64, kBase64Lines, kQuotedText, kQuotedBinary, kURLText, kURLBinary };

struct Case {
  const char* name;    // the row's name in the table
  const char* method;  // the registered method
  int kind;            // 0: (data), 1: (data, lineWrap), 2: (data, encoding)
  int32_t lineWrap;
  Data data;
};

inline const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"EncodeBase64/lw0/random", "EncodeBase64", 1, 0, Data::kRandom},
      {"EncodeBase64/lw76/random", "EncodeBase64", 1, 76, Data::kRandom},
      {"DecodeBase64/clean", "DecodeBase64", 2, 0, Data::kBase64},
      {"DecodeBase64/crlf76", "DecodeBase64", 2, 0, Data::kBase64Lines},
      {"EncodeQuotedPrintable/text", "EncodeQuotedPrintable", 0, 0, Data::kText},
      {"EncodeQuotedPrintable/binary", "EncodeQuotedPrintable", 0, 0, Data::kRandom},
      {"DecodeQuotedPrintable/text", "DecodeQuotedPrintable", 2, 0, Data::kQuotedText},
      {"DecodeQuotedPrintable/binary", "DecodeQuotedPrintable", 2, 0, Data::kQuotedBinary},
      {"EncodeURLComponent/text", "EncodeURLComponent", 0, 0, Data::kText},
      {"EncodeURLComponent/binary", "EncodeURLComponent", 0, 0, Data::kRandom},
      {"DecodeURLComponent/text", "DecodeURLComponent", 2, 0, Data::kURLText},
      {"DecodeURLComponent/binary", "DecodeURLComponent", 2, 0, Data::kURLBinary},
  };
  return cases;
}

// Loaded, started plug-ins in one quiet host: a method call costs what it
// costs a host, plus the host double's own bookkeeping. Several plug-ins
// (say, a baseline build beside the current one) share the host, since the
// host double serves one host at a time.
class Bench {
 public:
  Bench() {
    host_.SetLogging(false);
    host_.SetFillNewStrings(false);
    host_.SetRecycleMemory(true);
  }

  // Loads and starts a plug-in; its methods are then Record(index, ...).
  bool Load(const std::string& path, std::string* error, int* index = nullptr) {
    std::unique_ptr<Plugin> plugin = Plugin::Load(path, error);
    if (!plugin) return false;
    size_t before = host_.Registered().size();
    plugin->Start();
    first_.push_back(before);
    count_.push_back(host_.Registered().size() - before);
    plugins_.push_back(std::move(plugin));
    if (index) *index = static_cast<int>(plugins_.size()) - 1;
    return true;
  }

  Host& host() { return host_; }

  // The record `method` registered by plug-in `which`, or nil.
  const MethodRecord* Record(const char* method, int which = 0) {
    for (size_t i = 0; i < count_[which]; ++i) {
      const MethodRecord* r = host_.Registered()[first_[which] + i];
      if (Host::NameOf(r) == method) return r;
    }
    return nullptr;
  }

  // Calls the record's function as a host does and drops the result.
  void Call(const Case& c, const MethodRecord* record, StringRecord* in) {
    StringRecord* out = Invoke(c, record, in);
    if (out != nullptr) host_.Release(out);
  }

  StringRecord* Invoke(const Case& c, const MethodRecord* record, StringRecord* in) {
    switch (c.kind) {
      case 0:
        return reinterpret_cast<hostdouble::StringMethod>(record->function)(in);
      case 1:
        return reinterpret_cast<hostdouble::StringIntegerMethod>(record->function)(in, c.lineWrap);
      default:
        return reinterpret_cast<hostdouble::StringEncodingMethod>(record->function)(in, nullptr);
    }
  }

  // Runs `method` of the first plug-in once on `input` and gives its bytes.
  std::string Run(const char* method, int kind, int32_t lineWrap, const std::string& input) {
    Case c{"", method, kind, lineWrap, Data::kRandom};
    StringRecord* in = host_.NewString(input);
    StringRecord* out = Invoke(c, Record(method), in);
    std::string bytes = out ? Host::Bytes(out) : std::string();
    if (out) host_.Release(out);
    host_.Release(in);
    return bytes;
  }

  // The input of `data` at `size` bytes. Encoded inputs are the plug-in's
  // own output for enough source bytes, cut to the size.
  std::string Input(Data data, size_t size) {
    auto encodeEnough = [&](const char* method, int kind, int32_t lw, const std::string& source) {
      std::string s = Run(method, kind, lw, source);
      s.resize(size);
      return s;
    };
    switch (data) {
      case Data::kRandom:
        return RandomBytes(size);
      case Data::kText:
        return EnglishText(size);
      case Data::kBase64:
        return encodeEnough("EncodeBase64", 1, 0, RandomBytes(size / 4 * 3 + 3));
      case Data::kBase64Lines:
        return encodeEnough("EncodeBase64", 1, 76, RandomBytes(size / 4 * 3 + 3));
      case Data::kQuotedText:
        return encodeEnough("EncodeQuotedPrintable", 0, 0, EnglishText(size));
      case Data::kQuotedBinary:
        return encodeEnough("EncodeQuotedPrintable", 0, 0, RandomBytes(size / 2 + 1));
      case Data::kURLText:
        return encodeEnough("EncodeURLComponent", 0, 0, EnglishText(size));
      case Data::kURLBinary:
        return encodeEnough("EncodeURLComponent", 0, 0, RandomBytes(size / 2 + 1));
    }
    return std::string();
  }

 private:
  Host host_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<size_t> first_, count_;
};

}  // namespace textcodecs_bench
