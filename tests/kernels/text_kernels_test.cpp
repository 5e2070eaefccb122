// The quoted-printable and URL kernels against the plain walk, on the
// inputs that reach their block paths: copy blocks beside escapes, soft
// breaks due at every column of a block, CR LF pairs and held white space
// at block edges, escapes in a block's last two bytes, binary blocks
// written byte by byte, and outputs that end inside a block's widest
// write. The AVX2 kernels are checked; outputs carry guard bytes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/kernels.h"
#include "tests/kernels/kernel_param.h"

namespace {

using textcodecs::Kernel;
using textcodecs::KernelTable;

constexpr uint32_t kSeed = 9071;
constexpr uint8_t kGuard = 0xCC;
constexpr size_t kSlack = 64;

// The output of `write(dst)` in a buffer of exactly `size` bytes followed by
// guard bytes; fails when a guard byte changed.
template <typename Write>
std::string Written(size_t size, Write write) {
  std::vector<uint8_t> buffer(size + kSlack, kGuard);
  write(buffer.data());
  for (size_t i = size; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "written " << i - size << " past the output of " << size;
    if (buffer[i] != kGuard) break;
  }
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
}

// A codec function pair: the plain walk's count and write, and the kernel
// table's entries for them.
template <typename CountFn>
struct Codec {
  const char* name;
  CountFn plainCount;
  void (*plainWrite)(const uint8_t*, int32_t, uint8_t*, int32_t);
  CountFn KernelTable::*count;
  void (*KernelTable::*write)(const uint8_t*, int32_t, uint8_t*, int32_t);
};

using Count64 = int64_t (*)(const uint8_t*, int32_t);
using Count32 = int32_t (*)(const uint8_t*, int32_t);
namespace plain = textcodecs::plain;

const Codec<Count64> kQPEncode = {"QP encode", plain::QuotedPrintableEncodedLength, plain::QuotedPrintableEncode,
                                  &KernelTable::qpEncodedLength, &KernelTable::qpEncode};
const Codec<Count32> kQPDecode = {"QP decode", plain::QuotedPrintableDecodedLength, plain::QuotedPrintableDecode,
                                  &KernelTable::qpDecodedLength, &KernelTable::qpDecode};
const Codec<Count64> kURLEncode = {"URL encode", plain::URLComponentEncodedLength, plain::URLComponentEncode,
                                   &KernelTable::urlEncodedLength, &KernelTable::urlEncode};
const Codec<Count32> kURLDecode = {"URL decode", plain::URLComponentDecodedLength, plain::URLComponentDecode,
                                   &KernelTable::urlDecodedLength, &KernelTable::urlDecode};

class TextKernelTest : public kernel_param::KernelSuite {
 protected:
  void SetUp() override {
    KernelSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    printf("kernel %s, seed %u\n", textcodecs::KernelName(GetParam()), kSeed);
  }

  // The kernel's count and bytes of `input` against the plain walk's; the
  // input fills a heap buffer of its own size (one byte for an empty one), so a
  // read past it is seen by the
  // sanitizers.
  template <typename CountFn>
  void Check(const Codec<CountFn>& codec, const std::string& input) {
    std::unique_ptr<uint8_t[]> storage(new uint8_t[input.size() + 1]);
    memcpy(storage.get(), input.data(), input.size());
    const uint8_t* in = storage.get();
    const int32_t n = static_cast<int32_t>(input.size());
    const int64_t size = codec.plainCount(in, n);
    ASSERT_EQ((table_->*codec.count)(in, n), size) << codec.name << " count, length " << n;
    const auto s = static_cast<int32_t>(size);
    const std::string want = Written(s, [&](uint8_t* d) { codec.plainWrite(in, n, d, s); });
    ASSERT_EQ(Written(s, [&](uint8_t* d) { (table_->*codec.write)(in, n, d, s); }), want)
        << codec.name << ", length " << n;
    // The AVX2 encoder takes its text lines only on long inputs: here at
    // every length.
    if (static_cast<const void*>(&codec) == &kQPEncode && GetParam() == textcodecs::Kernel::kAVX2) {
      ASSERT_EQ(Written(s, [&](uint8_t* d) { textcodecs::avx2::QuotedPrintableEncodeByLines(in, n, d, s); }), want)
          << "QP encode by lines, length " << n;
    }
  }

