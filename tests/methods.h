// The six script methods as the tests know them, in the order the plug-in
// registers them: the name a script calls, the exported record, the
// declaration it registers, what the second argument is, and the plain
// reference codec its result must equal. Apart from GoogleTest, so that the
// pipe of the differential test uses it too.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "host/host_double.h"
#include "tests/naive.h"

namespace textcodecs_test {

// What a method takes after its string.
enum class Takes { kNothing, kLineWrap, kEncoding };

struct Method {
  const char* name;
  const char* record;
  const char* declaration;
  Takes takes;
  // The result on any input; EncodeBase64's at its default width of 76.
  std::string (*reference)(std::string_view);

  bool decoder() const { return takes == Takes::kEncoding; }
};

inline const Method kMethods[] = {
    {"EncodeBase64", "EncodeBase64Method", "EncodeBase64(data As String, lineWrap As Integer = 76) As String",
     Takes::kLineWrap, [](std::string_view s) { return naive::EncodeBase64(s, 76); }},
    {"DecodeBase64", "DecodeBase64Method", "DecodeBase64(data As String, encoding as TextEncoding = nil) As String",
     Takes::kEncoding, naive::DecodeBase64},
    {"EncodeQuotedPrintable", "EncodeQuotedPrintableMethod", "EncodeQuotedPrintable(data As String) As String",
     Takes::kNothing, naive::EncodeQuotedPrintable},
    {"DecodeQuotedPrintable", "DecodeQuotedPrintableMethod",
     "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String", Takes::kEncoding,
     naive::DecodeQuotedPrintable},
    {"EncodeURLComponent", "EncodeURLComponentMethod", "EncodeURLComponent(data As String) As String", Takes::kNothing,
     naive::EncodeURLComponent},
    {"DecodeURLComponent", "DecodeURLComponentMethod",
     "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String", Takes::kEncoding,
     naive::DecodeURLComponent},
};

// The entry of kMethods called `name`; the tables name methods that exist.
inline const Method& MethodNamed(std::string_view name) {
  for (const Method& m : kMethods) {
    if (name == m.name) return m;
  }
  abort();
}

// Calls `m` by name through the host, with the argument its kind takes.
inline hostdouble::StringRecord* CallMethod(hostdouble::Host& host, const Method& m, hostdouble::StringRecord* in,
                                            int32_t lineWrap, hostdouble::ObjectRef* encoding) {
  switch (m.takes) {
    case Takes::kNothing:
      return host.Call(m.name, in);
    case Takes::kLineWrap:
      return host.Call(m.name, in, lineWrap);
    case Takes::kEncoding:
      break;
  }
  return host.Call(m.name, in, encoding);
}

// Calls `m` through the function of its exported record, registered or not.
inline hostdouble::StringRecord* CallRecord(const hostdouble::Plugin& plugin, const Method& m,
                                            hostdouble::StringRecord* in, int32_t lineWrap,
                                            hostdouble::ObjectRef* encoding) {
  auto* record = static_cast<const hostdouble::MethodRecord*>(plugin.Symbol(m.record));
  switch (m.takes) {
    case Takes::kNothing:
      return reinterpret_cast<hostdouble::StringMethod>(record->function)(in);
    case Takes::kLineWrap:
      return reinterpret_cast<hostdouble::StringIntegerMethod>(record->function)(in, lineWrap);
    case Takes::kEncoding:
      break;
  }
  return reinterpret_cast<hostdouble::StringEncodingMethod>(record->function)(in, encoding);
}

}  // namespace textcodecs_test
