/*
 * Reads the command line in two passes that share one getopt_long loop, Walk. PeekCommandLine goes
 * first and stays quiet about unknown options, because the plug-in's path is needed before its
 * parameter names can be known; ParseCommandLine then takes those names as long options and
 * reports errors. Walk hands each option to a callback, which fills a CommandLine, and returns the
 * operands. Short forms are rewritten at the end into a method name and ordinary parameters, so
 * binding needs no special case for them.
 */
#include "cli/options.h"

#include <ctype.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "cli/declaration.h"
#include "cli/failure.h"

namespace textcodec {

// Fixed text, to be kept in step by hand. The default of 76 columns, for one, is not set here:
// without -w no parameter is added, and the declaration's default applies. As a raw string it
// prints the \r of the tr example as two characters.
const char kHelp[] = R"(usage: textcodec [OPTIONS] METHOD [--PARAMETER VALUE ...] [FILE]
       textcodec [OPTIONS] base64 [-d [-i]] [-w COLS] [FILE]
       textcodec [OPTIONS] qp [-d] [FILE]
       textcodec [OPTIONS] url [-d] [FILE]
       textcodec [OPTIONS] --list

Runs a method of the textcodecs plug-in on FILE (standard input when FILE is
left out or "-") and writes the result's bytes to standard output. The input
streams through the method in pieces of a few MiB, so any size works.

Options:
      --plugin PATH   load this plug-in, not the one installed with textcodec
  -o, --output FILE   write the result to FILE, replaced only once complete
  -q, --quiet         no progress line (shown on a terminal while a long run
                      writes to a file)
      --list          print the declarations the plug-in registers
      --trace         print every resolver lookup and host call to stderr
  -h, --help          print this help
      --version       print the version

A method's other parameters are options named after its declaration, such as
--lineWrap 64 (an Integer) or --encoding UTF-8 (a TextEncoding: UTF-8,
US-ASCII, ISO-8859-1 or windows-1252); left out, they take the declaration's
default. Options may come before or after the method and FILE, long ones
abbreviated while unambiguous; "--" ends them.

Short forms (any case): base64 is EncodeBase64, qp EncodeQuotedPrintable,
url EncodeURLComponent; -d (--decode) picks the matching decoder.
  -w, --wrap COLS         base64: line length, rounded down to a multiple of
                          4; 0 for no line breaks (default 76)
  -i, --ignore-garbage    accepted with -d for habit: the base64 decoder
                          always skips every byte outside the alphabet
                          (line ends of any kind too); the qp and url
                          decoders pass what is no escape through as it is

Base64 output ends every full line, the last one too, with CR LF, and adds
no final newline after a shorter last line. coreutils "base64 -d" refuses
the CRs: use -w 0 (one line), or strip them (textcodec base64 FILE |
tr -d '\r'), or decode with "base64 -d -i".

Exit status: 0 success, 1 internal error, 2 usage, 3 plug-in not loadable,
4 no QOVAPluginMain, 5 no such method, 6 unknown encoding, 7 unreadable
input, 8 input too long or out of memory, 9 nil result, 10 write failed,
11 plug-in broke a host rule; killed by a signal, the signal's status.
A failure after output began leaves an -o FILE as it was; on standard
output what was written stays, and the message says it is incomplete.
)";

namespace {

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

// getopt_long's answers for textcodec's own options; a parameter's answer
// is kParameter plus its index in the list of names.
enum Answer : int {
  // A letter and its long twin give the same answer, so -o and --output share one case in
  // ParseCommandLine.
  kHelpOption = 'h',
  kOutput = 'o',
  kQuiet = 'q',
  kDecode = 'd',
  kWrap = 'w',
  kIgnoreGarbage = 'i',
  // Options without a letter start past the char values, so 256 to 259 cannot be taken for a
  // letter or for getopt's '?' and ':'.
  kVersion = 256,
  kList,
  kTrace,
  kPlugin,
  // Must stay above every answer before it, so that subtracting it gives the index back: 1026 is
  // the third name.
  kParameter = 1024,
};

// A colon after a letter means that it takes a value, here o and w.
constexpr char kShortOptions[] = "ho:qdw:i";
constexpr option kOwnOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},     {"version", no_argument, nullptr, kVersion},
    {"list", no_argument, nullptr, kList},           {"trace", no_argument, nullptr, kTrace},
    {"plugin", required_argument, nullptr, kPlugin}, {"output", required_argument, nullptr, kOutput},
    {"quiet", no_argument, nullptr, kQuiet},         {"decode", no_argument, nullptr, kDecode},
    {"wrap", required_argument, nullptr, kWrap},     {"ignore-garbage", no_argument, nullptr, kIgnoreGarbage},
};

