// What every plug-in fuzz target shares: one host double and one loaded,
// started copy of the plug-in for the whole process, and a call that checks
// everything a host must be able to rely on after any method call.
//
// A failed check prints what went wrong and aborts, which both libFuzzer and
// the replay driver report as a crash of that input.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/poison.h"
#include "host/host_double.h"

namespace fuzzing {

using hostdouble::Host;
using hostdouble::ObjectRef;
using hostdouble::StringRecord;

[[noreturn]] inline void Fail(const char* what, std::string_view method, std::string_view input) {
  fprintf(stderr, "%.*s: %s (input of %zu bytes)\n", static_cast<int>(method.size()), method.data(), what,
          input.size());
  abort();
}

#define FUZZ_CHECK(condition, what)                       \
  do {                                                    \
    if (!(condition)) fuzzing::Fail(what, method, input); \
  } while (0)

class Harness {
 public:
  static Harness& Get() {
    static Harness* harness = new Harness;  // never destroyed: the plug-in stays loaded
    return *harness;
  }

  Host& host() { return host_; }

  // What one method call gave back.
  struct Outcome {
    std::string bytes;
    uint32_t encoding = 0;
  };

  // Calls `method` on `input` twice, into results filled with two different
  // patterns, and checks each call: the input unchanged with its reference
  // back, a non-nil result with exactly one reference and nothing written
  // outside it, no string left over, no misuse the host saw; and both calls
  // giving the same bytes, so every result byte was written.
  //
  // In a build with AddressSanitizer everything from the byte just past the
  // input to the end of its heap block (the host's terminator and guard) is
  // poisoned for the call, so a read past the last input byte is reported
  // even though the host has memory there.
  template <typename... Args>
  Outcome Call(std::string_view method, std::string_view input, Args... args) {
    Outcome first = CallOnce(0xA5, method, input, args...);
    Outcome second = CallOnce(0x5A, method, input, args...);
    FUZZ_CHECK(first.bytes == second.bytes, "a result byte was left unwritten");
    return first;
  }

  // A TextEncoding object for a decoder call, chosen by `selector`, or nil.
  ObjectRef* EncodingFor(uint8_t selector) {
    switch (selector % 3) {
      case 0:
        return nullptr;
      case 1:
        return host_.Encoding(hostdouble::kEncodingUTF8, "UTF-8");
      default:
        return host_.Encoding(hostdouble::kEncodingLatin1, "ISO-8859-1");
    }
  }

 private:
  Harness() {
    const char* path = getenv("TEXTCODECS_PLUGIN");
    std::string error;
    // Loaded from its own file, once: a sanitizer's report then names the
    // plug-in's functions and lines.
    plugin_ = hostdouble::Plugin::LoadInPlace(path && *path ? path : TEXTCODECS_PLUGIN_PATH, &error);
    if (!plugin_) {
      fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
      abort();
    }
    host_.SetLogging(false);
    plugin_->Start();
    if (host_.Registered().size() != 6) {
      fprintf(stderr, "the plug-in registered %zu methods\n", host_.Registered().size());
      abort();
    }
  }

  template <typename... Args>
  Outcome CallOnce(uint8_t pattern, std::string_view method, std::string_view input, Args... args) {
    host_.SetFillPattern(pattern);
    StringRecord* in = host_.NewString(input);
    FUZZ_CHECK(in != nullptr, "the host could not make the input");
    uint8_t* tail = Host::Text(in) + input.size();
    const size_t poisoned = hostdouble::PoisonToBlockEnd(tail);
    StringRecord* out = host_.Call(method, in, args...);
    hostdouble::Unpoison(tail, poisoned);

    FUZZ_CHECK(host_.References(in) == 1, "the input's references were not restored");
    FUZZ_CHECK(Host::Bytes(in) == input, "the input was changed");
    FUZZ_CHECK(out != nullptr, "no result");
    FUZZ_CHECK(host_.References(out) == 1, "the result does not carry exactly one reference");
    FUZZ_CHECK(host_.Check(out), "wrote outside the result");
    Outcome o;
    o.bytes = Host::Bytes(out);
    o.encoding = host_.EncodingOf(out);
    host_.Release(out);
    host_.Release(in);
    FUZZ_CHECK(host_.LiveStrings() == 0, "a string was leaked");
    FUZZ_CHECK(host_.Faults().empty(), host_.Faults().front().c_str());
    return o;
  }

  Host host_;
  std::unique_ptr<hostdouble::Plugin> plugin_;
};

}  // namespace fuzzing

// Loads the plug-in before fuzzing starts, so that libFuzzer counts the
// plug-in's coverage along with the target's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::Harness::Get();
  return 0;
}
