// The Base64 decoder's vector driver and its counting pass, written once for
// every vector width.
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018: the
//     in-register step (a check and translation by two nibble lookups, then
//     two multiplies and a byte shuffle that pack four 6-bit values into
//     three bytes) that the policies below supply.
//
//   The line plan below (learn the line length once, check each line end
//   with one compare instead of stopping the vector at every break) relies
//   only on the fixed line cadence that MIME writers give their Base64 text.
//
// A policy P supplies the in-register steps, each of which loads its
// characters, stores what they decode to and returns a bit for every
// character outside the alphabet ("=" included):
//   - P::kWidth: characters per block (16 or 32);
//   - P::Decode(src, dst): kWidth characters, 3/4 kWidth bytes at dst (a
//     full register is stored: kWidth bytes, the last ones junk); returns
//     not zero when a character is outside the alphabet, not necessarily
//     the bits (a test is cheaper than a mask);
//   - P::Decode16(src, dst): 16 characters (12 bytes, 16 stored), with the
//     bits;
//   - P::Check(src): only the bits of kWidth characters, nothing translated
//     or stored;
//   - P::Translate(src, dst), P::Translate16(src, dst): Decode and Decode16
//     without the check, for characters already known to be in the
//     alphabet (what they make of other bytes is junk);
//   - P::TranslateJoined(src, split, dst): Translate of the first `split`
//     bytes at src followed by the bytes from src + split + 2 (a block of
//     characters around a CR LF);
// and for the counting pass, which treats CR and LF as bytes to skip:
//   - P::kCountBlock: the bytes of one CountClean block (a few steps);
//   - P::CountClean(p, end): whole blocks from p while each holds only
//     alphabet characters, CR and LF; leaves p at the first that does not
//     (or where less than a block is left) and returns the CR and LF bytes
//     passed;
//   - P::CheckText(src, &lineEnds): the bits of the kWidth bytes that are
//     neither alphabet characters nor CR, LF, and in lineEnds the bits of
//     CR and LF (meaningful below the first of the others);
//   - P::Popcount(bits).
// The driver decides which step runs where; it holds no vector value itself
// (so that it compiles for the tree's baseline CPU and is inlined into the
// kernel's entry, which is `flatten`ed and carries the instruction set).
//
// The line plan (the decoder's; the count needs none). Text breaks into runs
// of alphabet characters; when a run that began at a line start (the input's
// start, or right after an LF) ends in CR LF or a lone LF, its length L and
// that line end are taken as the layout of the lines to come. From then on a
// whole line is one step of the line loop: the full blocks of the line and
// one block for its last L mod kWidth characters (16 wide where that is
// enough), their bits ORed, and one compare of the two bytes after the line
// with the learned line end. A line that passes advances the cursors by the
// line; a line that does not (another length, a stray byte, an "=", another
// line end, the text's end) is handed to the exact walk: vector blocks up to
// its first byte outside the alphabet, the plain rules from there to the
// next group boundary, which learns the layout again at the next line start.
// Nothing is ever given up for the rest of the input: each line start may
// enter the line loop again, and a line that fails it costs at most one
// extra look. The decoder learns only lines of whole groups (L a multiple of
// 4), so that every line starts at a group boundary.
//
// Bounds: every step reads and stores inside the input and the output: the
// loops run only while a full block (and a line's two end bytes) of input
// and a full register of output are left. Stores past a step's own bytes
// land in output that the steps after it write again, in order, so the
// output ends with exactly the bytes of the plain walk. The last bytes take
// the plain rules.
#pragma once

#include <stdint.h>
#include <string.h>

#include "codecs/base64.h"
#include "codecs/base64_short.h"
#include "codecs/base64_steps.h"
#include "codecs/kernels.h"
#include "codecs/sink.h"

