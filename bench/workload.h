// What the benchmarks measure, shared by the Google Benchmark binary (native)
// and the small timing driver (both trees): the inputs, the cases, and one
// method call through the host double made the way a host makes it.
//
// Inputs (bench/inputs.h) are made from a fixed seed, so every run and every
// build measures the same bytes; the decoders get the plug-in's own
// encodings of them.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "host/host_double.h"

namespace textcodecs_bench {

using hostdouble::Host;
using hostdouble::MethodRecord;
using hostdouble::ObjectRef;
using hostdouble::Plugin;
using hostdouble::StringRecord;

// One case: a method, its argument, and how its input is made.
enum class Data {
  kRandom,
  kText,
  kBase64,
  kBase64Lines,
  kQuotedText,
  kQuotedBinary,
  kURLText,
  kURLBinary,
  // Quoted-printable with one escape every 1000, 250, 40 and 8 bytes, and
  // every byte escaped (bench/inputs.h QuotedEvery).
  kQuoted1000,
  kQuoted250,
  kQuoted40,
  kQuoted8,
  kQuotedAll
};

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
      {"DecodeQuotedPrintable/every1000", "DecodeQuotedPrintable", 2, 0, Data::kQuoted1000},
      {"DecodeQuotedPrintable/every250", "DecodeQuotedPrintable", 2, 0, Data::kQuoted250},
      {"DecodeQuotedPrintable/every40", "DecodeQuotedPrintable", 2, 0, Data::kQuoted40},
      {"DecodeQuotedPrintable/every8", "DecodeQuotedPrintable", 2, 0, Data::kQuoted8},
      {"DecodeQuotedPrintable/allescaped", "DecodeQuotedPrintable", 2, 0, Data::kQuotedAll},
      {"EncodeURLComponent/text", "EncodeURLComponent", 0, 0, Data::kText},
      {"EncodeURLComponent/binary", "EncodeURLComponent", 0, 0, Data::kRandom},
      {"DecodeURLComponent/text", "DecodeURLComponent", 2, 0, Data::kURLText},
      {"DecodeURLComponent/binary", "DecodeURLComponent", 2, 0, Data::kURLBinary},
  };
  return cases;
}

// Calls the record's function as a host does, with the case's argument (a
// nil encoding for the decoders), and gives the result.
inline StringRecord* Invoke(const Case& c, const MethodRecord* record, StringRecord* in) {
  switch (c.kind) {
    case 0:
      return reinterpret_cast<hostdouble::StringMethod>(record->function)(in);
    case 1:
      return reinterpret_cast<hostdouble::StringIntegerMethod>(record->function)(in, c.lineWrap);
    default:
      return reinterpret_cast<hostdouble::StringEncodingMethod>(record->function)(in, nullptr);
  }
}

// The input of `data` at `size` bytes. Encoded inputs are the plug-in's own
// output for enough source bytes, cut to the size; `run(method, kind,
// lineWrap, source)` calls the plug-in once and gives the result's bytes.
template <typename Run>
std::string MakeInput(Data data, size_t size, Run run) {
  auto encodeEnough = [&](const char* method, int kind, int32_t lw, const std::string& source) {
    std::string s = run(method, kind, lw, source);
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
    case Data::kQuoted1000:
      return QuotedEvery(size, 1000);
    case Data::kQuoted250:
      return QuotedEvery(size, 250);
    case Data::kQuoted40:
      return QuotedEvery(size, 40);
    case Data::kQuoted8:
      return QuotedEvery(size, 8);
    case Data::kQuotedAll:
      return QuotedEvery(size, 0);
  }
  return std::string();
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

  // The input of `data` at `size` bytes, encoded by this host's plug-in.
  std::string Input(Data data, size_t size) {
    return MakeInput(data, size, [this](const char* method, int kind, int32_t lineWrap, const std::string& source) {
      return Run(method, kind, lineWrap, source);
    });
  }

 private:
  Host host_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<size_t> first_, count_;
};

}  // namespace textcodecs_bench
