// textcodec: a host for the shell. It runs one method of the plug-in on a
// file or a pipe, the way a host runs it for a script:
//
//   load      open the plug-in's .so and find QOVAPluginMain
//   register  QOVAPluginMain, given the host's resolver, resolves the
//             host's entry points and registers its method records
//   resolve   pick the record whose declaration names the method
//   parse     read that declaration: parameters, types, defaults
//   call      pass the input as a host string, the options as the other
//             parameters, and call the record's function
//   write     the result's bytes, to standard output or a file
//
// The host double (host/) plays the host: it answers the resolver, owns the
// strings and logs every lookup and host call, which --trace prints.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/declaration.h"
#include "cli/failure.h"
#include "cli/files.h"
#include "host/host_double.h"

namespace textcodec {
namespace {

using hostdouble::Host;
using hostdouble::MethodRecord;
using hostdouble::ObjectRef;
using hostdouble::Plugin;
using hostdouble::StringRecord;

constexpr char kHelp[] = R"(usage: textcodec [OPTIONS] METHOD [--PARAMETER VALUE ...] [FILE]
       textcodec [OPTIONS] base64 [-d] [-w COLS] [FILE]
       textcodec [OPTIONS] qp [-d] [FILE]
       textcodec [OPTIONS] url [-d] [FILE]
       textcodec [OPTIONS] --list

Runs a method of the textcodecs plug-in on FILE (standard input when FILE is
left out or "-") and writes the result's bytes to standard output.

Options:
  --plugin PATH       load this plug-in, not the one installed with textcodec
  -o, --output FILE   write the result to FILE, replaced only once complete
  --list              print the declarations the plug-in registers
  --trace             print every resolver lookup and host call to stderr
  -h, --help          print this help
  --version           print the version

A method's other parameters are options named after its declaration, such as
--lineWrap 64 (an Integer) or --encoding UTF-8 (a TextEncoding: UTF-8,
US-ASCII, ISO-8859-1 or windows-1252); left out, they take the declaration's
default. The short forms: base64 is EncodeBase64 (-w COLS: lineWrap, 0 for
no line breaks), qp EncodeQuotedPrintable, url EncodeURLComponent; -d (or
--decode) picks the matching decoder.

Exit status: 0 success, 1 internal error, 2 usage, 3 plug-in not loadable,
4 no QOVAPluginMain, 5 no such method, 6 unknown encoding, 7 unreadable
input, 8 input too long, 9 nil result, 10 write failed, 11 plug-in broke a
host rule.
)";

// --- The command line ------------------------------------------------------

struct CommandLine {
  std::string plugin;  // empty: the one installed beside the program
  std::string output = "-";
  std::string method;
  std::string input = "-";
  bool list = false;
  bool trace = false;
  bool help = false;
  bool version = false;
  std::vector<std::pair<std::string, std::string>> parameters;  // --NAME VALUE
};

// Names people know from base64-style tools, each onto two registered
// methods; -w sets `wrapParameter` where there is one.
struct ShortForm {
  const char* word;
  const char* encoder;
  const char* decoder;
  const char* wrapParameter;
};

constexpr ShortForm kShortForms[] = {
    {"base64", "EncodeBase64", "DecodeBase64", "lineWrap"},
    {"qp", "EncodeQuotedPrintable", "DecodeQuotedPrintable", nullptr},
    {"url", "EncodeURLComponent", "DecodeURLComponent", nullptr},
};

[[noreturn]] void Usage(const std::string& message) {
  throw Failure{kUsage, message + " (textcodec --help for usage)"};
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine c;
  std::vector<std::string> positional;
  const ShortForm* shortForm = nullptr;
  bool decode = false;
  std::string wrap;  // the -w option as given, to name it in a message
  bool optionsEnded = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg[0] != '-') {
      positional.push_back(arg);
      if (positional.size() == 1) {
        for (const ShortForm& f : kShortForms) {
          if (arg == f.word) shortForm = &f;
        }
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name value", "--name=value" or "-x value".
    std::string name = arg;
    std::string inlineValue;
    bool hasInline = false;
    size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inlineValue = arg.substr(equals + 1);
      hasInline = true;
    } else if (shortForm && arg.compare(0, 2, "-w") == 0 && arg.size() > 2) {
      name = "-w";  // "-w64", as base64 tools take it
      inlineValue = arg.substr(2);
      hasInline = true;
    }
    auto value = [&]() -> std::string {
      if (hasInline) return inlineValue;
      if (i + 1 >= argc) Usage("option " + name + " needs a value");
      return argv[++i];
    };
    auto flag = [&]() {
      if (hasInline) Usage("option " + name + " takes no value");
      return true;
    };

    if (name == "-h" || name == "--help") {
      c.help = flag();
    } else if (name == "--version") {
      c.version = flag();
    } else if (name == "--list") {
      c.list = flag();
    } else if (name == "--trace") {
      c.trace = flag();
    } else if (name == "--plugin") {
      c.plugin = value();
    } else if (name == "-o" || name == "--output") {
      c.output = value();
    } else if (shortForm && (name == "-d" || name == "--decode")) {
      decode = flag();
    } else if (shortForm && (name == "-w" || name == "--wrap")) {
      if (shortForm->wrapParameter == nullptr) Usage(std::string(shortForm->word) + " takes no " + name);
      wrap = name;
      c.parameters.emplace_back(shortForm->wrapParameter, value());
    } else if (name.compare(0, 2, "--") == 0 && name.size() > 2) {
      c.parameters.emplace_back(name.substr(2), value());
    } else {
      Usage("unknown option " + name);
    }
  }

