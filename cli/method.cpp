/*
 * Turns a parsed command line into calls on one plug-in method, made through the host double.
 * LoadPlugin opens the library, ParameterNames gathers option names from the registered
 * declarations, and a Method then finds its record, binds the options and is called once per piece
 * of input. Binding happens once, in the constructor, so calls differ only in their input string.
 * A Method holds at most one result: Call releases the previous one before it makes the next.
 */
#include "cli/method.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <utility>

#include "cli/failure.h"
#include "codecs/base64.h"
#include "codecs/stream_cuts.h"

namespace textcodec {
namespace {

using hostdouble::Host;
using hostdouble::MethodRecord;
using hostdouble::ObjectRef;
using hostdouble::Plugin;
using hostdouble::StringRecord;

// Where the plug-in lies relative to the program: in the installed layout
// (TEXTCODEC_INSTALLED_PLUGIN, from the build), else in a build tree, where
// the program is bin/textcodec and the plug-in is at the top of the tree.
std::string DefaultPluginPath() {
  char exe[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) throw Failure{kPluginNotLoadable, "cannot find the program's own folder; give --plugin PATH"};
  std::string dir(exe, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  std::string looked;
  for (const char* relative : {TEXTCODEC_INSTALLED_PLUGIN, "../textcodecs.so"}) {
    std::string path = dir + "/" + relative;
    // Only existence is tested, so the first file present wins even if it cannot be loaded;
    // LoadPlugin then reports the loader's error and the next place is not tried.
    if (access(path.c_str(), F_OK) == 0) return path;
    looked += (looked.empty() ? "" : " and ") + path;
  }
  throw Failure{kPluginNotLoadable, "no plug-in found (looked for " + looked + "); give --plugin PATH"};
}

const MethodRecord* FindMethod(const Host& host, const std::string& method) {
  for (const MethodRecord* record : host.Registered()) {
    if (SameName(Host::NameOf(record), method)) return record;
  }
  std::string known;
  for (const MethodRecord* record : host.Registered()) known += (known.empty() ? "" : ", ") + Host::NameOf(record);
  throw Failure{kNoMethod,
                "no method " + method + "; the plug-in registers " + (known.empty() ? std::string("none") : known)};
}

// Names of TextEncoding values and the host's codes for them; the first
// name of each code is the one shown.
struct KnownEncoding {
  const char* name;
  uint32_t code;
};

// EncodingName stops at the first row with a code, so an alias must stand below the name to be
// shown. With "latin1" above "ISO-8859-1", the trace would say "latin1".
constexpr KnownEncoding kEncodings[] = {
    {"UTF-8", hostdouble::kEncodingUTF8},        {"US-ASCII", hostdouble::kEncodingASCII},
    {"ISO-8859-1", hostdouble::kEncodingLatin1}, {"windows-1252", hostdouble::kEncodingWindowsLatin1},
    {"UTF8", hostdouble::kEncodingUTF8},         {"ASCII", hostdouble::kEncodingASCII},
    {"latin1", hostdouble::kEncodingLatin1},     {"cp1252", hostdouble::kEncodingWindowsLatin1},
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

// Reads into a long long first, so 2147483648 is seen to be out of range instead of being narrowed
// to another number. `what` names the value's source in the messages.
int32_t ParseInteger(const std::string& text, const std::string& what) {
  // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test: `end` then rests on the NUL, just as after a full parse. For
  // "64x" it stops at the x.
  if (text.empty() || *end != '\0' || errno == ERANGE) Usage(what + ": \"" + text + "\" is not an integer");
  if (value < INT32_MIN || value > INT32_MAX) {
    Usage(what + ": " + text + " is outside an Integer's range (" + std::to_string(INT32_MIN) + " to " +
          std::to_string(INT32_MAX) + ")");
  }
  return static_cast<int32_t>(value);
}

ObjectRef* ParseEncoding(Host& host, const std::string& text) {
  for (const KnownEncoding& e : kEncodings) {
    // The host gets the table's first name for the code, not the spelling typed: "cp1252" becomes
    // "windows-1252".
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
  // ParseCommandLine does not know which method an option belongs to, so one that fits only
  // another method gets this far and is refused here.
  for (const auto& option : c.parameters) {
    bool known = false;
    for (const Parameter& p : d.parameters) known = known || SameName(p.name, option.first);
    if (!known) Usage(d.name + " takes no --" + option.first + " (its parameters: " + names + ")");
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
      // A declared default of nil leaves `encoding` null and is traced as "nil". A typed "nil"
      // goes to ParseEncoding instead, which finds no such name in its table and throws.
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
  // The input must come first, with at most one companion that is no String. A (String, String) or
  // (Integer, String) list gets through the loop above but is refused here, as Call has no form
  // for it.
  if (!callable) throw cannotCall("textcodec calls (String), (String, Integer) and (String, TextEncoding)");
  return arguments;
}

// The cut rules of the six methods, by the name they register under.
struct KnownCut {
  const char* method;
  textcodecs::CutRule rule;
};

constexpr KnownCut kCuts[] = {
    {"EncodeBase64", textcodecs::Base64EncodeCut},
    {"DecodeBase64", textcodecs::Base64DecodeCut},
    {"EncodeQuotedPrintable", textcodecs::QuotedPrintableEncodeCut},
    {"DecodeQuotedPrintable", textcodecs::QuotedPrintableDecodeCut},
    {"EncodeURLComponent", textcodecs::URLComponentEncodeCut},
    {"DecodeURLComponent", textcodecs::URLComponentDecodeCut},
};

}  // namespace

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

// Keeps the first spelling among names that SameName treats as equal, in order of appearance.
// Positions matter: ParseCommandLine builds getopt's answers from them.
std::vector<std::string> ParameterNames(const Host& host) {
  std::vector<std::string> names;
  for (const MethodRecord* record : host.Registered()) {
    std::optional<Declaration> d = ParseDeclaration(record->declaration ? record->declaration : "");
    // An unreadable declaration is skipped, so it does not block the other methods; asking for
    // that very method fails in Method's constructor.
    if (!d) continue;
    for (const Parameter& p : d->parameters) {
      bool known = false;
      for (const std::string& n : names) known = known || SameName(n, p.name);
      if (!known) names.push_back(p.name);
    }
  }
  return names;
}

Method::Method(Host& host, const CommandLine& c) : host_(host) {
  const MethodRecord* record = FindMethod(host, c.method);
  std::optional<Declaration> declaration = ParseDeclaration(record->declaration ? record->declaration : "");
  if (!declaration) throw Failure{kNoMethod, "cannot read the declaration of " + c.method};
  declaration_ = std::move(*declaration);
  arguments_ = BindArguments(host, declaration_, c);
  // Compares the declared name, exactly, not the text typed. Without a match cutRule_ stays null.
  for (const KnownCut& k : kCuts) {
    if (declaration_.name == k.method) cutRule_ = k.rule;
  }
  // The width comes from the bound argument, so it follows the declaration's default when no
  // option was given.
  if (arguments_.size() == 2 && arguments_[1].type == Argument::kInteger) {
    wrapWidth_ = textcodecs::Base64WrapWidth(arguments_[1].integer);
  }
}

const uint8_t* Method::Call(const uint8_t* bytes, int32_t length, const std::string& from, int32_t* resultLength) {
  Finish();
  host_.ClearLog();  // the trace has echoed it; a long stream would pile it up
  StringRecord* input = host_.NewString(std::string_view(reinterpret_cast<const char*>(bytes), length));
  if (input == nullptr) {
    throw Failure{kInputTooLong, "no memory for a host string of " + std::to_string(length) + " bytes of " + from};
  }
  host_.Note("input " + host_.Name(input) + " length=" + std::to_string(length) + " from " + from);

  const Declaration& d = declaration_;
  const std::vector<Argument>& a = arguments_;
  std::string call = "call " + d.name + "(" + host_.Name(input);
  // Starts at 1 because argument 0 is the input, which is already named above and has no `shown`
  // text.
  for (size_t i = 1; i < a.size(); ++i) call += ", " + a[i].shown;
  host_.Note(call + ")");
  StringRecord* result;
  if (a.size() == 1) {
    result = host_.Call(d.name, input);
  } else if (a[1].type == Argument::kInteger) {
    result = host_.Call(d.name, input, a[1].integer);
  } else {
    result = host_.Call(d.name, input, a[1].encoding);
  }

  // The result as the host sees it, in the trace; then every fault the host
  // double saw, and a nil result, as failures.
  if (result == nullptr) {
    host_.Note("result nil");
  } else {
    host_.Note("result " + host_.Name(result) + " length=" + std::to_string(result->length) + " encoding=" +
               EncodingLabel(host_.EncodingOf(result)) + " refs=" + std::to_string(host_.References(result)));
    host_.Check(result);
  }
  host_.Check(input);
  // The one reference expected is the caller's own, dropped by Release below. A count of 2 means
  // the method kept one it should have given back.
  if (host_.References(input) != 1) {
    host_.Fault(d.name + " left its input with " + std::to_string(host_.References(input)) + " references, not 1");
  }
  // Tested before the nil result, so a method that broke a rule and also returned nil is reported
  // for the broken rule, with every fault listed.
  if (!host_.Faults().empty()) {
    std::string faults;
    for (const std::string& f : host_.Faults()) faults += "\n  " + f;
    throw Failure{kHostRulesBroken, "the plug-in broke the host's rules:" + faults};
  }
  host_.Release(input);
  if (result == nullptr) {
    throw Failure{kNilResult, d.name + " returned nil for an input of " + std::to_string(length) +
                                  " bytes (its result would be longer than a host string holds, " +
                                  std::to_string(kMaxHostStringLength) + " bytes, or it could not be built)"};
  }
  // The reference is kept because the caller reads the string's bytes after this returns; Finish
  // gives it up.
  result_ = result;
  *resultLength = result->length;
  return Host::Text(result);
}

// Repeating it does nothing, since result_ is reset to null. Call runs it before each piece; after
// the last piece it is up to the caller, as the class declares no destructor.
void Method::Finish() {
  if (result_ == nullptr) return;
  host_.Release(result_);
  result_ = nullptr;
}

}  // namespace textcodec
