// The Base64 encoder's vector driver, written once for every vector width.
//
// References:
//   - Wojciech Muła and Daniel Lemire, "Faster Base64 Encoding and Decoding
//     using AVX2 Instructions", ACM Transactions on the Web 12(3), 2018: the
//     in-register step (a byte shuffle, two multiplies, a range lookup) that
//     the policies below supply.
//
//   The line schedule, known in advance instead of a restart at every line,
//   follows from the fixed line cadence of MIME text.
//
// A policy P supplies one block step: P::kGroups groups (3 * kGroups input
// bytes) become 4 * kGroups characters, stored either plain or with CR LF
// after group g (0 < g <= kGroups) blended in from the register (with the
// byte masks of BreakMasks below). The driver
// decides which step runs where; it holds no vector value itself (so that
// it compiles for the tree's baseline CPU and is inlined into the kernel's
// entry, which is `flatten`ed and carries the instruction set).
//
// Line breaks fall between groups, since the width moves in steps of four:
// with L groups a line, the break falls after every L-th group, and a block
// holds at most one break when L >= kGroups (narrower lines take the plain
// walk). The
// schedule of breaks over blocks repeats every L / gcd(L, kGroups) blocks:
// for the default width 76 (L = 19) that is 19 blocks, 8 lines with 32-byte
// blocks and 4 lines with 16-byte ones. That period is unrolled at compile
// time, so every store offset is a constant and no branch decides a break;
// other widths run a loop that counts down the groups to the next break.
// Neither loop divides; their trip counts are computed before they start.
//
// Bounds: a step reads at most 4 bytes before (P::kInner, inside the input
// only after the first block) and 4 bytes after its block, and a step with
// a break may store up to P::kJunk bytes past its output, which the next
// block's store overwrites. The vector loops therefore stop while one full
// block of input and output is left; the last blocks run exact steps (no
// read outside their bytes, no store past them) or the plain walk.
#pragma once

#include <stdint.h>

#include <utility>

#include "codecs/base64.h"
#include "codecs/kernels.h"

namespace textcodecs {
namespace base64_encode {

// How a step loads its input: kExact reads only the block's own bytes;
// kInner may read 4 bytes before and after them (one unaligned load in
// place of two), so it runs only where those bytes are input.
enum class Load { kExact, kInner };

// Byte masks for a break after group h of a 16-byte lane (0 < h < 4), for
// pshufb (0x80 writes a zero) and an or: `open` makes room for CR LF at
// 4h, `crlf` fills it; `from` moves the lane's characters from 4h on to
// byte 2, after a CR LF put at bytes 0 and 1 by `crlf[0]`.
struct BreakMasks {
  uint8_t open[4][16];
  uint8_t crlf[4][16];
  uint8_t from[4][16];
};

constexpr BreakMasks MakeBreakMasks() {
  BreakMasks m{};
  for (int h = 0; h < 4; ++h) {
    for (int i = 0; i < 16; ++i) {
      m.open[h][i] = static_cast<uint8_t>(i < 4 * h ? i : i < 4 * h + 2 ? 0x80 : i - 2);
      m.crlf[h][i] = static_cast<uint8_t>(i == 4 * h ? '\r' : i == 4 * h + 1 ? '\n' : 0);
      m.from[h][i] = static_cast<uint8_t>(i < 2 || 4 * h + i - 2 >= 16 ? 0x80 : 4 * h + i - 2);
    }
  }
  return m;
}

alignas(16) inline constexpr BreakMasks kBreakMasks = MakeBreakMasks();

// Where the break falls in block `block` of a line schedule of `lineGroups`
// groups and `blockGroups`-group blocks: after group g of the block, 0 for
// none (a break at the block's start belongs to the block before).
constexpr int BreakIn(int64_t block, int64_t lineGroups, int blockGroups) {
  const int64_t first = block * blockGroups;
  const int64_t nextBreak = (first / lineGroups + 1) * lineGroups;
  return nextBreak - first <= blockGroups ? static_cast<int>(nextBreak - first) : 0;
}

constexpr int64_t Gcd(int64_t a, int64_t b) { return b == 0 ? a : Gcd(b, a % b); }

// The state of a walk over blocks: cursors and the groups left before the
// next break (a huge value for no breaks).
struct Cursor {
  const uint8_t* src;
  uint8_t* dst;
  int32_t toBreak;
};

// One block at the cursor, the break decided at run time.
template <typename P, Load kLoad>
inline void Step(Cursor& c, int32_t lineGroups) {
  if (c.toBreak > P::kGroups) {
    P::template Encode<kLoad>(c.src, c.dst);
    c.dst += 4 * P::kGroups;
    c.toBreak -= P::kGroups;
  } else {
    P::template EncodeBreak<kLoad>(c.src, c.dst, c.toBreak);
    c.dst += 4 * P::kGroups + 2;
    c.toBreak += lineGroups - P::kGroups;
  }
  c.src += 3 * P::kGroups;
}

// Blocks 1..Period of the schedule of kLineGroups groups a line, counted
// from a block at phase 0 (so the body starts where the first block, taken
// with an exact load, left off and ends at phase 0 again). Offsets and break
// positions are constants.
template <typename P, int kLineGroups>
struct Period {
  static constexpr int kBlocks = static_cast<int>(kLineGroups / Gcd(kLineGroups, P::kGroups));

