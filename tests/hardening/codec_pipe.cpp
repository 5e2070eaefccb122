// Serves method calls on the plug-in through the host double to another
// process (the differential test in Python): each request on stdin is
//   method (1 byte: its place in kMethods, tests/methods.h: 0 EncodeBase64,
//   1 DecodeBase64, 2 EncodeQuotedPrintable, 3 DecodeQuotedPrintable,
//   4 EncodeURLComponent, 5 DecodeURLComponent),
//   lineWrap (int32, little-endian; read by EncodeBase64 only),
//   length (uint32), the input bytes;
// each answer on stdout is 1 and a length and the bytes, or 0 for nil.
// Any misuse the host sees, a reference not given back or a write outside
// the result ends the process with status 2 and a message.

#include <stdio.h>
#include <stdlib.h>

#include <iterator>
#include <memory>
#include <string>

#include "host/host_double.h"
#include "host/poison.h"
#include "tests/methods.h"

namespace {

using hostdouble::Host;
using hostdouble::StringRecord;
using textcodecs_test::kMethods;

[[noreturn]] void Die(const std::string& why) {
  fprintf(stderr, "textcodecs_pipe: %s\n", why.c_str());
  exit(2);
}

bool Read(void* into, size_t n) { return n == 0 || fread(into, 1, n, stdin) == n; }

}  // namespace

int main() {
  Host host;
  host.SetLogging(false);
  const char* path = getenv("TEXTCODECS_PLUGIN");
  std::string error;
  std::unique_ptr<hostdouble::Plugin> plugin =
      hostdouble::Plugin::Load(path && *path ? path : TEXTCODECS_PLUGIN_PATH, &error);
  if (!plugin) Die("cannot load the plug-in: " + error);
  plugin->Start();
  hostdouble::ObjectRef* utf8 = host.Encoding(hostdouble::kEncodingUTF8, "UTF-8");

  uint8_t method;
  while (Read(&method, 1)) {
    int32_t lineWrap;
    uint32_t length;
    if (method >= std::size(kMethods) || !Read(&lineWrap, 4) || !Read(&length, 4)) Die("malformed request");
    const std::string name = kMethods[method].name;
    std::string input(length, '\0');
    if (!Read(&input[0], length)) Die("short request");
    StringRecord* in = host.NewString(input);
    uint8_t* tail = Host::Text(in) + length;
    const size_t poisoned = hostdouble::PoisonToBlockEnd(tail);  // a read past the input is reported
    StringRecord* out = textcodecs_test::CallMethod(host, kMethods[method], in, lineWrap, utf8);
    hostdouble::Unpoison(tail, poisoned);
    if (host.References(in) != 1) Die(name + ": the input's references were not restored");
    if (Host::Bytes(in) != input) Die(name + ": the input was changed");
    uint8_t present = out != nullptr;
    fwrite(&present, 1, 1, stdout);
    if (out != nullptr) {
      if (host.References(out) != 1 || !host.Check(out)) Die(name + ": a faulty result");
      const std::string bytes = Host::Bytes(out);
      const uint32_t n = static_cast<uint32_t>(bytes.size());
      fwrite(&n, 4, 1, stdout);
      fwrite(bytes.data(), 1, n, stdout);
      host.Release(out);
    }
    fflush(stdout);
    host.Release(in);
    if (host.LiveStrings() != 0) Die(name + ": a string was leaked");
    if (!host.Faults().empty()) Die(name + ": " + host.Faults().front());
  }
  return 0;
}