  if (c.help || c.version) return c;
  if (positional.size() > 2) Usage("one input at most: " + positional[2] + " is one too many");
  if (positional.empty() && !c.list) Usage("no method given");
  if (!positional.empty()) c.method = positional[0];
  if (positional.size() == 2) c.input = positional[1];
  if (shortForm) {
    if (decode && !wrap.empty()) Usage(std::string(shortForm->word) + " -d takes no " + wrap);
    c.method = decode ? shortForm->decoder : shortForm->encoder;
  }
  return c;
}

// --- Loading ---------------------------------------------------------------

// Where the plug-in lies relative to the program: in the installed layout
// (TEXTCODEC_INSTALLED_PLUGIN, from the build), else in a build tree, where
// the program is bin/textcodec and the plug-in is at the top of the tree.
std::string DefaultPluginPath() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw Failure{kPluginNotLoadable, "cannot find the program's own folder; give --plugin PATH"};
  std::string dir(exe, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  std::string looked;
  for (const char* relative : {TEXTCODEC_INSTALLED_PLUGIN, "../textcodecs.so"}) {
    std::string path = dir + "/" + relative;
    if (access(path.c_str(), F_OK) == 0) return path;
    looked += (looked.empty() ? "" : " and ") + path;
  }
  throw Failure{kPluginNotLoadable, "no plug-in found (looked for " + looked + "); give --plugin PATH"};
}

std::unique_ptr<Plugin> LoadPlugin(Host& host, std::string path) {
  if (path.empty()) path = DefaultPluginPath();
  // A bare name would send the loader searching the library path.
  if (path.find('/') == std::string::npos) path = "./" + path;
  host.Note("load " + path);
  std::string error;
  std::unique_ptr<Plugin> plugin = Plugin::LoadInPlace(path, &error);
  if (!plugin) throw Failure{kPluginNotLoadable, "cannot load the plug-in: " + error};
  if (plugin->Symbol("QOVAPluginMain") == nullptr) {
    throw Failure{kNoEntryPoint, path + " exports no QOVAPluginMain: it is no plug-in for this host"};
  }
  return plugin;
}

const MethodRecord* FindMethod(const Host& host, const std::string& method) {
  for (const MethodRecord* record : host.Registered()) {
    if (SameName(Host::NameOf(record), method)) return record;
  }
  std::string known;
  for (const MethodRecord* record : host.Registered()) known += (known.empty() ? "" : ", ") + Host::NameOf(record);
  throw Failure{kNoMethod, "no method " + method + "; the plug-in registers " +
                               (known.empty() ? std::string("none") : known)};
}

// --- Arguments -------------------------------------------------------------

// Names of TextEncoding values and the host's codes for them; the first
// name of each code is the one shown.
struct KnownEncoding {
  const char* name;
  uint32_t code;
};