// getopt_long has printed its message; coreutils' hint follows it.
[[noreturn]] void GetoptRefused() { throw Failure{kUsage, ""}; }

// Runs getopt_long over a copy of argv (it permutes what it is given) with
// argv[0] "textcodec", so its messages name the program as ours do. `seen`
// gets each answer, its value and the option as written; the operands are
// returned in order.
template <typename Seen>
std::vector<std::string> Walk(int argc, char** argv, const std::vector<option>& longOptions, bool quietly, Seen seen) {
  std::vector<char*> args(argv, argv + argc);
  std::string program = "textcodec";
  args[0] = &program[0];
  args.push_back(nullptr);
  // A leading ":" keeps getopt quiet and tells a missing value from an unknown option.
  std::string shortOptions = quietly ? std::string(":") + kShortOptions : kShortOptions;
  // getopt keeps its place in globals, and both passes run in one process; without the reset the
  // second would start where the first ended.
  optind = 0;  // glibc: start afresh
  opterr = quietly ? 0 : 1;
  for (;;) {
    // Set anew each round because getopt_long writes it for long options only; if it is still -1,
    // a letter was given.
    int longIndex = -1;
    int answer = getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), &longIndex);
    if (answer == -1) break;
    if (answer == '?' || answer == ':') {
      if (quietly) continue;
      GetoptRefused();
    }
    // The long name comes from the table, so an abbreviated --out is reported as --output.
    std::string written =
        longIndex >= 0 ? std::string("--") + longOptions[longIndex].name : std::string("-") + static_cast<char>(answer);
    seen(answer, optarg ? std::string(optarg) : std::string(), written);
  }
  std::vector<std::string> operands;
  for (int i = optind; i < argc; ++i) operands.emplace_back(args[i]);
  return operands;
}

// -w COLS as coreutils takes it: a decimal count of columns, 0 for none,
// after optional white space and a "+" (or a "-" before nothing but zeros).
// Counts past the largest Integer give no line break in any input a host
// string holds, as the largest Integer does.
std::string WrapValue(const std::string& text, const std::string& written) {
  // " +0076" loses the space, the sign and the zeros and gives "76"; "-00" gives "0"; "-5" is
  // refused. `text` stays whole for the message.
  std::string_view v = text;
  while (!v.empty() && isspace(static_cast<unsigned char>(v[0]))) v.remove_prefix(1);
  const bool negative = !v.empty() && v[0] == '-';
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  // False from the start when nothing is left, so a lone "+" is refused although the loop meets no
  // bad character.
  bool digits = !v.empty();
  for (char c : v) digits = digits && isdigit(static_cast<unsigned char>(c));
  while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
  if (!digits || (negative && v != "0")) Usage(written + ": invalid wrap size: '" + text + "'");
  // Compared as text, so no count can overflow. With leading zeros gone, more digits mean a larger
  // number, and ten-digit strings sort as their values do: "2147483648" sorts after the limit and
  // becomes the largest Integer.
  if (v.size() > 10 || (v.size() == 10 && v > "2147483647")) return std::to_string(INT32_MAX);
  return std::string(v);
}

}  // namespace

CommandLine PeekCommandLine(int argc, char** argv) {
  CommandLine c;
  std::vector<option> longOptions(std::begin(kOwnOptions), std::end(kOwnOptions));
  longOptions.push_back({nullptr, 0, nullptr, 0});
  Walk(argc, argv, longOptions, true, [&](int answer, const std::string& value, const std::string&) {
    if (answer == kHelpOption) c.help = true;
    if (answer == kVersion) c.version = true;
    // In CommandLine an empty `plugin` stands for the installed one, so an empty value would
    // silently load that instead.
    if (answer == kPlugin && value.empty()) Usage("--plugin needs the path of a plug-in, not an empty one");
    if (answer == kPlugin) c.plugin = value;
  });
  return c;
}

