// The benchmarks' inputs and sizes, without any host: shared by the
// drivers that call the plug-in (workload.h) and the core timer.
//
// Inputs are made from a fixed seed, so every run and every build measures
// the same bytes:
//   - random bytes, for the Base64 encoder and the "binary" cases;
//   - English-like text in CR LF lines with about 2 % UTF-8 non-ASCII.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace textcodecs_bench {

constexpr uint64_t kSeed = 20261222;

// The sizes every case is measured at, in input bytes.
inline const std::vector<size_t>& Sizes() {
  static const std::vector<size_t> sizes = {16, 100, 1024, 64 * 1024, 1024 * 1024, 64 * 1024 * 1024};
  return sizes;
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

inline std::string RandomBytes(size_t n) {
  Random r(kSeed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(r.Next() >> 56);
  return s;
}

// Words in lines of at most 72 characters ended by CR LF; about one byte in
// fifty belongs to a two-byte UTF-8 sequence.
inline std::string EnglishText(size_t n) {
  static const char* const kWords[] = {
      "the",   "of",      "and",   "to",    "in",      "is",      "was",   "that",    "for",   "it",     "with",
      "as",    "his",     "on",    "be",    "at",      "by",      "had",   "this",    "not",   "but",    "from",
      "or",    "have",    "an",    "they",  "which",   "one",     "you",   "were",    "her",   "all",    "she",
      "there", "would",   "their", "we",    "him",     "been",    "has",   "when",    "who",   "will",   "more",
      "no",    "if",      "out",   "so",    "said",    "what",    "up",    "its",     "about", "into",   "than",
      "them",  "can",     "only",  "other", "new",     "some",    "could", "time",    "these", "two",    "may",
      "then",  "first",   "any",   "like",  "now",     "my",      "such",  "over",    "our",   "even",   "most",
      "made",  "after",   "also",  "did",   "many",    "before",  "must",  "through", "years", "where",  "much",
      "your",  "way",     "well",  "down",  "should",  "because", "each",  "just",    "those", "people", "how",
      "too",   "little",  "state", "good",  "very",    "make",    "world", "still",   "own",   "see",    "men",
      "work",  "long",    "get",   "here",  "between", "both",    "life",  "being",   "under", "never",  "day",
      "same",  "another", "know"};
  static const char* const kAccented[] = {"caf\xC3\xA9",
                                          "na\xC3\xAFve",
                                          "r\xC3\xB4le",
                                          "se\xC3\xB1or",
                                          "\xC3\xBC"
                                          "ber",
                                          "fa\xC3\xA7"
                                          "ade",
                                          "co\xC3\xB6p"};
  Random r(kSeed + 1);
  std::string s;
  s.reserve(n + 80);
  size_t column = 0;
  while (s.size() < n) {
    uint64_t pick = r.Next();
    std::string word = (pick >> 60) < 3 ? kAccented[(pick >> 32) % 7] : kWords[(pick >> 32) % 124];
    if ((pick & 15) == 0) word += (pick & 16) ? "," : ".";
    if (column + word.size() + 1 > 72) {
      s += "\r\n";
      column = 0;
    } else if (column != 0) {
      s += ' ';
      column += 1;
    }
    s += word;
    column += word.size();
  }
  s.resize(n);
  return s;
}

// Quoted-printable text with one escape every `every` bytes: English text
// (CR LF lines) with the byte at every `every`-th position written as "=XX";
// every == 0 gives the all-escaped case, binary bytes each written "=XX" in
// lines of 25 escapes ended by a soft break. The escape density is what the
// decoder's copy path depends on; ordinary mail has one escape every few
// hundred bytes, accented text one every few dozen.
inline std::string QuotedEvery(size_t n, size_t every) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(n + 8);
  if (every == 0) {
    const std::string bytes = RandomBytes(n / 3 + 1);
    for (size_t i = 0; s.size() < n; ++i) {
      uint8_t b = static_cast<uint8_t>(bytes[i % bytes.size()]);
      s += '=';
      s += kHex[b >> 4];
      s += kHex[b & 15];
      if (i % 25 == 24) s += "=\r\n";
    }
  } else {
    const std::string text = EnglishText(n);
    for (size_t i = 0; i < text.size() && s.size() < n; ++i) {
      char c = text[i];
      if ((i + 1) % every == 0 && c != '\r' && c != '\n') {
        uint8_t b = static_cast<uint8_t>(c) | 0x80;
        s += '=';
        s += kHex[b >> 4];
        s += kHex[b & 15];
      } else {
        s += c;
      }
    }
  }
  s.resize(n);
  return s;
}

}  // namespace textcodecs_bench
