// A method's declaration in the host's script syntax, taken apart:
//
//   EncodeBase64(data As String, lineWrap As Integer = 76) As String
//   ^name        ^parameter: name, type, default            ^result type
//
// The script language ignores case in keywords and type names ("As", "as").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textcodec {

struct Parameter {
  std::string name;
  std::string type;                         // as written: "String", "Integer", ...
  std::optional<std::string> defaultValue;  // the text after "=", trimmed
};

struct Declaration {
  std::string name;
  std::vector<Parameter> parameters;
  std::string resultType;  // empty for a method without a result
};

// Nothing when `text` is not a declaration of that shape.
std::optional<Declaration> ParseDeclaration(std::string_view text);

// Case-insensitive comparison, as the script language compares names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace textcodec
