// textcodec: a host for the shell. It runs one method of the plug-in on a
// file or a pipe, the way a host runs it for a script:
//
//   load      open the plug-in's .so and find QOVAPluginMain (method.cpp)
//   register  QOVAPluginMain, given the host's resolver, resolves the
//             host's entry points and registers its method records
//   parse     the command line, with an option for every parameter name
//             the declarations use (options.cpp)
//   bind      the record whose declaration names the method, and its
//             arguments from the options and the defaults (method.cpp)
//   stream    read a piece of the input (input.cpp), cut it where the
//             method's cut rule allows, call the method on it as a host
//             string, write the result (output.cpp); then the next piece
//
// The host library (host/) plays the host: it answers the resolver, owns the
// strings and logs every lookup and host call, which --trace prints.

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <exception>
#include <new>
#include <string>

#include "cli/failure.h"
#include "cli/input.h"
#include "cli/method.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "host/host_double.h"

namespace textcodec {
namespace {

using hostdouble::Host;
using hostdouble::MethodRecord;
using hostdouble::Plugin;

// The size of the pieces read: large enough that a call's fixed cost
// vanishes, small enough that input, host string and result stay far below
// 32 MiB. TEXTCODEC_PIECE_BYTES sets another (the tests cut down to 1 byte).
size_t PieceBytes() {
  constexpr size_t kDefault = 4 << 20;
  const char* given = getenv("TEXTCODEC_PIECE_BYTES");
  if (given == nullptr || *given == '\0') return kDefault;
  char* end = nullptr;
  unsigned long long n = strtoull(given, &end, 10);
  return *end == '\0' && n >= 1 && n <= (1u << 30) ? static_cast<size_t>(n) : kDefault;
}

// The bytes of the piece being gathered, in one block that grows only when
// a piece holds no cut.
class Buffer {
 public:
  explicit Buffer(size_t capacity) { Grow(capacity); }
  ~Buffer() { free(bytes_); }
  uint8_t* data() { return bytes_; }
  size_t capacity() const { return capacity_; }
  size_t filled = 0;

  bool Grow(size_t capacity) {
    void* more = realloc(bytes_, capacity);
    if (more == nullptr) return false;
    bytes_ = static_cast<uint8_t*>(more);
    capacity_ = capacity;
    return true;
  }
  // Drops the first `n` bytes; the rest begins the next piece.
  void Consume(size_t n) {
    memmove(bytes_, bytes_ + n, filled - n);
    filled -= n;
  }

