/*
 * Takes a method declaration apart by narrowing string views over the caller's text, copying only
 * the pieces that go into the result. The parentheses split it into name, parameter list and
 * result type, and each piece is trimmed and checked as it is read. Any piece that does not fit
 * makes the whole parse return nothing.
 */
#include "cli/declaration.h"

#include <ctype.h>

namespace textcodec {
namespace {

// The casts matter: the ctype functions are undefined for a negative char.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Reads "As TYPE".
bool ReadAsType(std::string_view text, std::string* type) {
  text = Trim(text);
  // The space after the keyword is required, so "Assign" is not read as "As" plus a type.
  if (text.size() < 3 || !SameName(text.substr(0, 2), "as") || !isspace(static_cast<unsigned char>(text[2]))) {
    return false;
  }
  std::string_view name = Trim(text.substr(2));
  if (!IsIdentifier(name)) return false;
  *type = name;
  return true;
}

// Reads "NAME As TYPE".
bool ReadTyped(std::string_view text, std::string* name, std::string* type) {
  text = Trim(text);
  size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return false;
  std::string_view first = text.substr(0, space);
  if (!IsIdentifier(first) || !ReadAsType(text.substr(space), type)) return false;
  *name = first;
  return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<Declaration> ParseDeclaration(std::string_view text) {
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  Declaration d;
  d.name = Trim(text.substr(0, open));
  if (!IsIdentifier(d.name)) return std::nullopt;

  std::string_view list = Trim(text.substr(open + 1, close - open - 1));
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    Parameter p;
    // The default is cut off first: "lineWrap As Integer = 76" stores "76" and leaves "lineWrap As
    // Integer " for ReadTyped, which trims it.
    size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      p.defaultValue = std::string(Trim(item.substr(equals + 1)));
      if (p.defaultValue->empty()) return std::nullopt;
      item = item.substr(0, equals);
    }
    if (!ReadTyped(item, &p.name, &p.type)) return std::nullopt;
    d.parameters.push_back(std::move(p));
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
    // Without this check "a As String," would pass, since the loop ends on an empty list.
    if (Trim(list).empty()) return std::nullopt;  // a trailing comma
  }

  std::string_view tail = Trim(text.substr(close + 1));
  // An empty tail is valid and leaves resultType empty.
  if (!tail.empty() && !ReadAsType(tail, &d.resultType)) return std::nullopt;
  return d;
}

}  // namespace textcodec
