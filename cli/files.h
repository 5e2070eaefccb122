// The input as one host string, and the result's bytes out to a file or a
// pipe, with as few copies as each kind of file allows.
#pragma once

#include <string>

#include "host/host_double.h"

namespace textcodec {

// The longest text a host string holds: its length is a signed 32-bit word.
constexpr int64_t kMaxHostStringLength = INT32_MAX;

// A new host string, with one reference, holding the whole of `path` ("-"
// for standard input). A regular file is read straight into the string's
// buffer; a pipe is gathered first and copied in once. Throws a Failure
// (kUnreadableInput, kInputTooLong) before any string is made for an input
// that cannot be read or held.
hostdouble::StringRecord* ReadInput(hostdouble::Host& host, const std::string& path);

// Writes `bytes` to standard output (`path` "-") or to `path`. A regular or
// new file is written beside its final name and renamed over it only once
// complete, so a failure leaves no partial file; a device or a pipe is
// written in place. Throws a Failure (kWriteFailed).
void WriteOutput(const uint8_t* bytes, int32_t length, const std::string& path);

}  // namespace textcodec
