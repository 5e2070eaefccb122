// How textcodec fails: one exit status per kind of failure (the table in
// docs/cli.md), thrown with its message and caught once, in main.
#pragma once

#include <string>

namespace textcodec {

enum Status : int {
  kSuccess = 0,
  kInternal = 1,           // nothing below: out of memory outside the input, say
  kUsage = 2,              // unknown option, missing or non-integer value, extra argument
  kPluginNotLoadable = 3,  // the loader refused the plug-in, or none was found
  kNoEntryPoint = 4,       // the library exports no QOVAPluginMain
  kNoMethod = 5,           // no method of that name, or a declaration textcodec cannot call
  kUnknownEncoding = 6,    // an encoding name not in the table
  kUnreadableInput = 7,    // the input cannot be opened or read
  kInputTooLong = 8,       // the input does not fit a host string
  kNilResult = 9,          // the method returned nil for a non-nil input
  kWriteFailed = 10,       // the result could not be written
  kHostRulesBroken = 11,   // the plug-in misused a host string
};

struct Failure {
  Status status;
  std::string message;
};

// A mistake in the command line: its message and the pointer to --help.
[[noreturn]] inline void Usage(const std::string& message) {
  throw Failure{kUsage, message + " (textcodec --help for usage)"};
}

}  // namespace textcodec
