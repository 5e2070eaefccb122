// Plain reference codecs for the tests, written for clarity, not speed, and
// apart from the plug-in's code: each builds a std::string byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace naive {

// Computes the results the plug-in's methods are compared with, for Base64, quoted-printable and
// percent escapes. Both escaping encoders write through Escape, and their decoders read back
// through EscapeValue and Digit. The decoders take any text and report no errors: malformed parts
// are skipped or give zero bits. A character's index in kAlphabet is its six-bit value, which both
// Base64 directions rely on.
inline const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline const char kHex[] = "0123456789ABCDEF";

inline std::string Escape(char introducer, unsigned char b) {
  return std::string{introducer, kHex[b >> 4], kHex[b & 15]};
}

// Gives -1 past the end as well as for a non-digit, so callers need no length check of their own.
inline int Digit(std::string_view s, size_t at) {
  if (at >= s.size()) return -1;
  char c = s[at];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte of an escape starting at `at`: invalid digits give no bits.
inline char EscapeValue(std::string_view s, size_t at) {
  // "=4G" gives 0x40, and a lone "=" at the end gives a zero byte.
  int hi = Digit(s, at + 1), lo = Digit(s, at + 2);
  return static_cast<char>((hi < 0 ? 0 : hi * 16) | (lo < 0 ? 0 : lo));
}

inline std::string EncodeBase64(std::string_view in, int lineWrap) {
  std::string chars;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes fill 24 bits, read as four six-bit indices: "A" gives 16, 16 and two pads,
    // "QQ==".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    chars += kAlphabet[(v >> 18) & 63];
    chars += kAlphabet[(v >> 12) & 63];
    chars += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    chars += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  // Rounds down to whole groups of four, so 77 acts as 76; anything below 4, negatives included,
  // means no line breaks.
  long width = lineWrap < 4 ? 0 : lineWrap / 4 * 4;
  if (width == 0) return chars;
  std::string out;
  for (size_t i = 0; i < chars.size(); i += width) {
    std::string line = chars.substr(i, width);
    out += line;
    // A full last line gets its break too: 57 bytes at width 76 end in CR LF.
    if (line.size() == static_cast<size_t>(width)) out += "\r\n";
  }
  return out;
}

inline std::string DecodeBase64(std::string_view in) {
  std::string symbols;
  for (char c : in) {
    if (c == '=') break;
    size_t v = kAlphabet.find(c);
    if (v != std::string::npos && c != '\0') symbols += static_cast<char>(v);
  }
  std::string out;
  size_t i = 0;
  for (; i + 4 <= symbols.size(); i += 4) {
    unsigned v = symbols[i] << 18 | symbols[i + 1] << 12 | symbols[i + 2] << 6 | symbols[i + 3];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  // Two symbols left give one byte and three give two; a single one holds only six bits and is
  // dropped.
  size_t left = symbols.size() - i;
  if (left >= 2) out += static_cast<char>(symbols[i] << 2 | symbols[i + 1] >> 4);
  if (left == 3) out += static_cast<char>(symbols[i + 1] << 4 | symbols[i + 2] >> 2);
  return out;
}

inline std::string EncodeQuotedPrintable(std::string_view in) {
  std::string out;
  int line = 0;
  auto soft = [&] {
    out += "=\r\n";
    line = 0;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char b = in[i];
    bool last = i + 1 == in.size();
    char next = last ? 0 : in[i + 1];
    if (b == '\r' && next == '\n' && !last) {
      out += "\r\n";
      line = 0;
      // White space passes only if something other than CR or LF follows; at the end of the text
      // it is escaped.
      ++i;
    } else if ((b > 32 && b < 127 && b != '=') || ((b == ' ' || b == '\t') && !last && next != '\r' && next != '\n')) {
      out += static_cast<char>(b);
      if (++line == 75 && !last) soft();
    } else {
      // Breaking first keeps an escape whole on one line.
      if (line >= 68) soft();
      out += Escape('=', b);
      line += 3;
    }
  }
  return out;
}

inline std::string DecodeQuotedPrintable(std::string_view in) {
  // White space waits in held until the next byte decides: a line end or the end of the text drops
  // it, anything else, even a soft break, writes it out.
  std::string out, held;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == ' ' || c == '\t') {
      held += c;
      continue;
    }
    if (c == '\r' || c == '\n') {
      held.clear();
      out += c;
      continue;
    }
    out += held;
    held.clear();
    if (c != '=') {
      out += c;
    } else if (in.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
      i += 1;
    } else {
      out += EscapeValue(in, i);
      // Skips both digit positions even if invalid: "==41" gives 0x04, then "1".
      i += 2;
    }
  }
  return out;
}

inline std::string EncodeURLComponent(std::string_view in) {
  std::string out;
  for (unsigned char b : in) {
    // Everything else is escaped byte by byte, so a space becomes "%20" and "~" becomes "%7E".
    bool passes =
        (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' || b == '_' || b == '.';
    out += passes ? std::string(1, static_cast<char>(b)) : Escape('%', b);
  }
  return out;
}

inline std::string DecodeURLComponent(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      out += EscapeValue(in, i);
      i += 2;
    } else {
      // A "+" stays a plus and is not turned into a space.
      out += in[i];
    }
  }
  return out;
}

}  // namespace naive
