// The timing driver on a bare host: every case of workload.h called through
// a host whose services do the least a host can do, one CSV row per case
// and size (bench/timing.h), labelled "bare-i386" or "bare-native".
//
//   textcodecs_bare_timer [--plugin PATH] [--label NAME] [--min-time SECONDS]
//                         [--min-size BYTES] [--max-size BYTES] [--only SUBSTRING]
//
// textcodecs_timer calls through the host double, whose every release and
// DefineEncoding checks the string's guards and records, so that a write
// outside the text shows in the benchmarks too. Here a string is a record
// and its bytes in one block, a reference count and an encoding word; a
// build takes a block from a free list, a lock or a DefineEncoding adds a
// reference, an unlock or a release drops one and gives the block back with
// the last. What a short call costs here on top of the core is the
// plug-in's own shell and the host calls themselves. Nothing is checked but
// that every reference the plug-in took it also gave back.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/workload.h"

using namespace textcodecs_bench;

namespace {

// A string and its bytes in one block: the record, then byte 0 (the
// host's), the text and the terminator. The record's first word counts the
// references, its third keeps the encoding.
struct BareString {
  StringRecord record;
  BareString* next;  // on the free list
  int32_t capacity;
};

BareString* gFree = nullptr;  // blocks whose last reference went
std::vector<const MethodRecord*> gRegistered;

void Drop(StringRecord* s) {
  if (--s->word0 != 0) return;
  BareString* b = reinterpret_cast<BareString*>(s);
  b->next = gFree;
  gFree = b;
}

extern "C" {

StringRecord* BareBuildString(const char* bytes, int32_t length) {
  BareString* b = gFree;
  if (b != nullptr && b->capacity >= length) {
    gFree = b->next;
  } else {
    b = static_cast<BareString*>(malloc(sizeof(BareString) + static_cast<size_t>(length) + 2));
    if (b == nullptr) return nullptr;
    b->capacity = length;
    b->record.buffer = reinterpret_cast<uint8_t*>(b + 1);
  }
  b->record.word0 = 1;
  b->record.word2 = hostdouble::kEncodingUnknown;
  b->record.length = length;
  if (bytes != nullptr) memcpy(b->record.buffer + 1, bytes, static_cast<size_t>(length));
  b->record.buffer[1 + length] = 0;
  return &b->record;
}

void BareLockString(StringRecord* s) { ++s->word0; }
void BareUnlockString(StringRecord* s) { Drop(s); }
void BareSetStringEncoding(StringRecord* s, uint32_t encoding) { s->word2 = encoding; }

// The result with the encoding, sharing the string's block.
StringRecord* BareDefineEncoding(StringRecord* s, hostdouble::ObjectRef* encoding) {
  ++s->word0;
  s->word2 = reinterpret_cast<uintptr_t>(encoding);
  return s;
}

void* BareLoadGlobalMethod(const char*, const char* declaration) {
  if (strcmp(declaration, hostdouble::kDefineEncodingDeclaration) != 0) return nullptr;
  return reinterpret_cast<void*>(&BareDefineEncoding);
}

void BareRegisterMethod(const MethodRecord* record) { gRegistered.push_back(record); }
void BareRegisterPluginVersion(int32_t) {}

}  // extern "C"

void* BareResolve(const char* name) {
  static const struct {
    const char* name;
    void* function;
  } kEntries[] = {
      {"PluginRegisterMethod", reinterpret_cast<void*>(&BareRegisterMethod)},
      {"RegisterPluginVersion", reinterpret_cast<void*>(&BareRegisterPluginVersion)},
      {"QOVABuildString", reinterpret_cast<void*>(&BareBuildString)},
      {"QOVALockString", reinterpret_cast<void*>(&BareLockString)},
      {"QOVAUnlockString", reinterpret_cast<void*>(&BareUnlockString)},
      {"QOVASetStringEncoding", reinterpret_cast<void*>(&BareSetStringEncoding)},
      {"QOVALoadGlobalMethod", reinterpret_cast<void*>(&BareLoadGlobalMethod)},
  };
  for (const auto& e : kEntries) {
    if (strcmp(e.name, name) == 0) return e.function;
  }
  return nullptr;
}

const MethodRecord* Find(const char* method) {
  for (const MethodRecord* r : gRegistered) {
    if (Host::NameOf(r) == method) return r;
  }
  return nullptr;
}

// Calls `method` once on `input` and gives the result's bytes.
std::string Run(const char* method, int kind, int32_t lineWrap, const std::string& input) {
  Case c{"", method, kind, lineWrap, Data::kRandom};
  StringRecord* in = BareBuildString(input.data(), static_cast<int32_t>(input.size()));
  StringRecord* out = Invoke(c, Find(method), in);
  std::string bytes;
  if (out != nullptr) {
    bytes.assign(reinterpret_cast<const char*>(out->buffer + 1), static_cast<size_t>(out->length));
    Drop(out);
  }
  Drop(in);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = TEXTCODECS_PLUGIN_PATH;
  Flags flags;
  flags.label = "bare-" + flags.label;
  if (!ParseFlags(argc, argv, &flags, &plugin)) return 2;
  void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto start = handle ? reinterpret_cast<hostdouble::PluginMainFn>(dlsym(handle, "QOVAPluginMain")) : nullptr;
  if (start == nullptr) {
    fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), dlerror());
    return 1;
  }
  start(&BareResolve);
  for (size_t size : Sizes()) {
    if (!flags.Sized(size)) continue;
    for (const Case& c : Cases()) {
      if (!flags.Selected(c.name)) continue;
      const MethodRecord* record = Find(c.method);
      const std::string input = MakeInput(c.data, size, Run);
      StringRecord* in = BareBuildString(input.data(), static_cast<int32_t>(input.size()));
      if (in == nullptr) return 1;
      const double t = TimePerCall(flags.minTime, [&] {
        StringRecord* out = Invoke(c, record, in);
        if (out != nullptr) Drop(out);
      });
      if (in->word0 != 1) {
        fprintf(stderr, "%s: the input holds %zu references after the calls, not 1\n", c.name,
                static_cast<size_t>(in->word0));
        return 1;
      }
      Drop(in);
      Row(flags.label, c.name, size, t);
    }
  }
  return 0;
}