namespace textcodecs {
namespace base64_decode {

// The line layout the loops check: L alphabet characters, then CR LF
// (breakBytes 2) or a lone LF (1).
struct Layout {
  int32_t length;
  int32_t breakBytes;
  // The line end as the two bytes after a line read little-endian, and
  // the bits of them that count.
  uint16_t pattern() const { return breakBytes == 2 ? '\r' | '\n' << 8 : '\n'; }
  uint16_t mask() const { return breakBytes == 2 ? 0xFFFF : 0xFF; }
};

// The line end before `q` (the first byte of a line end): 2 for CR LF, 1
// for a lone LF, 0 for neither.
inline int32_t BreakAt(const uint8_t* q, const uint8_t* end) {
  if (*q == '\n') return 1;
  return *q == '\r' && end - q >= 2 && q[1] == '\n' ? 2 : 0;
}

// The two bytes at q (both input whenever this is asked), which a line
// loop compares with its layout's line end.
inline uint32_t Two(const uint8_t* q) {
  uint16_t two;
  memcpy(&two, q, 2);
  return two;
}

// The bits of the first n (< 32) characters.
constexpr uint32_t Low(int32_t n) { return (1u << n) - 1; }

// ---------------------------------------------------------------------------
// MIME lines, a period at a time.
//
// MIME text comes in lines of 76 characters ended by CR LF, so the decoder
// takes that layout in periods of whole blocks, with every block's place
// known at compile time: the characters of 8 lines are 19 blocks of 32 (4
// lines, 19 blocks of 16), which the decoder loads with the line end
// squeezed out of the 7 (3) that hold one. Each line end is still compared
// with CR LF, one compare a line.

constexpr int32_t kMimeLine = 76;
constexpr int32_t kMimeStep = kMimeLine + 2;

constexpr int32_t Lcm(int32_t a, int32_t b) {
  int32_t m = a;
  while (m % b != 0) m += a;
  return m;
}

// The decoder's period: for each block of W characters, the offset of its
// first byte from the period's start and the character at which the next
// line starts in it (W when the whole block lies in one line).
template <int32_t W>
struct WritePeriod {
  static constexpr int32_t kChars = Lcm(kMimeLine, W);
  static constexpr int32_t kLines = kChars / kMimeLine;
  static constexpr int32_t kBlocks = kChars / W;
  static constexpr int32_t kBytes = kLines * kMimeStep;
  int32_t from[kBlocks];
  int32_t split[kBlocks];
};

template <int32_t W>
constexpr WritePeriod<W> MakeWritePeriod() {
  WritePeriod<W> t{};
  for (int32_t j = 0; j < t.kBlocks; ++j) {
    const int32_t first = j * W, line = first / kMimeLine;
    const int32_t nextLine = (line + 1) * kMimeLine - first;
    t.from[j] = first + 2 * line;
    t.split[j] = nextLine < W ? nextLine : W;
  }
  return t;
}

template <int32_t W>
inline constexpr WritePeriod<W> kWritePeriod = MakeWritePeriod<W>();

// Not zero unless the kLines lines from p end in CR LF.
template <int32_t kLines>
inline uint32_t CrLfMissing(const uint8_t* p) {
  uint32_t missing = 0;
#pragma GCC unroll 16
  for (int32_t i = 0; i < kLines; ++i) missing |= Two(p + i * kMimeStep + kMimeLine) ^ ('\r' | '\n' << 8);
  return missing;
}

// ---------------------------------------------------------------------------
// The counting pass: alphabet characters before the first "=". Read-only.
//
// The count needs no layout: where a stretch holds nothing but alphabet
// characters and line ends (CR, LF), its count is its length less its line
// ends. So the pass runs over the text in blocks of P::kCountBlock bytes
// (P::CountClean), line ends and all, and only a block with another byte
// stops it; from there steps of kWidth count exactly (P::CheckText: the
// line ends before the first other byte are subtracted) up to that byte,
// which ends the count when it is an "=" and is skipped otherwise. After a
// stop the steps go on until a block's worth of bytes (more where blocks
// keep failing, see stepsFor) has been clean, so that text full of stray
// bytes costs each of them one step, not a block thrown away.

template <typename P>
inline int32_t CountSymbols(const uint8_t* src, int32_t length) {
  constexpr int32_t W = P::kWidth;
  const uint8_t* p = src;
  const uint8_t* const end = src + length;
  int32_t symbols = 0;
  // The clean bytes the steps want after a stop before the blocks are
  // tried again: one block's worth, doubled (up to eight) each time the
  // first block tried fails, so that stray bytes a few blocks apart are
  // taken by the steps alone instead of costing a block each.
  int32_t stepsFor = P::kCountBlock;
  for (;;) {
    const uint8_t* const from = p;
    const int32_t lineEnds = P::CountClean(p, end);
    symbols += static_cast<int32_t>(p - from) - lineEnds;
    stepsFor = p != from ? P::kCountBlock : stepsFor < 8 * P::kCountBlock ? 2 * stepsFor : stepsFor;
    const uint8_t* cleanFrom = p;
    while (p - cleanFrom < stepsFor) {
      if (end - p < W) return symbols + plain::Base64CountSymbols(p, static_cast<int32_t>(end - p));
      uint32_t ends;
      const uint32_t other = P::CheckText(p, &ends);
      if (other == 0) {
        symbols += W - P::Popcount(ends);
        p += W;
        continue;
      }
      const int32_t n = __builtin_ctz(other);
      symbols += n - P::Popcount(ends & Low(n));
      if (p[n] == '=') return symbols;
      p += n + 1;
      cleanFrom = p;
    }
  }
}

// ---------------------------------------------------------------------------
// The decoder.

struct Cursor {
  const uint8_t* p;
  uint8_t* out;
};

// What one step of a line loop takes, for lines of the layout and blocks of
// W characters: the line's full blocks, then one block (16 or W wide, from
// L - R) for its last R characters, whose register is stored whole.
template <int32_t W, int kFixed>
struct LineSteps {
  int32_t L, R, step, written, needIn, needOut;
  uint32_t pattern, mask;
  explicit LineSteps(Layout lines)
      : L(kFixed != 0 ? kFixed : lines.length),
        R(L % W),
        step(L + lines.breakBytes),
        written(L / 4 * 3),
        needIn(L - R + LastWidth() > L + 2 ? L - R + LastWidth() : L + 2),
        needOut((L - R) / 4 * 3 + W),
        pattern(lines.pattern()),
        mask(lines.mask()) {}
  int32_t LastWidth() const { return R == 0 ? 0 : R <= 16 ? 16 : W; }
  // Whether the line from p ends in the layout's line end.
  bool Ends(const uint8_t* p) const { return ((Two(p + L) & mask) ^ pattern) == 0; }
};

// Whole lines of the layout from c (a line start, at a group boundary)
// while they pass; leaves c at the first line that does not.
template <typename P, int kFixed>
inline void DecodeLines(Cursor& c, const uint8_t* end, const uint8_t* outEnd, Layout lines) {
  constexpr int32_t W = P::kWidth;
  const LineSteps<W, kFixed> line(lines);
  const int32_t L = line.L, R = line.R;
  const uint8_t* p = c.p;
  uint8_t* out = c.out;
  while (end - p >= line.needIn && outEnd - out >= line.needOut) {
    uint32_t bad = 0;
    int32_t k = 0;
    uint8_t* o = out;
    for (; k + W <= L; k += W, o += W / 4 * 3) bad |= P::Decode(p + k, o);
    if (R != 0 && R <= 16) bad |= P::Decode16(p + k, o) & Low(R);
    if (R > 16) {
      P::Decode(p + k, o);
      bad |= P::Check(p + k) & Low(R);
    }
    if (bad != 0 || !line.Ends(p)) break;
    p += line.step;
    out += line.written;
  }
  c.p = p;
  c.out = out;
}

template <typename P>
inline void DecodeChecked(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  constexpr int32_t W = P::kWidth;
  const uint8_t* const end = src + length;
  const uint8_t* const outEnd = dst + decodedLength;
  Cursor c{src, dst};
  Base64Group group;
  // Whether c.p is at a line start (the input's start, or after an LF).
  bool atLineStart = true;
  for (;;) {
    // Here group.pending == 0. The exact walk: clean blocks, two at a time
    // while both are clean.
    const uint8_t* const runStart = c.p;
    while (end - c.p >= 2 * W && outEnd - c.out >= W / 2 * 3 + W / 4) {
      if ((P::Decode(c.p, c.out) | P::Decode(c.p + W, c.out + W / 4 * 3)) != 0) break;
      c.p += 2 * W;
      c.out += W / 2 * 3;
    }
    bool stopped = false;  // at a byte outside the alphabet
    bool learned = false;  // and the line loop ran from the line end after it
    while (end - c.p >= W && outEnd - c.out >= W) {
      if (P::Decode(c.p, c.out) == 0) {
        c.p += W;
        c.out += W / 4 * 3;
        continue;
      }
      // The full groups before the first byte outside the alphabet are
      // already stored.
      const int32_t before = __builtin_ctz(P::Check(c.p));
      const uint8_t* const q = c.p + before;
      c.p += before / 4 * 4;
      c.out += before / 4 * 3;
      stopped = true;
      // A run of whole groups from a line start to a line end: learn the
      // layout and take the lines that follow as lines.
      const int32_t breakBytes = BreakAt(q, end);
      const int32_t run = static_cast<int32_t>(q - runStart);
      if (atLineStart && breakBytes != 0 && run % 4 == 0 && run != 0) {
        c.p = q + breakBytes;
        const Layout lines{run, breakBytes};
        if (run == 76) {
          DecodeLines<P, 76>(c, end, outEnd, lines);
        } else {
          DecodeLines<P, 0>(c, end, outEnd, lines);
        }
        learned = true;
      }
      break;
    }
    if (learned) {
      // c is at a line start again: the line that failed the loop, or the
      // text's last lines.
      atLineStart = true;
      continue;
    }
    // Once the vector can no longer run (it never can again: the input and
    // the output left only shrink), the rest goes a group at a time.
    if (!stopped) {
      c.out = Base64GroupSteps(c.p, end, c.out, outEnd, group);
      break;
    }
    // The plain rules past the byte that stopped the vector and on to the
    // next group boundary.
    if (!Base64PlainSteps(c.p, end, false, c.out, group) || c.p >= end) break;
    atLineStart = c.p[-1] == '\n';
  }
  c.out = Base64FinishGroup(c.out, group);
  TEXTCODECS_CHECK(c.out == outEnd);
}

// ---------------------------------------------------------------------------
// Text whose layout the count vouches for.
//
// The counting pass has read every byte, and its count C (the alphabet
// characters before the first "=") reaches the decoder as decodedLength =
// C * 3 / 4. That is enough to skip the character check on the two layouts
// most text has: one run of alphabet characters, or lines of L characters
// (whole groups) each ended by the same line end, the last line shorter.
//
// Let `last` be just after the text's last alphabet character. A layout
// says which bytes before `last` are line ends; the others are its S slots.
// While the line ends are where the layout puts them, the alphabet
// characters before `last` all sit in slots, so C <= S, with C == S exactly
// when every slot holds one (and no "=" comes before `last`). S * 3 / 4 ==
// decodedLength pins C to S unless S mod 4 is 1 (S - 1 gives the same
// length), which is left to the checked decoder. So when the lengths agree,
// the slots are translated without a check, and only the line ends are
// compared as the loop passes them (the same compare per line as the
// checked loop). A line end that is not there means the lengths agreed by
// chance: the checked decoder then starts again and writes every byte anew.
// Everything after `last` holds no alphabet character; the checked decoder
// takes it with the last characters and closes the last group.

// Translates the lines of the layout that start before `last`: whole lines
// in the loop while a line's blocks and their stores fit, their line ends
// compared; then the line ends of the lines left, compared before the plain
// rules take them. False when a line end is not there.
template <typename P, int kFixed>
inline bool TranslateLines(Cursor& c, const uint8_t* last, const uint8_t* outEnd, Layout lines) {
  constexpr int32_t W = P::kWidth;
  const LineSteps<W, kFixed> steps(lines);
  const int32_t L = steps.L, R = steps.R;
  const uint8_t* p = c.p;
  uint8_t* out = c.out;
  // Only lines that end before `last` are read whole, so every load stays
  // inside the text.
  const auto fits = [&] { return last - p > L && last - p >= steps.needIn && outEnd - out >= steps.needOut; };
  bool ended = true;  // whether the last line taken ended in its line end
  const auto line = [&] {
    ended = steps.Ends(p);
    int32_t k = 0;
    uint8_t* o = out;
    for (; k + W <= L; k += W, o += W / 4 * 3) P::Translate(p + k, o);
    if (R != 0 && R <= 16) P::Translate16(p + k, o);
    if (R > 16) P::Translate(p + k, o);
    p += steps.step;
    out += steps.written;
  };
  if (kFixed == kMimeLine && lines.breakBytes == 2) {
    // Lines one at a time until the output is 8-byte aligned (a line writes
    // 57 bytes, 1 mod 8), so that every store of the period is 4-byte
    // aligned: the text of a host string starts one byte into its buffer,
    // and stores at odd addresses beside loads that cross cache lines cost
    // a quarter more time.
    for (uintptr_t head = (8 - (reinterpret_cast<uintptr_t>(out) & 7)) & 7; head != 0 && fits(); --head) {
      line();
      if (!ended) return false;
    }
    constexpr WritePeriod<W> period = kWritePeriod<W>;
    constexpr int32_t kWritten = period.kChars / 4 * 3;
    while (last - p > period.kBytes && outEnd - out >= kWritten + W) {
      if (CrLfMissing<period.kLines>(p) != 0) return false;
#pragma GCC unroll 20
      for (int32_t j = 0; j < period.kBlocks; ++j) {
        uint8_t* const o = out + j * (W / 4 * 3);
        if (period.split[j] == W) {
          P::Translate(p + period.from[j], o);
        } else {
          P::TranslateJoined(p + period.from[j], period.split[j], o);
        }
      }
      p += period.kBytes;
      out += kWritten;
    }
  }
  while (fits()) {
    line();
    if (!ended) return false;
  }
  c.p = p;
  c.out = out;
  for (; last - p > L; p += steps.step) {
    if (!steps.Ends(p)) return false;
  }
  return true;
}

// Below this many characters a run takes no steps to align its output.
constexpr int32_t kAlignFrom = 256;

// Decodes text of one of the two layouts without the character check;
// false, with nothing promised about dst, when the text has neither.
template <typename P>
inline bool DecodeVouched(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  constexpr int32_t W = P::kWidth;
  const uint8_t* const end = src + length;
  const uint8_t* const outEnd = dst + decodedLength;
  const uint8_t* const last = src + Base64Body(src, length);
  const auto pins = [&](int32_t slots) { return slots % 4 != 1 && Base64DecodedLength(slots) == decodedLength; };
  Cursor c{src, dst};
  if (pins(static_cast<int32_t>(last - src))) {
    // One run. Long runs first take groups one at a time until the output
    // is 16-byte aligned (3 bytes a group, and 3 * 11 is 1 mod 16), for the
    // same reason as the lines below.
    if (last - src >= kAlignFrom) {
      for (uintptr_t head = (0 - reinterpret_cast<uintptr_t>(c.out)) * 11 & 15; head != 0; --head) {
        // Four bytes stored, the fourth written again by what follows.
        base64_short::PutGroup(c.out, base64_short::Group(c.p));
        c.p += 4;
        c.out += 3;
      }
    }
    while (last - c.p >= 2 * W && outEnd - c.out >= W / 2 * 3 + W / 4) {
      P::Translate(c.p, c.out);
      P::Translate(c.p + W, c.out + W / 4 * 3);
      c.p += 2 * W;
      c.out += W / 2 * 3;
    }
  } else {
    // Lines: the first line's length and line end, looked for within the
    // lengths that text is written with.
    constexpr int32_t kLongestLine = 1024;
    const uint8_t* q = src;
    const uint8_t* const lookEnd = last - src > kLongestLine + W ? src + kLongestLine + W : last;
    uint32_t bad = 0;
    while (lookEnd - q >= W && (bad = P::Check(q)) == 0) q += W;
    if (bad == 0) return false;
    q += __builtin_ctz(bad);
    const int32_t L = static_cast<int32_t>(q - src);
    const int32_t breakBytes = BreakAt(q, end);
    if (L == 0 || L % 4 != 0 || breakBytes == 0) return false;
    const Layout lines{L, breakBytes};
    const int32_t span = static_cast<int32_t>(last - src), step = L + breakBytes;
    const int32_t tail = span % step;
    if (tail == 0 || tail > L || !pins(span / step * L + tail)) return false;
    const bool passed =
        L == 76 ? TranslateLines<P, 76>(c, last, outEnd, lines) : TranslateLines<P, 0>(c, last, outEnd, lines);
    if (!passed) return false;
  }
  // The last characters, every byte after them and the last group go to
  // the checked decoder, which still takes whole blocks where the room left
  // is too small for the loops above (in short text, all of it); what
  // remains is vouched for, so it writes exactly the bytes left.
  DecodeChecked<P>(c.p, static_cast<int32_t>(end - c.p), c.out, static_cast<int32_t>(outEnd - c.out));
  return true;
}

template <typename P>
inline void Decode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  if (!DecodeVouched<P>(src, length, dst, decodedLength)) DecodeChecked<P>(src, length, dst, decodedLength);
}

}  // namespace base64_decode
}  // namespace textcodecs