  void CheckAll(const std::string& input) {
    Check(kQPEncode, input);
    Check(kQPDecode, input);
    Check(kURLEncode, input);
    Check(kURLDecode, input);
  }
};

std::string Binary(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST_P(TextKernelTest, QPEncodeBreaksLinesAtEveryColumnOfABlock) {
  // A literal prefix sets the column where each block starts; then blocks
  // all escaped, half escaped, and literal runs that end right at the line
  // end, with CR LF pairs and blanks before them placed at every block edge.
  std::mt19937 rng(kSeed);
  for (size_t prefix = 0; prefix <= 80; ++prefix) {
    const std::string lead(prefix, 'q');
    CheckAll(lead + std::string(200, '\xE9'));
    CheckAll(lead + Binary(rng, 300));
    std::string half;
    for (int i = 0; i < 150; ++i) half += (i % 2 ? "a" : "=");
    Check(kQPEncode, lead + half);
    for (const char* edge : {"\r\n", " \r\n", "\t\n", "\r\r\n", "\n", "\r", " "}) {
      for (size_t at = 28; at <= 34; ++at) {
        Check(kQPEncode, lead + std::string(at, '\xFF') + edge + std::string(100, 'z'));
        Check(kQPEncode, lead + std::string(at, 'y') + edge + Binary(rng, 100));
      }
    }
  }
}

TEST_P(TextKernelTest, QPEncodeBreaksLinesThatFollowALineEndInTheSameBlock) {
  // A CR LF early in a block, then bytes to escape that fill the new line
  // within the block, at every column and every place of the pair, then a
  // literal run that takes a break only after the right column; and text
  // lines whose escapes sit where the line is about to be full.
  for (size_t prefix = 0; prefix <= 76; prefix += 3) {
    for (size_t at = 0; at <= 33; ++at) {
      const std::string lead = std::string(prefix, 'q') + std::string(at, 'y') + "\r\n";
      for (size_t escapes = 22; escapes <= 31; ++escapes) {
        Check(kQPEncode, lead + std::string(escapes, '\xFF') + std::string(70, 'z'));
      }
      // A second pair whose CR comes at column 74, so its LF at 75.
      for (size_t literals = 3; literals <= 7; ++literals) {
        Check(kQPEncode, lead + std::string(23, '\xFF') + std::string(literals, 'z') + "\r\n" + std::string(40, 'z'));
      }
      Check(kQPEncode, lead + "ab\xC3\xA9" + std::string(60, '=') + "\r\n" + std::string(40, 'z'));
    }
  }
  for (size_t line = 60; line <= 80; ++line) {
    std::string s;
    for (int i = 0; i < 12; ++i) {
      s += std::string(line - 8 + i % 8, 'w') + "\xC3\xBC" + (i % 3 ? "  \r\n" : "\r\n");
    }
    Check(kQPEncode, s);
  }
}

TEST_P(TextKernelTest, QPEncodeMatchesAtEveryLengthOfTheLastBlocks) {
  // Every input length up to where the main loop runs, so that the last
  // blocks (read from a copy, written through a buffer) end at every place,
  // ending in text, an escape, a blank or a CR.
  std::mt19937 rng(kSeed + 2);
  for (size_t n = 30; n <= 260; ++n) {
    std::string text;
    while (text.size() < n) text += (rng() % 7 == 0) ? "\xC3\xA9 " : (rng() % 9 == 0 ? "\r\n" : "word ");
    text.resize(n);
    for (const char* end : {"", " ", "\r", "="}) {
      Check(kQPEncode, text + end);
      Check(kQPEncode, Binary(rng, n) + end);
    }
  }
}

TEST_P(TextKernelTest, QPEncodeMatchesOnMixedTextAndBinary) {
  // Runs of text lines, binary, blanks and line ends of random lengths,
  // so that every kind of block follows every other at every column.
  std::mt19937 rng(kSeed + 1);
  const std::string text = "the quick brown fox, jumps over=the lazy dog.\r\n";
  for (int round = 0; round < 400; ++round) {
    std::string s;
    const size_t n = rng() % 1500;
    while (s.size() < n) {
      const size_t len = rng() % 90;
      switch (rng() % 4) {
        case 0:
          s += Binary(rng, len);
          break;
        case 1:
          for (size_t i = 0; i < len; ++i) s += text[(rng() % 3 == 0 ? rng() : i) % text.size()];
          break;
        case 2:
          s += std::string(len % 5, rng() % 2 ? ' ' : '\t') + (rng() % 2 ? "\r\n" : "\n");
          break;
        default:
          s += std::string(len, 'x');
      }
    }
    CheckAll(s);
  }
}

// A line whose output without soft breaks is `width` bytes, of one shape:
// all literals, an escape last (its end at `width`) or first, a blank
// last (escaped before a line end or the input's end), a lone CR or LF
// inside, or escapes throughout.
std::string LineOfWidth(size_t width, int shape) {
  const size_t rest = width < 3 ? 0 : width - 3;
  switch (shape) {
    case 0:
      return std::string(width, 'a');
    case 1:
      return std::string(rest, 'b') + "\xE9";
    case 2:
      return "\xE9" + std::string(rest, 'c');
    case 3:
      return std::string(rest, 'd') + (width % 2 ? " " : "\t");
    case 4:
      return std::string(rest / 2, 'e') + (width % 2 ? "\r" : "\n") + std::string(rest - rest / 2, 'f');
    default:
      return std::string(width / 3, '\x01') + std::string(width % 3, 'g');
  }
}

TEST_P(TextKernelTest, QPEncodeCountsTheBreaksOfWholeLines) {
  // Lines of every width about the limits (at most 74 with the last escape
  // ending at 70 or before: no break; up to 138: one; wider: more), each
  // shape, repeated so that their ends fall at every place of a block, the
  // last one without its CR LF so that the input ends inside a line.
  for (size_t lead = 0; lead < 32; ++lead) {
    for (size_t width = 62; width <= 150; ++width) {
      for (int shape = 0; shape < 6; ++shape) {
        const std::string line = LineOfWidth(width, shape);
        std::string s = std::string(lead, 'p') + "\r\n";
        for (int i = 0; i < 3; ++i) s += line + "\r\n";
        Check(kQPEncode, s + line);
      }
    }
    // A line that fills to 75 at a block's end, where the walk stops with
    // 32 bytes or so left: the break after it is due before the next byte,
    // which the last bytes show (a column one off puts a later break after
    // "L" or not).
    const std::string late = "z" + std::string(22, '\xE9') + std::string(7, 'l') + "LM";
    for (size_t width = 74; width <= 76; ++width) {
      for (const std::string& tail : {std::string(31, 'z'), std::string(32, 'z'), std::string(33, 'z'), late}) {
        Check(kQPEncode, std::string(lead, 'p') + "\r\n" + std::string(width, 'a') + tail);
        Check(kQPEncode, std::string(lead + 64, 'p') + "\r\n" + std::string(width, 'a') + tail);
      }
    }
  }
}

TEST_P(TextKernelTest, QPEncodeCountsLinesAcrossShortLongAndBinaryStretches) {
  // Blocks with several pairs (short and empty lines), lines too wide for
  // one break, a pair early in a block followed by enough escapes to need a
  // break in the same block, and binary, after one another at every offset
  // and with the input ending at every place of the last lines.
  std::mt19937 rng(kSeed + 3);
  const std::vector<std::string> pieces = {
      "\r\n",
      "ab\r\n\r\n",
      LineOfWidth(100, 1) + "\r\n",
      std::string(200, 'h') + "\r\n",
      LineOfWidth(140, 5) + "\r\n",
      "x\r\n" + std::string(30, '\x02') + std::string(50, 'i') + "\r\n",
      LineOfWidth(75, 0) + "\r\n",
      LineOfWidth(74, 1) + "\r\n",
      Binary(rng, 70),
  };
  for (size_t lead = 0; lead < 32; ++lead) {
    for (size_t first = 0; first < pieces.size(); ++first) {
      std::string s(lead, 'q');
      for (size_t k = 0; k < pieces.size(); ++k) s += pieces[(first + k) % pieces.size()];
      for (size_t cut = s.size() - 100; cut <= s.size(); cut += 7) Check(kQPEncode, s.substr(0, cut));
    }
  }
}

TEST_P(TextKernelTest, QPEncodeMatchesOnAccentedTextInLines) {
  // Words in CR LF lines of up to 72 characters with accented words of two
  // UTF-8 bytes: most lines need one soft break, some none.
  std::mt19937 rng(kSeed + 4);
  const char* const words[] = {"the", "of", "and", "which", "between", "caf\xC3\xA9", "na\xC3\xAFve", "fa\xC3\xA7on"};
  std::string text;
  size_t column = 0;
  while (text.size() < 64 * 1024) {
    const std::string word = words[rng() % 8];
    if (column + word.size() + 1 > 72) {
      text += "\r\n";
      column = 0;
    } else if (column != 0) {
      text += ' ';
      column += 1;
    }
    text += word;
    column += word.size();
  }
  for (size_t cut : {text.size(), text.size() - 1, text.size() - 33, text.size() - 70}) {
    Check(kQPEncode, text.substr(0, cut));
    Check(kQPEncode, text.substr(1, cut - 1));
  }
}

TEST_P(TextKernelTest, QPDecodeCopiesCleanBlocksBesideEscapesAndHeldBlanks) {
  // A clean stretch long enough for 64- and 32-byte copies, then one piece
  // at each position around the copy edges, then more clean text.
  const std::string pieces[] = {"=41",  "=\r\n",  "=\n",  "=\r",  " \r\n", "  x", "\t\t\n",
                                " =41", " =\r\n", "\r\n", "==41", "=4",    "x \n"};
  for (size_t at = 0; at <= 140; ++at) {
    for (const std::string& piece : pieces) {
      const std::string s = std::string(at, 'c') + piece + std::string(150, 'd');
      Check(kQPDecode, s);
      Check(kQPDecode, s.substr(0, at + piece.size()));
      Check(kQPDecode, piece + s);
    }
  }
}

TEST_P(TextKernelTest, QPDecodeCopiesLongCleanStretchesUpToEveryStop) {
  // Text without "=" in its first KiB is written by the sparse walk with its
  // loop of clean 64-byte pairs (and with the piece inside that KiB, by the
  // pairs run): one piece after a long clean stretch at every position
  // around the pairs' edges, the text cut at every length near the piece and
  // near its end (where the output has no room for a pair).
  const std::string pieces[] = {"=41", "=\r\n", "=\n", "=\r", " \r\n", "  x", "\t\t\n", " =41", "==41", "=4", "\r\n"};
  for (size_t at = 1020; at <= 1100; ++at) {
    for (const std::string& piece : pieces) {
      const std::string s =
          "abcd" + std::string(at - 4, 'c') + piece + std::string(150, 'd') + "=42" + std::string(70, 'e');
      Check(kQPDecode, s);
      for (size_t cut = at; cut <= at + piece.size() + 2; ++cut) Check(kQPDecode, s.substr(0, cut));
    }
  }
  for (size_t cut = 1030; cut <= 1300; ++cut) Check(kQPDecode, "=41=\r\n" + std::string(cut, 'z'));
}

TEST_P(TextKernelTest, QPDecodeLeavesADenseStretchForTheStepsAndComesBack) {
  // Escapes every few bytes (the chunked count and the dense writing walk),
  // with one piece the register decode cannot take at each position of the
  // chunks around it (up to the end of a 512-byte chunk and into the next):
  // held white space, "=" closer than three, an escape whose digits or a
  // soft break's LF cross into the next block.
  const std::string unit = "=E9ab=\r\nc=41=3Dd";
  std::string dense;
  while (dense.size() < 1100) dense += unit;
  const std::string pieces[] = {" \r\n", "==41", "=\r=41", "  x", "=4=", " =\r\n", "\t\n", "x", "=\r"};
  for (size_t at = 0; at <= 560; ++at) {
    for (const std::string& piece : pieces) {
      const std::string s = dense.substr(0, at) + piece + dense.substr(at);
      Check(kQPDecode, s);
      Check(kQPDecode, s.substr(0, at + 280));
      // A clean stretch inside dense text (the dense walk's sparse mode).
      Check(kQPDecode, dense.substr(0, 300) + std::string(at, 'c') + piece + dense.substr(0, 200));
    }
  }
  // Held white space the steps follow to an escape that ends the text, past
  // which they step.
  for (size_t run = 1; run <= 300; run += 7) {
    for (const char* end : {"=", "=4", "=\r", " "})
      Check(kQPDecode, dense.substr(0, 290) + std::string(run, ' ') + end);
  }
}

TEST_P(TextKernelTest, QPDecodeCountsDenseTextWithoutSoftBreaksAroundOneThatHasThem) {
  // Escapes every few bytes with no soft break (the dense count's chunks
  // that look for no "=" CR LF, 512 bytes and then 256 near the end), then
  // one piece such a chunk must refuse or count apart: soft breaks of each
  // kind, "=" before "-", "=" closer than three, held white space. The text
  // after it has none again. Every third place, and every place around the
  // chunks' edges (at 64 bytes past a multiple of 256 here), where the
  // tests read into the next chunk.
  const std::string unit = "ab=E9cd=41\r\nef=3Dg";
  std::string dense;
  while (dense.size() < 2000) dense += unit;
  const std::string pieces[] = {"=\r\n", "=\r", "=\n", "=\n\n", "=-", "=\x1D", "==41", "= \r\n", " \r\n"};
  for (size_t at = 0; at <= 1900; at += at % 256 >= 52 && at % 256 <= 72 ? 1 : 3) {
    for (const std::string& piece : pieces) Check(kQPDecode, dense.substr(0, at) + piece + dense.substr(at));
  }
}

TEST_P(TextKernelTest, QPDecodeTakesDenseEscapesAfterASparseStart) {
  // A first KiB with "=" one in 200 or one in 60 bytes (the runs without
  // the register decode, and the counting run), its escapes, soft breaks
  // and held blanks falling at every place of a block, then escapes packed
  // close (a block of many stops such a run, for the one with the decode)
  // starting at every place of a block, then the sparse text again; cut at
  // every length near the change.
  std::string dense;
  for (int i = 0; i < 120; ++i) dense += i % 25 == 24 ? "=E9=\r\n" : "=E9";
  const std::string pieces[] = {"=41", "=\r\n", "=\r", "=\n", " \r\n", "=4"};
  for (size_t spacing : {200, 60}) {
    std::string start;
    for (size_t i = 0; start.size() < 1100; ++i) start += std::string(spacing - 3, 'a') + pieces[i % 6];
    for (size_t at = 0; at < 64; ++at) {
      const std::string s = start + std::string(at, 'b') + dense + start;
      Check(kQPDecode, s);
      for (size_t cut = start.size() + at; cut < start.size() + at + 70; cut += 3) Check(kQPDecode, s.substr(0, cut));
    }
  }
}

TEST_P(TextKernelTest, QPDecodeMatchesAtEveryEscapeDensity) {
  // Encoded text with an escape every `every` bytes, lines of CR LF, and the
  // soft breaks the encoder adds; cut at every length near a block edge.
  std::mt19937 rng(kSeed + 2);
  for (size_t every : {1, 2, 3, 5, 8, 13, 31, 32, 33, 40, 64, 65, 250}) {
    std::string s;
    for (size_t i = 0; s.size() < 2000; ++i) {
      if (i % every == every - 1) {
        s += "=E9";
      } else if (i % 71 == 70) {
        s += rng() % 2 ? "\r\n" : "=\r\n";
      } else {
        s += static_cast<char>('a' + rng() % 26);
      }
    }
    for (size_t cut = 0; cut < 200; ++cut) Check(kQPDecode, s.substr(0, 1800 + cut));
  }
}

TEST_P(TextKernelTest, QPDecodeCopiesACleanTailOnlyWithoutAStopInIt) {
  // Short text whose last 64 bytes or fewer are copied at once when they
  // hold no stop: one piece at every place near the end (the last byte
  // included, where a blank is dropped and "=" decodes to a byte), at every
  // length around the tail's 33- and 64-byte edges.
  const std::string pieces[] = {"=41", "=\r\n", "=\n", " \r\n", "  x", "\t\n", " ", "\t", "=", "=4"};
  for (size_t length = 64; length <= 140; ++length) {
    for (const std::string& piece : pieces) {
      for (size_t at = length > 72 ? length - 72 : 0; at + piece.size() <= length; ++at) {
        Check(kQPDecode, std::string(at, 'c') + piece + std::string(length - at - piece.size(), 'd'));
      }
    }
  }
}

TEST_P(TextKernelTest, QPDecodeWritesTheEndOfTextDenseInEscapes) {
  // Escapes, soft breaks and held blanks make the output much shorter than
  // the input, so the last blocks have no room for their whole stores in
  // the output: short and longer text at every length, with every ending.
  const std::string units[] = {"=E9", "=C3=A9x", "=\r\n=41", "ab  \r\n=42", "\t=\r\n"};
  const char* const endings[] = {"", "=", "=4", " ", "\t ", "=\r", " \r\n", "z"};
  for (const std::string& unit : units) {
    std::string dense;
    while (dense.size() < 400) dense += unit;
    for (size_t length = 64; length <= 400; length += length < 200 ? 1 : 7) {
      for (const char* end : endings) Check(kQPDecode, dense.substr(0, length) + end);
    }
  }
}

TEST_P(TextKernelTest, QPDecodeTakesInputsUpTo128BytesWhole) {
  // Inputs of 64 to 128 bytes are decoded in windows of 32, the last one
  // ending at the input's end: one piece at every place of text of every
  // length from 62 to 130 (so across the edges of the windows, the overlap
  // of the last one and both ends of that range), with an ending that
  // decides at the last bytes or drops a final run of blanks.
  const std::string pieces[] = {"=41", "=\r\n", "=\n", "=\r", "==41", "=4=41", " \r\n", "\t\n", "  x", "=C3=A9"};
  const std::string endings[] = {"", "=", "=4", "= ", "=\r", "=\n", "=41 \t", "=\r\n", "x ", "x" + std::string(40, ' ')};
  for (size_t length = 62; length <= 130; ++length) {
    for (const std::string& ending : endings) {
      for (const std::string& piece : pieces) {
        for (size_t at = 0; at + piece.size() + ending.size() <= length; ++at) {
          std::string s = std::string(at, 'c') + piece;
          s += std::string(length - s.size() - ending.size(), 'd') + ending;
          Check(kQPDecode, s);
        }
      }
    }
  }
  // Escapes one in three bytes or one in six, as many as the writing pass
  // takes whole and more, between clean text and an ending.
  for (size_t escapes = 10; escapes <= 20; ++escapes) {
    for (const char* unit : {"=E9", "=E9abc", "=\r\nab"}) {
      std::string dense;
      for (size_t i = 0; i < escapes; ++i) dense += unit;
      for (size_t before = 0; before + dense.size() <= 126; before += 5) {
        for (const std::string& ending : endings) Check(kQPDecode, std::string(before, 'q') + dense + ending);
      }
    }
  }
}

TEST_P(TextKernelTest, URLMatchesWithEscapesAtEveryPositionOfABlock) {
  // One, two or all bytes of a block escaped, "%" in a block's last two
  // bytes, and outputs that end inside the widest block's stores.
  std::mt19937 rng(kSeed + 3);
  for (size_t at = 0; at < 100; ++at) {
    for (const char* piece : {" ", "%41", "%4", "%", "%%41", "\xFF\xFE", "a b"}) {
      const std::string s = std::string(at, 'u') + piece + std::string(100 - at, 'v');
      Check(kURLEncode, s);
      Check(kURLDecode, s);
      Check(kURLDecode, s.substr(0, at + 2));
    }
  }
  for (size_t n = 0; n < 300; ++n) {
    const std::string binary = Binary(rng, n);
    Check(kURLEncode, binary);
    Check(kURLEncode, std::string(n, 'k') + binary);
  }
}

// Only AVX2 has text kernels; the other sets run the plain walk itself,
// the reference here.
INSTANTIATE_TEST_SUITE_P(Kernels, TextKernelTest, testing::Values(Kernel::kAVX2), kernel_param::Name);

}  // namespace