constexpr KnownEncoding kEncodings[] = {
    {"UTF-8", hostdouble::kEncodingUTF8},          {"US-ASCII", hostdouble::kEncodingASCII},
    {"ISO-8859-1", hostdouble::kEncodingLatin1},   {"windows-1252", hostdouble::kEncodingWindowsLatin1},
    {"UTF8", hostdouble::kEncodingUTF8},           {"ASCII", hostdouble::kEncodingASCII},
    {"latin1", hostdouble::kEncodingLatin1},       {"cp1252", hostdouble::kEncodingWindowsLatin1},
};

// "UTF-8"; "none" for a string without an encoding; empty for a code that
// has no name here.
std::string EncodingName(uint32_t code) {
  if (code == hostdouble::kEncodingUnknown) return "none";
  for (const KnownEncoding& e : kEncodings) {
    if (e.code == code) return e.name;
  }
  return "";
}

// "0x08000100 UTF-8", for the trace.
std::string EncodingLabel(uint32_t code) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
  std::string name = EncodingName(code);
  return name.empty() ? hex : std::string(hex) + " " + name;
}

// One parameter's value as the host passes it.
struct Argument {
  enum Type { kString, kInteger, kTextEncoding } type = kString;
  int32_t integer = 0;
  ObjectRef* encoding = nullptr;
  std::string shown;  // for the trace
};

int32_t ParseInteger(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE) Usage(what + ": \"" + text + "\" is not an integer");
  if (value < INT32_MIN || value > INT32_MAX) {
    Usage(what + ": " + text + " is outside an Integer's range (" + std::to_string(INT32_MIN) + " to " +
          std::to_string(INT32_MAX) + ")");
  }
  return static_cast<int32_t>(value);
}

ObjectRef* ParseEncoding(Host& host, const std::string& text) {
  for (const KnownEncoding& e : kEncodings) {
    if (SameName(text, e.name)) return host.Encoding(e.code, EncodingName(e.code));
  }
  std::string known;
  for (const KnownEncoding& e : kEncodings) known += (known.empty() ? "" : ", ") + std::string(e.name);
  throw Failure{kUnknownEncoding, "unknown encoding " + text + "; textcodec knows " + known};
}

// The arguments of one call, from the options where given and from the
// declaration's defaults where not, as a host fills them in. The method's
// one String parameter is the input.
std::vector<Argument> BindArguments(Host& host, const Declaration& d, const CommandLine& c) {
  auto cannotCall = [&](const std::string& why) {
    return Failure{kNoMethod, "textcodec cannot call " + d.name + ": " + why};
  };
  if (!SameName(d.resultType, "String")) throw cannotCall("its result is no String");

  std::string names;
  for (const Parameter& p : d.parameters) names += (names.empty() ? "" : ", ") + p.name;
  for (const auto& option : c.parameters) {
    bool known = false;
    for (const Parameter& p : d.parameters) known = known || SameName(p.name, option.first);
    if (!known) Usage("unknown option --" + option.first + " (" + d.name + " takes " + names + ")");
  }

  std::vector<Argument> arguments;
  for (const Parameter& p : d.parameters) {
    const std::string* given = nullptr;
    for (const auto& option : c.parameters) {
      if (SameName(option.first, p.name)) given = &option.second;  // the last one counts
    }
    const std::string option = "--" + p.name;
    Argument a;
    if (SameName(p.type, "String")) {
      if (given) Usage(option + " is the input: give it as FILE or on standard input");
      a.type = Argument::kString;
    } else if (SameName(p.type, "Integer")) {
      if (!given && !p.defaultValue) Usage(d.name + " needs " + option + " (an Integer)");
      a.type = Argument::kInteger;
      a.integer = ParseInteger(given ? *given : *p.defaultValue, given ? option : d.name + "'s default");
      a.shown = std::to_string(a.integer);
    } else if (SameName(p.type, "TextEncoding")) {
      a.type = Argument::kTextEncoding;
      if (given) {
        a.encoding = ParseEncoding(host, *given);
      } else if (!p.defaultValue || !SameName(*p.defaultValue, "nil")) {
        a.encoding = ParseEncoding(host, p.defaultValue ? *p.defaultValue : "");
      }
      a.shown = a.encoding ? EncodingLabel(Host::CodeOf(a.encoding)) : "nil";
    } else {
      throw cannotCall("it takes a " + p.type + " parameter");
    }
    arguments.push_back(std::move(a));
  }
  // The parameter lists the host double calls: (String), (String, Integer)
  // and (String, TextEncoding).
  bool callable = !arguments.empty() && arguments[0].type == Argument::kString &&
                  (arguments.size() == 1 || (arguments.size() == 2 && arguments[1].type != Argument::kString));
  if (!callable) throw cannotCall("textcodec calls (String), (String, Integer) and (String, TextEncoding)");
  return arguments;
}

