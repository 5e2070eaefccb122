// The method side of textcodec: load the plug-in, find the method its
// declarations name, bind the options to the parameters, and call it once
// per piece of the input, checking after each call what a host checks.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/declaration.h"
#include "cli/options.h"
#include "codecs/stream_cuts.h"
#include "host/host_double.h"

namespace textcodec {

// The longest text a host string holds: its length is a signed 32-bit word.
constexpr int64_t kMaxHostStringLength = INT32_MAX;

// Loads the plug-in (`path`, or the one beside the program when empty);
// throws a Failure (kPluginNotLoadable, kNoEntryPoint).
std::unique_ptr<hostdouble::Plugin> LoadPlugin(hostdouble::Host& host, std::string path);

// Every parameter name the registered declarations use, once each.
std::vector<std::string> ParameterNames(const hostdouble::Host& host);

// One parameter's value as the host passes it.
struct Argument {
  enum Type { kString, kInteger, kTextEncoding } type = kString;
  int32_t integer = 0;
  hostdouble::ObjectRef* encoding = nullptr;
  std::string shown;  // for the trace
};

class Method {
 public:
  // The method of `c` and its arguments; throws a Failure (kNoMethod,
  // kUsage, kUnknownEncoding).
  Method(hostdouble::Host& host, const CommandLine& c);

  // Nil for a method whose cut rule textcodec does not know: its input
  // goes in one piece.
  textcodecs::CutRule cutRule() const { return cutRule_; }
  int32_t wrapWidth() const { return wrapWidth_; }

  // One call on `length` bytes, as a host makes it; the result's bytes
  // stay valid until the next call. `from` names the input in the trace.
  // Throws a Failure (kInputTooLong for want of memory, kNilResult,
  // kHostRulesBroken).
  const uint8_t* Call(const uint8_t* bytes, int32_t length, const std::string& from, int32_t* resultLength);

  // Drops the last result; notes what is left in the trace.
  void Finish();

 private:
  hostdouble::Host& host_;
  Declaration declaration_;
  std::vector<Argument> arguments_;
  textcodecs::CutRule cutRule_ = nullptr;
  int32_t wrapWidth_ = 0;
  hostdouble::StringRecord* result_ = nullptr;
};

}  // namespace textcodec