  // Characters (breaks included) written by blocks 1..j-1 of the period.
  static constexpr int OutBefore(int j) {
    int out = 0;
    for (int i = 1; i < j; ++i) out += 4 * P::kGroups + (BreakIn(i % kBlocks, kLineGroups, P::kGroups) ? 2 : 0);
    return out;
  }
  static constexpr int kOut = OutBefore(kBlocks + 1);

  template <int j>
  static inline void Block(const uint8_t* src, uint8_t* dst) {
    constexpr int g = BreakIn(j % kBlocks, kLineGroups, P::kGroups);
    const uint8_t* s = src + (j - 1) * 3 * P::kGroups;
    uint8_t* d = dst + OutBefore(j);
    if constexpr (g == 0) {
      P::template Encode<Load::kInner>(s, d);
    } else {
      P::template EncodeBreak<Load::kInner>(s, d, g);
    }
  }

  template <int... i>
  static inline void Run(const uint8_t* src, uint8_t* dst, std::integer_sequence<int, i...>) {
    (Block<i + 1>(src, dst), ...);
  }

  static inline void Loop(Cursor& c, int32_t periods) {
    for (int32_t k = 0; k < periods; ++k) {
      Run(c.src, c.dst, std::make_integer_sequence<int, kBlocks>());
      c.src += kBlocks * 3 * P::kGroups;
      c.dst += kOut;
    }
  }
};

// The last `groups` full groups and the `rest` bytes after them, with the
// line state of the cursor: exact vector steps while no break falls inside
// a block, then the plain walk line piece by line piece.
template <typename P>
inline void Tail(Cursor c, int64_t groups, int32_t rest, int32_t lineGroups) {
  while (groups >= P::kGroups && c.toBreak >= P::kGroups) {
    Step<P, Load::kExact>(c, lineGroups);
    groups -= P::kGroups;
  }
  while (groups > 0) {
    const int32_t k = static_cast<int32_t>(groups < c.toBreak ? groups : c.toBreak);
    plain::Base64Encode(c.src, 3 * k, 0, c.dst);
    c.src += 3 * k;
    c.dst += 4 * k;
    groups -= k;
    c.toBreak -= k;
    if (c.toBreak == 0) {
      c.dst[0] = '\r';
      c.dst[1] = '\n';
      c.dst += 2;
      c.toBreak = lineGroups;
    }
  }
  // A short last group: its line is full when it is the line's last group.
  if (rest != 0) plain::Base64Encode(c.src, rest, c.toBreak == 1 ? 4 : 0, c.dst);
}

// Whether the policy assembles 76-column lines itself (P::Lines76 over
// P::kLines76Blocks blocks a run, a whole number of schedule periods).
template <typename P>
constexpr auto HasLines76(int) -> decltype(P::kLines76Blocks, true) {
  return true;
}
template <typename P>
constexpr bool HasLines76(long) {
  return false;
}

// Whether the policy runs the blocks without breaks itself, four at a time
// (P::Run4 over `count` times four blocks, moving the cursors past them).
template <typename P>
constexpr auto HasRun4(int) -> decltype(&P::Run4, true) {
  return true;
}
template <typename P>
constexpr bool HasRun4(long) {
  return false;
}

// The whole encoder: writes exactly Base64EncodedLength(length, wrapWidth)
// bytes, the bytes of plain::Base64Encode.
template <typename P>
inline void Encode(const uint8_t* src, int32_t length, int32_t wrapWidth, uint8_t* dst) {
  constexpr int32_t G = P::kGroups;
  const int32_t lineGroups = wrapWidth > 0 ? wrapWidth / 4 : 0;
  int64_t groups = length / 3;
  // Lines shorter than a block, and inputs without two blocks, take the
  // plain walk.
  if ((lineGroups != 0 && lineGroups < G) || groups < 2 * G) {
    return plain::Base64Encode(src, length, wrapWidth, dst);
  }
  // Without breaks, every store is aligned once dst is: one exact block
  // is written at dst and only the groups before the first boundary are
  // kept, the next block writing the rest again. (A line break moves the
  // output by 2 bytes, so this does nothing for lines.)
  if (lineGroups == 0 && groups >= 3 * G) {
    const uint32_t misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst) % (4 * G));
    if (misalign != 0 && misalign % 4 == 0) {
      const int32_t k = static_cast<int32_t>((4 * G - misalign) / 4);
      P::template Encode<Load::kExact>(src, dst);
      src += 3 * k;
      dst += 4 * k;
      length -= 3 * k;
      groups -= k;
    }
  }
  const int32_t rest = length % 3;
  // Blocks of the vector loops; at least one block is left after them.
  const int64_t blocks = (groups - G) / G;
  Cursor c{src, dst, lineGroups != 0 ? lineGroups : INT32_MAX};
  Step<P, Load::kExact>(c, lineGroups);  // the first block reads nothing before the input
  int64_t left = blocks - 1;
  if (lineGroups == 0) {
    // Four blocks an iteration, then single ones.
    if constexpr (HasRun4<P>(0)) {
      P::Run4(c.src, c.dst, static_cast<int32_t>(left / 4));
    } else {
      for (int64_t k = left / 4; k > 0; --k) {
        P::template Encode<Load::kInner>(c.src, c.dst);
        P::template Encode<Load::kInner>(c.src + 3 * G, c.dst + 4 * G);
        P::template Encode<Load::kInner>(c.src + 6 * G, c.dst + 8 * G);
        P::template Encode<Load::kInner>(c.src + 9 * G, c.dst + 12 * G);
        c.src += 12 * G;
        c.dst += 16 * G;
      }
    }
    for (int64_t k = left % 4; k > 0; --k) {
      P::template Encode<Load::kInner>(c.src, c.dst);
      c.src += 3 * G;
      c.dst += 4 * G;
    }
  } else {
    if (lineGroups == 19) {  // the default width, 76
      using Schedule = Period<P, 19>;
      if constexpr (HasLines76<P>(0)) {
        // Its constants are set up once before the loop (on i386 copied to
        // the stack), which one run does not pay back: 1 KiB measured slower
        // than the period loop, so it takes at least two runs.
        const int32_t runs = static_cast<int32_t>(left / P::kLines76Blocks);
        if (runs >= 2) {
          P::Lines76(c.src, c.dst, runs);
          left -= static_cast<int64_t>(runs) * P::kLines76Blocks;
        }
      }
      const int32_t periods = static_cast<int32_t>(left / Schedule::kBlocks);
      Schedule::Loop(c, periods);
      left -= static_cast<int64_t>(periods) * Schedule::kBlocks;
    }
    for (; left > 0; --left) Step<P, Load::kInner>(c, lineGroups);
  }
  Tail<P>(c, groups - blocks * G, rest, lineGroups);
}

}  // namespace base64_encode
}  // namespace textcodecs
