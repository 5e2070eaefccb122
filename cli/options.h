// The command line of textcodec, parsed with the C library's getopt_long:
// GNU's permutation (options before or after the method and FILE),
// --NAME=VALUE, unambiguous abbreviations and GNU's messages. The long
// options are built at run time: textcodec's own, then every parameter name
// the plug-in's declarations use, so each method's parameters are options.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace textcodec {

struct CommandLine {
  std::string plugin;  // empty: the one installed beside the program
  std::string output = "-";
  std::string method;
  std::string input = "-";
  bool list = false;
  bool trace = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::pair<std::string, std::string>> parameters;  // --NAME VALUE, in order
};

extern const char kHelp[];

// A first look that needs no plug-in: --plugin, --help and --version, and
// nothing else; options it does not know are left for ParseCommandLine.
CommandLine PeekCommandLine(int argc, char** argv);

// The whole command line, with a long option for each name in
// `parameterNames`. Throws a Failure (kUsage).
CommandLine ParseCommandLine(int argc, char** argv, const std::vector<std::string>& parameterNames);

}  // namespace textcodec