CommandLine ParseCommandLine(int argc, char** argv, const std::vector<std::string>& parameterNames) {
  // The long options: ours, then each parameter name as declared and in
  // lower case (the script language ignores case), skipping names of ours.
  std::vector<option> longOptions(std::begin(kOwnOptions), std::end(kOwnOptions));
  std::vector<std::string> spellings;
  std::vector<int> answers;
  for (size_t i = 0; i < parameterNames.size(); ++i) {
    std::string lower;
    for (char ch : parameterNames[i]) lower += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    bool ours = false;
    for (const option& o : kOwnOptions) ours = ours || SameName(o.name, parameterNames[i]);
    if (ours) continue;
    spellings.push_back(parameterNames[i]);
    // `i` is the position in parameterNames, so skipped names do not shift it. A lineWrap at index
    // 0 adds "lineWrap" and "linewrap", both answering 1024; as their answers agree, getopt_long
    // does not call --line ambiguous between them.
    answers.push_back(kParameter + static_cast<int>(i));
    if (lower != parameterNames[i]) {
      spellings.push_back(lower);
      answers.push_back(kParameter + static_cast<int>(i));
    }
  }
  // A separate loop because the entries point into the strings: growing `spellings` afterwards
  // could move them and leave the pointers dangling. It must stay unchanged until Walk returns.
  for (size_t i = 0; i < spellings.size(); ++i) {
    longOptions.push_back({spellings[i].c_str(), required_argument, nullptr, answers[i]});
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  CommandLine c;
  // -d may stand before the word it belongs to, so the walk only records it and the choice between
  // encoder and decoder waits for the operands.
  bool decode = false;
  std::string shortOnly;  // the first of -d, -w, -i given, to name it in a message
  std::string wrap;       // -w or --wrap as written
  std::string wrapValue;
  std::vector<std::string> operands =
      Walk(argc, argv, longOptions, false, [&](int answer, const std::string& value, const std::string& written) {
        switch (answer) {
          case kHelpOption:
            c.help = true;
            break;
          case kVersion:
            c.version = true;
            break;
          case kList:
            c.list = true;
            break;
          case kTrace:
            c.trace = true;
            break;
          case kQuiet:
            c.quiet = true;
            break;
          case kPlugin:
            if (value.empty()) Usage(written + " needs the path of a plug-in, not an empty one");
            c.plugin = value;
            break;
          case kOutput:
            if (value.empty()) Usage(written + " needs a file name, not an empty one (- for standard output)");
            c.output = value;
            break;
          case kDecode:
          case kIgnoreGarbage:
          case kWrap:
            if (shortOnly.empty()) shortOnly = written;
            if (answer == kDecode) decode = true;
            if (answer == kWrap) {
              wrap = written;
              wrapValue = WrapValue(value, written);
            }
            break;
          default:
            // Stores the declared spelling, whichever one was typed. Repeats are kept in order,
            // for BindArguments to settle.
            c.parameters.emplace_back(parameterNames[static_cast<size_t>(answer - kParameter)], value);
        }
      });

  // Returns before the operands are checked, so --help works without a method or with too many
  // operands.
  if (c.help || c.version) return c;
  if (operands.size() > 2) Usage("one input at most: " + operands[2] + " is one too many");
  if (operands.empty() && !c.list) {
    Usage(shortOnly.empty()
              ? "no method given"
              : "no method given; " + shortOnly + " belongs to a short form, as in textcodec base64 " + shortOnly);
  }
  if (!operands.empty()) c.method = operands[0];
  if (operands.size() == 2) c.input = operands[1];

  const ShortForm* form = nullptr;
  for (const ShortForm& f : kShortForms) {
    if (!operands.empty() && SameName(operands[0], f.word)) form = &f;
  }
  // Any other word is passed on as a method name unchecked; FindMethod later tells whether it is
  // registered. With --list, a stray -d, -w or -i is let through.
  if (form == nullptr) {
    if (!shortOnly.empty() && !c.list) {
      Usage(c.method + " takes no " + shortOnly +
            ": it belongs to the short forms base64, qp and url (did you mean "
            "textcodec base64 " +
            shortOnly + "?)");
    }
    return c;
  }
  // `wrap` holds the option itself, such as "-w", so it is empty only when the option was not
  // given, whatever its value.
  if (!wrap.empty()) {
    if (form->wrapParameter == nullptr) Usage(std::string(form->word) + " takes no " + wrap);
    if (decode) Usage(std::string(form->word) + " -d takes no " + wrap);
    // Added after the walk, so it lands behind any --lineWrap. BindArguments lets the last one
    // count, so "-w 0 --lineWrap 64" gives 0.
    c.parameters.emplace_back(form->wrapParameter, wrapValue);
  }
  c.method = decode ? form->decoder : form->encoder;
  return c;
}

}  // namespace textcodec