 private:
  uint8_t* bytes_ = nullptr;
  size_t capacity_ = 0;
};

// Reads the input piece by piece and writes each piece's result before
// reading on. A piece is cut where the method's rule allows, so the results
// together (with the soft line break a quoted-printable cut may call for)
// are the bytes of one call on the whole input; one that holds no
// cut waits for more input. A method without a known rule gets its whole
// input in one piece.
void Stream(Method& method, Input& in, Output& out, Progress& progress) {
  constexpr size_t kLimit = static_cast<size_t>(kMaxHostStringLength);
  if (method.cutRule() == nullptr && in.size() > kMaxHostStringLength) {
    throw Failure{kInputTooLong, in.name() + " holds " + std::to_string(in.size()) +
                                     " bytes; a host string holds at most " + std::to_string(kLimit)};
  }
  Buffer buffer(PieceBytes());
  if (buffer.data() == nullptr) throw Failure{kInputTooLong, "no memory for a piece of the input"};
  int64_t read = 0;
  bool called = false;
  for (;;) {
    size_t got = in.Fill(buffer.data() + buffer.filled, buffer.capacity() - buffer.filled);
    buffer.filled += got;
    read += static_cast<int64_t>(got);
    progress.Update(read);

    size_t cut = buffer.filled;  // at the end, the rest goes whole
    textcodecs::CutNote note;
    if (!in.ended()) {
      cut = method.cutRule()
                ? method.cutRule()(buffer.data(), static_cast<int32_t>(buffer.filled), method.wrapWidth(), &note)
                : 0;
    }
    if (cut == 0 && !in.ended()) {
      if (buffer.capacity() >= kLimit) {
        throw Failure{kInputTooLong, method.cutRule()
                                         ? in.name() + " gives " + std::to_string(kLimit) + " bytes from byte " +
                                               std::to_string(read - static_cast<int64_t>(buffer.filled)) +
                                               " on with no place to cut them, more than a host string holds"
                                         : in.name() + " holds more than " + std::to_string(kLimit) +
                                               " bytes; a host string holds at most " + std::to_string(kLimit)};
      }
      size_t more = buffer.capacity() < kLimit / 2 ? 2 * buffer.capacity() : kLimit;
      if (!buffer.Grow(more)) {
        throw Failure{kInputTooLong, "no memory to hold " + std::to_string(more) + " bytes of " + in.name() +
                                         (method.cutRule() ? " that hold no place to cut them" : "")};
      }
      continue;
    }
    if (cut > 0 || !called) {
      int32_t length = 0;
      const uint8_t* result = method.Call(buffer.data(), static_cast<int32_t>(cut), in.name(), &length);
      called = true;
      out.Write(result, static_cast<size_t>(length));
      if (note.softBreak) out.Write(reinterpret_cast<const uint8_t*>("=\r\n"), 3);
      buffer.Consume(cut);
    }
    if (note.dataEnds) {  // nothing after the end of the data counts: read it to its end, unused
      while (!in.ended()) read += static_cast<int64_t>(in.Fill(buffer.data(), buffer.capacity()));
      progress.Update(read);
      return;
    }
    if (in.ended() && buffer.filled == 0) return;
  }
}

int Run(int argc, char** argv, const std::string& pluginPath) {
  Host host;
  std::unique_ptr<Plugin> plugin = LoadPlugin(host, pluginPath);
  plugin->Start();  // QOVAPluginMain: the plug-in resolves entry points and registers its methods
  CommandLine c = ParseCommandLine(argc, argv, ParameterNames(host));
  if (c.trace) {
    // The start's lines, logged before the command line was read, then
    // every line as it comes.
    for (const std::string& line : host.Log()) fprintf(stderr, "trace: %s\n", line.c_str());
    host.SetLogEcho([](const std::string& line) { fprintf(stderr, "trace: %s\n", line.c_str()); });
  } else {
    host.SetLogging(false);
  }
  host.ClearLog();
  // The installed program wants speed: new strings are not filled with the
  // test pattern (the guards are still checked).
  host.SetFillNewStrings(false);

  if (c.list) {
    std::string list;
    for (const MethodRecord* record : host.Registered()) list += std::string(record->declaration) + "\n";
    Output out(c.output);
    out.Write(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    out.Commit();
    return kSuccess;
  }

  Method method(host, c);
  Input in(c.input);
  Output out(c.output);
  Progress progress(!c.quiet && !c.trace && out.toFile() && isatty(STDERR_FILENO), in.size());
  try {
    Stream(method, in, out, progress);
    method.Finish();
    out.Commit();
  } catch (Failure& f) {
    if (out.writesInPlace() && out.written() > 0) {
      f.message += "\ntextcodec: " + out.name() + " is incomplete: " + std::to_string(out.written()) +
                   " bytes were written before the failure";
    }
    throw;
  }
  progress.Finish();
  host.Note("released; live strings " + std::to_string(host.LiveStrings()));
  return kSuccess;
}

}  // namespace
}  // namespace textcodec

int main(int argc, char** argv) {
  using namespace textcodec;
  // The pieces' host strings come and go once per piece at the same sizes:
  // keep them in the heap, already mapped, instead of an mmap and a munmap
  // (and a page fault per page) for each. Only a piece that must grow past
  // the usual size goes to mmap.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  try {
    CommandLine peek = PeekCommandLine(argc, argv);
    if (peek.help || peek.version) {
      const std::string text = peek.help ? kHelp : "textcodec " TEXTCODEC_VERSION "\n";
      Output out("-");
      out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      return kSuccess;
    }
    return Run(argc, argv, peek.plugin);
  } catch (const Failure& f) {
    if (f.message.empty()) {
      fprintf(stderr, "Try 'textcodec --help' for more information.\n");  // after getopt's own message
    } else {
      fprintf(stderr, "textcodec: %s\n", f.message.c_str());
    }
    return f.status;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "textcodec: out of memory\n");
    return kInternal;
  } catch (const std::exception& e) {  // a failure, never an abort
    fprintf(stderr, "textcodec: internal error: %s\n", e.what());
    return kInternal;
  }
}