StringRecord* Invoke(Host& host, const Declaration& d, StringRecord* input, const std::vector<Argument>& a) {
  std::string call = "call " + d.name + "(" + host.Name(input);
  for (size_t i = 1; i < a.size(); ++i) call += ", " + a[i].shown;
  host.Note(call + ")");
  if (a.size() == 1) return host.Call(d.name, input);
  if (a[1].type == Argument::kInteger) return host.Call(d.name, input, a[1].integer);
  return host.Call(d.name, input, a[1].encoding);
}

// --- The run ---------------------------------------------------------------

void WriteText(const std::string& text, const std::string& path) {
  WriteOutput(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), path);
}

// After the call: the result as the host sees it, in the trace; then every
// fault the host double saw, and a nil result, as failures.
void CheckOutcome(Host& host, const Declaration& d, StringRecord* input, StringRecord* result) {
  if (result == nullptr) {
    host.Note("result nil");
  } else {
    host.Note("result " + host.Name(result) + " length=" + std::to_string(result->length) + " encoding=" +
              EncodingLabel(host.EncodingOf(result)) + " refs=" + std::to_string(host.References(result)));
    host.Check(result);
  }
  host.Check(input);
  if (host.References(input) != 1) {
    host.Fault(d.name + " left its input with " + std::to_string(host.References(input)) + " references, not 1");
  }
  if (!host.Faults().empty()) {
    std::string faults;
    for (const std::string& f : host.Faults()) faults += "\n  " + f;
    throw Failure{kHostRulesBroken, "the plug-in broke the host's rules; nothing written:" + faults};
  }
  if (result == nullptr) {
    throw Failure{kNilResult, d.name + " returned nil for an input of " + std::to_string(input->length) +
                                  " bytes (its result would be longer than a host string holds, " +
                                  std::to_string(kMaxHostStringLength) + " bytes, or it could not be built)"};
  }
}

int Run(const CommandLine& c) {
  Host host;
  if (c.trace) host.SetLogEcho([](const std::string& line) { fprintf(stderr, "trace: %s\n", line.c_str()); });

  std::unique_ptr<Plugin> plugin = LoadPlugin(host, c.plugin);
  plugin->Start();  // QOVAPluginMain: the plug-in resolves entry points and registers its methods
  if (c.list) {
    std::string list;
    for (const MethodRecord* record : host.Registered()) list += std::string(record->declaration) + "\n";
    WriteText(list, c.output);
    return kSuccess;
  }

  const MethodRecord* record = FindMethod(host, c.method);
  std::optional<Declaration> declaration = ParseDeclaration(record->declaration ? record->declaration : "");
  if (!declaration) throw Failure{kNoMethod, "cannot read the declaration of " + c.method};
  std::vector<Argument> arguments = BindArguments(host, *declaration, c);

  StringRecord* input = ReadInput(host, c.input);
  host.Note("input " + host.Name(input) + " length=" + std::to_string(input->length) + " from " +
            (c.input == "-" ? "standard input" : c.input));
  StringRecord* result = Invoke(host, *declaration, input, arguments);
  CheckOutcome(host, *declaration, input, result);

  host.Release(input);
  WriteOutput(Host::Text(result), result->length, c.output);
  host.Release(result);
  host.Note("released; live strings " + std::to_string(host.LiveStrings()));
  return kSuccess;
}

}  // namespace
}  // namespace textcodec

int main(int argc, char** argv) {
  using namespace textcodec;
  try {
    CommandLine c = ParseCommandLine(argc, argv);
    if (c.help || c.version) {
      WriteText(c.help ? kHelp : "textcodec " TEXTCODEC_VERSION "\n", "-");
      return kSuccess;
    }
    return Run(c);
  } catch (const Failure& f) {
    fprintf(stderr, "textcodec: %s\n", f.message.c_str());
    return f.status;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "textcodec: out of memory\n");
    return kInternal;
  }
}
