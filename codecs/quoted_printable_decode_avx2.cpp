// Quoted-printable decoding with AVX2, 32 bytes a block; the counting and
// the writing pass make the same decisions (those of the plain walk's
// steps) over two sinks.
//
// A block with no "=" and no space or tab that a later byte could strip is
// copied (or counted) as it is, one decision per 64 or 32 bytes. A block
// whose "=" are at least three apart is decoded in the register (each
// escape's byte computed from the shifted loads, soft breaks and digit
// positions squeezed out). Every other block takes the steps of the plain
// walk. Blocks go at a fixed stride of 32, what an escape at a block's end
// takes from the next carried as bytes to drop there. Where "=" are dense,
// the counting pass sums what 512 bytes (1024 on i386) drop without a
// branch per block, in byte lanes (on i386 in a scalar register, from the
// population of each block's masks). The writing pass goes from escape to escape:
// a block is stored whole and each of its one or two "=" writes its byte
// and stores the bytes after it again, one place closer; denser blocks are decoded in
// the register. Where "=" are sparse, both passes test pairs of blocks
// first, and the counting pass goes from escape to escape as well, each "="
// taking away what it consumes less what it writes. Inputs of 64 to 128
// bytes skip the walks: counted from a look at the whole input in windows
// of 32 bytes, and written from escape to escape.
//
// References:
//   - Byte classes by pshufb on the low nibble, and compaction through
//     per-8-byte shuffle tables: see codecs/text_avx2.h.
//   - Per-byte counts kept in byte lanes and summed into 64-bit lanes with
//     one vpsadbw: W. Mula, N. Kurz and D. Lemire, "Faster Population
//     Counts Using AVX2 Instructions", The Computer Journal 61(1), 2018.
#include <immintrin.h>
#include <string.h>

#include "codecs/kernels.h"
#include "codecs/quoted_printable.h"
#include "codecs/quoted_printable_walk.h"
#include "codecs/short_text.h"
#include "codecs/sink.h"
#include "codecs/target.h"
#include "codecs/text_avx2.h"

namespace textcodecs {
namespace avx2 {
namespace {

// The counting pass counts in a size_t (the output is never longer than
// the input): on i386 a 64-bit count is an add and adc pair on a stack
// slot in every block.
TEXTCODECS_AVX2_INLINE bool PutKept(__m256i, uint32_t keep, DecodeCountingSink& out) {
  out.count += static_cast<size_t>(__builtin_popcount(keep));
  return true;
}

TEXTCODECS_AVX2_INLINE bool PutBlock(const uint8_t*, size_t n, DecodeCountingSink& out) {
  out.count += n;
  return true;
}

// One block of the decoder from st.i on, in the register when it can; at
// least 34 bytes must be left.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeBlock(const uint8_t* src, size_t length, QuotedPrintableDecodeState& st,
                                          Sink& out) {
  const uint8_t* p = src + st.i;
  const __m256i v = Load(p);
  const __m256i next = Load(p + 1);
  const __m256i afterNext = Load(p + 2);
  const __m256i isEquals = _mm256_cmpeq_epi8(v, Splat('='));
  const __m256i nextEnds = LineEnd(next);
  const uint32_t held = Mask(_mm256_and_si256(Blank(v), BlankOrLineEnd(next)));
  const uint32_t equals = Mask(isEquals);
  const uint32_t digitsAfter = equals << 1 | equals << 2;
  // A block with no held white space (and none pending) and whose "=" are
  // at least three apart is decoded in the register: each "=" followed by
  // CR or LF is a soft break (with the LF after its CR), dropped; every
  // other "=" is an escape whose byte takes its place, its two digit
  // positions dropped. CR and LF elsewhere pass as they are. What an "="
  // near the end drops past the block is consumed with it.
  if (held == 0 && st.runLength == 0 && (equals & digitsAfter) == 0) {
    const uint32_t softBreaks = equals & Mask(nextEnds);
    const uint32_t escapes = equals & ~softBreaks;
    const uint32_t crlf =
        softBreaks & Mask(_mm256_cmpeq_epi8(next, Splat(kQPCR))) & Mask(_mm256_cmpeq_epi8(afterNext, Splat(kQPLF)));
    const uint32_t drop = escapes << 1 | escapes << 2 | softBreaks | softBreaks << 1 | crlf << 2;
    const __m256i bytes = _mm256_blendv_epi8(v, EscapedBytes(next, afterNext), _mm256_andnot_si256(nextEnds, isEquals));
    if (PutKept(bytes, ~drop, out)) {
      st.i += 32 + PastTheBlock(escapes, softBreaks, crlf);
      return;
    }
  }
  const uint32_t specials = Mask(_mm256_or_si256(LineEnd(v), isEquals)) | held;
  const size_t run = specials == 0 ? 32 : static_cast<size_t>(__builtin_ctz(specials));
  if (run != 0) {
    if (st.runLength != 0) {  // the held white space is followed by text
      out.PutRun(src + st.runStart, st.runLength);
      st.runLength = 0;
    }
    out.PutRun(src + st.i, run);
    st.i += run;
  }
  if (specials != 0) QuotedPrintableDecodeStep(src, length, st, out);
}

// The masks of one block at p that the register decode works from, "="
// that the block before consumed (its `carry`: none, one or two first
// bytes) taken out. p[33] must exist.
struct QPDecodeMasks {
  uint32_t equals;      // "=" that introduce something
  uint32_t softBreaks;  // of them, those followed by CR or LF
  uint32_t crlf;        // of those, followed by CR LF (three bytes dropped)
  uint32_t ends;        // bytes followed by CR or LF
  uint32_t pairs;       // bytes followed by CR LF
  uint32_t blocked;     // nonzero when the block needs the steps
};

TEXTCODECS_AVX2_INLINE QPDecodeMasks QPMasks(__m256i isEquals, __m256i next, __m256i afterNext, __m256i held,
                                             __m256i nextEnds, uint32_t carry) {
  QPDecodeMasks m;
  m.ends = Mask(nextEnds);
  m.pairs = Mask(_mm256_and_si256(_mm256_cmpeq_epi8(next, Splat(kQPCR)), _mm256_cmpeq_epi8(afterNext, Splat(kQPLF))));
  m.equals = Mask(isEquals) & ~carry;
  m.softBreaks = m.equals & m.ends;
  m.crlf = m.softBreaks & m.pairs;
  m.blocked = (Mask(held) & ~carry) | (m.equals & (m.equals << 1 | m.equals << 2));
  return m;
}

// What the escapes and soft breaks of a block consume past its end, as the
// next block's carry, from the block's "=" (`equals`, the carry taken out
// or not), the bytes followed by CR or LF and those followed by CR LF. It
// looks at the last two bytes only, which no carry touches, so the next
// block's carry need not wait on this one's.
TEXTCODECS_AVX2_INLINE uint32_t QPCarry(uint32_t equals, uint32_t ends, uint32_t pairs) {
  const uint32_t softBreaks = equals & ends;
  return (1u << PastTheBlock(equals & ~ends, softBreaks, softBreaks & pairs)) - 1;
}

// One block at p decoded in the register, when it can be: no held white
// space, and "=" at least three apart. The first bytes that `carry` marks
// (none, one or two) are the digits, or the LF, of what the block before
// consumed past its end; they are dropped, and `carry` becomes what this
// block consumes past its own. Each "=" followed by CR or LF is a soft break
// (with the LF after its CR), dropped; every other "=" is an escape whose
// byte takes its place, its two digit positions dropped. False, with
// nothing written, when the block needs the steps (or the output has no
// room for a whole block). `clean` becomes whether the block had no "=".
template <typename Sink>
TEXTCODECS_AVX2_INLINE bool QPDecodeInRegister(const uint8_t* p, uint32_t& carry, Sink& out, bool& clean) {
  const __m256i v = Load(p);
  const __m256i next = Load(p + 1);
  const __m256i afterNext = Load(p + 2);
  const __m256i isEquals = _mm256_cmpeq_epi8(v, Splat('='));
  const __m256i nextEnds = LineEnd(next);
  const QPDecodeMasks m =
      QPMasks(isEquals, next, afterNext, _mm256_and_si256(Blank(v), BlankOrLineEnd(next)), nextEnds, carry);
  if (m.blocked != 0) return false;
  const uint32_t escapes = m.equals & ~m.softBreaks;
  const uint32_t drop = escapes << 1 | escapes << 2 | m.softBreaks | m.softBreaks << 1 | m.crlf << 2 | carry;
  const __m256i bytes = _mm256_blendv_epi8(v, EscapedBytes(next, afterNext), _mm256_andnot_si256(nextEnds, isEquals));
  if (!PutKept(bytes, ~drop, out)) return false;
  const uint32_t all = Mask(isEquals);
  carry = QPCarry(all, m.ends, m.pairs);
  clean = all == 0;
  return true;
}

// The steps through the block at i (its first bytes consumed as `carry`
// says) and any white space held at its end; gives where they stop.
template <typename Sink>
TEXTCODECS_AVX2_INLINE size_t QPDecodeSteps(const uint8_t* src, size_t length, size_t i, uint32_t carry,
                                            QuotedPrintableDecodeState& st, Sink& out) {
  st.i = i + static_cast<size_t>(__builtin_popcount(carry));
  while (st.i < length && (st.i < i + 32 || st.runLength != 0)) QuotedPrintableDecodeStep(src, length, st, out);
  return st.i;
}

// The writing pass near the output's end: the walks' loops stop once fewer
// than kTailRoom bytes are left to write (a clean pair stores 64), and the
// end takes single blocks while their 32-byte stores fit. Where they no
// longer do but 34 input bytes or more are left, every block would fail its
// store and fall to the steps, byte by byte (short text with escapes: the
// output is shorter than the input), so the rest is written into a buffer
// on the stack with room for the stores and copied out exactly.
constexpr size_t kTailRoom = 64;

// Whether the output has room for the loops' whole stores (a count always
// has).
TEXTCODECS_AVX2_INLINE bool QPRoomForBlocks(const FastSink& out) { return out.Room() >= kTailRoom; }
TEXTCODECS_AVX2_INLINE bool QPRoomForBlocks(const DecodeCountingSink&) { return true; }

// n <= 64 bytes from `from` to `to`, exactly.
TEXTCODECS_AVX2_INLINE void QPCopyTail(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 32) {
    Store(to, Load(from));
    Store(to + n - 32, Load(from + n - 32));
  } else if (n >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
  } else if (n >= 8) {
    __builtin_memcpy(to, from, 8);
    __builtin_memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    __builtin_memcpy(to, from, 4);
    __builtin_memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// The end of a walk from st.i on: single blocks while 34 bytes are left,
// then the steps.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeBlocksAndSteps(const uint8_t* src, size_t length, QuotedPrintableDecodeState& st,
                                                   Sink& out) {
  while (st.i < length && length - st.i >= 34) QPDecodeBlock(src, length, st, out);
  while (st.i < length) QuotedPrintableDecodeStep(src, length, st, out);
}

// A bit for each byte of the 32 at p that stops a copy: "=", and a space or
// tab followed by one of them or by a line end (white space that a line end
// may strip). p[32] must exist.
TEXTCODECS_AVX2_INLINE uint32_t QPDecodeStops(const uint8_t* p) {
  const __m256i v = Load(p);
  return Mask(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, Splat('=')), _mm256_and_si256(Blank(v), BlankOrLineEnd(Load(p + 1)))));
}

// AddressSanitizer does not see into asm statements. In its builds each
// asm statement below is preceded by a plain read of the last input byte
// it may read (and the escape walk by a rewrite of the last output byte it
// may store, with the byte it holds), so that the sanitizer checks how far
// it reaches; elsewhere these are nothing.
#if defined(__SANITIZE_ADDRESS__)
#define TEXTCODECS_QP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTCODECS_QP_ASAN 1
#endif
#endif

TEXTCODECS_AVX2_INLINE void QPAsmReads([[maybe_unused]] const uint8_t* last) {
#if TEXTCODECS_QP_ASAN
  (void)*static_cast<const volatile uint8_t*>(last);
#endif
}

TEXTCODECS_AVX2_INLINE void QPAsmWrites([[maybe_unused]] uint8_t* last) {
#if TEXTCODECS_QP_ASAN
  volatile uint8_t* const byte = last;
  *byte = *byte;
#endif
}

// The i386 asm statements' one step per block: the 32 bytes at p + off
// into %[v], their held white space (a space or tab followed by one of
// them or by a line end) into %[h] and their "=" into %[e], from the
// constants %[bol], %[blank] and %[eq]; %[t] and %[u] are scratch (%[h] may
// be %[t], %[e] may be %[u]).
// clang-format off
#define TEXTCODECS_QP_BLOCK_MASKS_ASM(off, v, h, e) \
  "vmovdqu " #off "(%[p]), %[" #v "]\n\t"          \
  "vmovdqu " #off "+1(%[p]), %[t]\n\t"             \
  "vpshufb %[t], %[bol], %[u]\n\t"                 \
  "vpcmpeqb %[t], %[u], %[u]\n\t"                  \
  "vpshufb %[" #v "], %[blank], %[t]\n\t"          \
  "vpcmpeqb %[" #v "], %[t], %[t]\n\t"             \
  "vpand %[u], %[t], %[" #h "]\n\t"                \
  "vpcmpeqb %[eq], %[" #v "], %[" #e "]\n\t"
// clang-format on

// i386: whether the 64 bytes at p (p[64] readable) hold no stops, the two
// blocks left in a and b for a copy. One asm statement with its registers
// written out: each of the four loads is read once, and the test needs
// five vector registers beside its three constants. (Left to itself GCC
// read each block three times as memory operands, and the clean pairs were
// bound by the loads; with the loads held by register barriers it shared
// them with the block step that follows a failed test, and moved and
// spilled them every pair.)
TEXTCODECS_AVX2_INLINE bool QPPairClean(const uint8_t* p, __m256i& a, __m256i& b) {
  const __m256i equals = Splat('=');
  const __m256i blank = BlankTable();
  const __m256i blankOrEnd = BlankOrLineEndTable();
  __m256i t, u, stops;
  bool clean;
  QPAsmReads(p + 64);
  __asm__(
      TEXTCODECS_QP_BLOCK_MASKS_ASM(0, a, t, u)
      "vpor %[u], %[t], %[s]\n\t"
      TEXTCODECS_QP_BLOCK_MASKS_ASM(32, b, t, u)
      "vpor %[u], %[t], %[t]\n\t"
      "vpor %[t], %[s], %[s]\n\t"
      "vptest %[s], %[s]"
      : [a] "=&x"(a), [b] "=&x"(b), [t] "=&x"(t), [u] "=&x"(u), [s] "=&x"(stops), "=@ccz"(clean)
      : [p] "r"(p),
        "m"(*reinterpret_cast<const uint8_t(*)[65]>(p)), [eq] "x"(equals), [blank] "x"(blank), [bol] "x"(blankOrEnd));
  return clean;
}

// i386: the "=" and the held white space (a space or tab followed by one of
// them or by a line end) of the 32 bytes at p (p[32] readable), as bits.
// One asm statement, as QPPairClean: each of the two loads is read once
// (GCC read the block three times and the next bytes twice, as memory
// operands).
TEXTCODECS_AVX2_INLINE void QPBlockMasks(const uint8_t* p, uint32_t& equals, uint32_t& held) {
  const __m256i equalsSplat = Splat('=');
  const __m256i blank = BlankTable();
  const __m256i blankOrEnd = BlankOrLineEndTable();
  __m256i v, t, u;
  QPAsmReads(p + 32);
  __asm__(
      TEXTCODECS_QP_BLOCK_MASKS_ASM(0, v, t, u)
      "vpmovmskb %[t], %[h]\n\t"
      "vpmovmskb %[u], %[e]"
      : [v] "=&x"(v), [t] "=&x"(t), [u] "=&x"(u), [e] "=r"(equals), [h] "=r"(held)
      : [p] "r"(p), "m"(*reinterpret_cast<const uint8_t(*)[33]>(p)), [eq] "x"(equalsSplat), [blank] "x"(blank),
        [bol] "x"(blankOrEnd));
}

// Whether the last n bytes (1 to 64) of the length at src (at least 33)
// are written as they are: no "=", no space or tab followed by white space
// or a line end, and no space or tab last (the end strips it).
TEXTCODECS_AVX2_INLINE bool QPTailCopies(const uint8_t* src, size_t length, size_t n) {
  const uint8_t last = src[length - 1];
  if (last == '=' || last == kQPSpace || last == kQPTab) return false;
  // The bytes before the last, each with the byte after it: the block
  // ending there, its bits before the tail cleared, and the block at the
  // tail's start where it holds more than 32 of them.
  const size_t before = 33 - n;  // bytes of that block before the tail, when n <= 33
  uint32_t stops = QPDecodeStops(src + length - 33);
  if (n <= 33) {
    stops = before >= 32 ? 0 : stops >> before;
  } else {
    stops |= QPDecodeStops(src + length - n);
  }
  return stops == 0;
}

// The end of a walk from the block at i (its first bytes consumed as
// `carry` says): where the last block decoded had no "=" (`sparse`), a tail
// of up to 64 bytes without stops is copied (or counted) at once; the
// writing pass's blocks go through the buffer once the output has no room
// for their stores. (Tested after blocks with "=" too, the tail's test cost
// short text dense in escapes 3-10 %.)
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeEnd(const uint8_t* src, size_t length, size_t i, uint32_t carry,
                                        QuotedPrintableDecodeState& st, Sink& out, bool sparse) {
  st.i = i + static_cast<size_t>(__builtin_popcount(carry));
  if (sparse && length >= 33 && st.i < length && length - st.i <= 64 && st.runLength == 0 &&
      QPTailCopies(src, length, length - st.i)) {
    const size_t n = length - st.i;
    if constexpr (kStores<Sink>) {
      uint8_t* const o = out.Reserve(n);
      if (o != nullptr) {
        QPCopyTail(o, src + st.i, n);
        out.Advance(o + n);
        st.i = length;
        return;
      }
    } else {
      out.count += n;
      st.i = length;
      return;
    }
  }
  if constexpr (kStores<Sink>) {
    // A block's store needs 32 bytes of room; the steps (under 34 input
    // bytes left) write exactly.
    while (st.i < length && length - st.i >= 34 && out.Room() >= 32) QPDecodeBlock(src, length, st, out);
    if (st.i < length && length - st.i >= 34) {
      const size_t room = out.Room();  // under 32
      uint8_t buffer[kTailRoom + 32];
      FastSink tail(buffer, room + kTailRoom, src + length);
      QPDecodeBlocksAndSteps(src, length, st, tail);
      TEXTCODECS_CHECK(tail.Room() == kTailRoom);
      uint8_t* const o = out.Reserve(room);
      QPCopyTail(o, buffer, room);
      out.Advance(o + room);
    }
    while (st.i < length) QuotedPrintableDecodeStep(src, length, st, out);
  } else {
    QPDecodeBlocksAndSteps(src, length, st, out);
  }
}

// Where "=" are dense, the counting pass takes 512 bytes (1024 on i386,
// 256 near the end) at a time without a branch per block: every "=" drops
// two bytes and every "=" CR LF one more, wherever the blocks cut them, so
// the count is the chunk's length less those, summed in byte lanes (on
// i386 in a scalar register). The tests of the register decode are
// gathered for the whole chunk; a chunk that fails them is counted block by
// block. Where they are rare, both passes copy (or count) 64 or 32 bytes
// with no "=" at once and take the other blocks one by one; two such blocks
// in a row switch to the dense walk, and a dense chunk with at most one "="
// back.
constexpr size_t kCountBlocks = 8;
// Where 512 bytes are left the chunk takes 16 blocks: the call, the sums
// and the next block's carry are paid once for twice the bytes (at most 48
// dropped a byte lane, well inside a byte). On i386, 32 blocks where 1024
// bytes are left, its fixed cost spread over twice the blocks again (it
// sums in a scalar register there, which no byte lane bounds): counting
// pass at 1 MiB 43.2 -> 39.4 us; 64 blocks gained nothing more.
constexpr size_t kCountWide = sizeof(void*) == 4 ? 32 : 16;

// i386, a block of the lean chunk after its first (so with no lead): adds
// its held white space and its "=" closer than three or before a CR (as
// QPCountChunk's lean test) to `blocked` and gives its "=". One asm
// statement with its eight registers written out: the "=" and both nibble
// tables stay in registers, each of the three loads is read once (the
// third as a memory operand) and each value is used up before the next
// needs its register. The compiler's form reloaded a table from the stack
// every block (19 instructions a block against 15; counting pass at 1 MiB,
// every 40 B 29.8 -> 28.6 us). Read as memory operands in place of the
// loads, the block cost more than it saved (33.6 against 33.5 us before
// the "=" were counted in scalar registers), and the full chunk's block
// written the same way, its CR and LF from memory, gained nothing (35.3
// against 34.9 us on text).
TEXTCODECS_AVX2_INLINE __m256i QPLeanBlock386(const uint8_t* b, __m256i& blocked, __m256i equals, __m256i blankTable,
                                              __m256i blankOrEndTable, const __m256i& bit30) {
  using Block = const uint8_t(*)[32];
  __m256i v, t, n, u;
  QPAsmReads(b + 33);
  __asm__(
      "vmovdqu %[b0], %[v]\n\t"
      "vpshufb %[v], %[blank], %[t]\n\t"
      "vpcmpeqb %[v], %[t], %[t]\n\t"
      "vpcmpeqb %[eq], %[v], %[v]\n\t"
      "vmovdqu %[b1], %[n]\n\t"
      "vpshufb %[n], %[bol], %[u]\n\t"
      "vpcmpeqb %[n], %[u], %[u]\n\t"
      "vpand %[u], %[t], %[t]\n\t"
      "vpor %[t], %[blocked], %[blocked]\n\t"
      "vpor %[k30], %[n], %[n]\n\t"
      "vpcmpeqb %[eq], %[n], %[n]\n\t"
      "vpcmpeqb %[b2], %[eq], %[t]\n\t"
      "vpor %[t], %[n], %[n]\n\t"
      "vpand %[v], %[n], %[n]\n\t"
      "vpor %[n], %[blocked], %[blocked]"
      : [v] "=&x"(v), [t] "=&x"(t), [n] "=&x"(n), [u] "=&x"(u), [blocked] "+x"(blocked)
      : [b0] "m"(*reinterpret_cast<Block>(b)), [b1] "m"(*reinterpret_cast<Block>(b + 1)),
        [b2] "m"(*reinterpret_cast<Block>(b + 2)), [eq] "x"(equals), [blank] "x"(blankTable),
        [bol] "x"(blankOrEndTable), [k30] "m"(bit30));
  return v;
}

// Counts the kBlocks blocks at p (32 * kBlocks + 2 bytes readable) into
// `count`, their first bytes consumed as `carry` says, and sets `carry` for
// the block after them. Gives twice their "=" and once their "=" CR LF, or
// -1, with nothing counted, when a block has held white space or "=" closer
// than three. (Not inlined: inlined, the compiler shares its loads with the
// block walk that follows a failure and keeps them all on the stack.)
//
// kLean: the chunk takes no "=" CR at all (it fails on one, as on
// held white space), so every "=" drops two bytes and no "=" CR LF is looked
// for: two operations less a block, where the vector units are the limit.
// Otherwise, on x86-64, `*breaksSeen` says (where the chunk is counted)
// whether it held a "=" CR LF.
template <size_t kBlocks, bool kLean = false>
__attribute__((noinline)) TEXTCODECS_AVX2 int QPCountChunk(const uint8_t* p, uint32_t& carry, size_t& count,
                                                           bool* breaksSeen = nullptr) {
  // The bytes `carry` consumes, as a vector of the first block.
  const __m256i lead = _mm256_cmpgt_epi8(Splat(static_cast<uint8_t>(__builtin_popcount(carry))),
                                         _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
  constexpr bool kSplitSums = sizeof(void*) == 8;
  // The split sums count each "=" once and double them after the loop. On
  // i386 the "=" and the "=" CR LF are counted in a scalar register instead
  // (their masks' population): `dropped` stays zero there, and its sum
  // after the loop adds nothing.
  __m256i dropped = _mm256_setzero_si256();  // per byte lane, at most 1 a block
  __m256i breaks = _mm256_setzero_si256();   // "=" CR LF, when summed apart
  __m256i blocked = _mm256_setzero_si256();
  __m256i isEquals = lead, crlf = lead;
  uint32_t scalarDropped = 0;  // i386: the bytes dropped so far
  // Each block's sums and tests are kept in a register block by block:
  // left to itself, the compiler moves them past the branch below and keeps
  // every block's vectors on the stack until then.
  if constexpr (kSplitSums) {
    // With sixteen vector registers the "=" and the "=" CR LF are summed
    // apart (one operation less a block; doubled after the loop).
#pragma GCC unroll 16
    for (size_t k = 0; k < kBlocks; ++k) {
      const uint8_t* b = p + 32 * k;
      const __m256i v = Load(b);
      const __m256i next = Load(b + 1);
      const __m256i afterNext = Load(b + 2);
      isEquals = _mm256_cmpeq_epi8(v, Splat('='));
      __m256i held = _mm256_and_si256(Blank(v), BlankOrLineEnd(next));
      if (k == 0) {
        isEquals = _mm256_andnot_si256(lead, isEquals);
        held = _mm256_andnot_si256(lead, held);
      }
      if constexpr (kLean) {
        // "=" or CR one on as one test: both are 0x3D with bit 0x30 set
        // (so are 0x1D and "-", which then fail the chunk too).
        static_assert(('=' | 0x30) == '=' && (kQPCR | 0x30) == '=', "one test for two bytes");
        const __m256i close = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(next, Splat(0x30)), Splat('=')),
                                              _mm256_cmpeq_epi8(afterNext, Splat('=')));
        blocked = _mm256_or_si256(blocked, _mm256_or_si256(held, _mm256_and_si256(isEquals, close)));
        dropped = _mm256_sub_epi8(dropped, isEquals);
        __asm__ volatile("" : "+x"(dropped), "+x"(blocked));
      } else {
        const __m256i close =
            _mm256_or_si256(_mm256_cmpeq_epi8(next, Splat('=')), _mm256_cmpeq_epi8(afterNext, Splat('=')));
        blocked = _mm256_or_si256(blocked, _mm256_or_si256(held, _mm256_and_si256(isEquals, close)));
        crlf = _mm256_and_si256(isEquals, _mm256_and_si256(_mm256_cmpeq_epi8(next, Splat(kQPCR)),
                                                           _mm256_cmpeq_epi8(afterNext, Splat(kQPLF))));
        dropped = _mm256_sub_epi8(dropped, isEquals);
        breaks = _mm256_sub_epi8(breaks, crlf);
        __asm__ volatile("" : "+x"(dropped), "+x"(breaks), "+x"(blocked));
      }
    }
  } else {
    // i386's eight registers: each of the three loads read once and used
    // up before the next (the barriers hold that order, and the pragma the
    // unrolling they would otherwise stop). Left to itself, the compiler
    // read the block ten times, as memory operands, and its constants from
    // the stack: the loads were the limit (counting pass at 1 MiB, one "="
    // every 40 B or 8 B, about 0.77 of the time). The "=" and the "=" CR LF
    // are counted off the vector units, by the population of their masks in
    // a scalar register, which leaves no vector sum: two or three vector
    // operations less a block, where the vector units are the limit
    // (counting pass at 1 MiB, text 40.2 -> 35.2 us, every 40 B 32.5 ->
    // 29.8).
    const __m256i bit30 = Splat(0x30);
#pragma GCC unroll 32
    for (size_t k = 0; k < kBlocks; ++k) {
      const uint8_t* b = p + 32 * k;
      if constexpr (kLean) {
        if (k > 0) {  // the first block has the lead to clear: below
          isEquals = QPLeanBlock386(b, blocked, Splat('='), BlankTable(), BlankOrLineEndTable(), bit30);
          scalarDropped += 2 * static_cast<uint32_t>(__builtin_popcount(Mask(isEquals)));
          __asm__ volatile("" : "+x"(blocked), "+r"(scalarDropped));
          continue;
        }
      }
      __m256i v = Load(b);
      __asm__("" : "+x"(v));
      isEquals = _mm256_cmpeq_epi8(v, Splat('='));
      __m256i blank = Blank(v);
      if (k == 0) {
        isEquals = _mm256_andnot_si256(lead, isEquals);
        blank = _mm256_andnot_si256(lead, blank);
      }
      __m256i next = Load(b + 1);
      __asm__("" : "+x"(next));
      blocked = _mm256_or_si256(blocked, _mm256_and_si256(blank, BlankOrLineEnd(next)));
      if constexpr (kLean) {
        // As above: "=" or CR one on in one test, and no "=" CR LF summed.
        __m256i close = _mm256_cmpeq_epi8(_mm256_or_si256(next, Splat(0x30)), Splat('='));
        __asm__("" : "+x"(blocked), "+x"(close));
        __m256i afterNext = Load(b + 2);
        __asm__("" : "+x"(afterNext));
        close = _mm256_or_si256(close, _mm256_cmpeq_epi8(afterNext, Splat('=')));
        blocked = _mm256_or_si256(blocked, _mm256_and_si256(isEquals, close));
        scalarDropped += 2 * static_cast<uint32_t>(__builtin_popcount(Mask(isEquals)));
        __asm__ volatile("" : "+x"(blocked), "+r"(scalarDropped));
        continue;
      }
      __m256i close = _mm256_cmpeq_epi8(next, Splat('='));
      __m256i cr = _mm256_and_si256(isEquals, _mm256_cmpeq_epi8(next, Splat(kQPCR)));
      __asm__("" : "+x"(blocked), "+x"(close), "+x"(cr));
      __m256i afterNext = Load(b + 2);
      __asm__("" : "+x"(afterNext));
      close = _mm256_or_si256(close, _mm256_cmpeq_epi8(afterNext, Splat('=')));
      blocked = _mm256_or_si256(blocked, _mm256_and_si256(isEquals, close));
      crlf = _mm256_and_si256(cr, _mm256_cmpeq_epi8(afterNext, Splat(kQPLF)));
      scalarDropped += 2 * static_cast<uint32_t>(__builtin_popcount(Mask(isEquals))) +
                       static_cast<uint32_t>(__builtin_popcount(Mask(crlf)));
      __asm__ volatile("" : "+x"(blocked), "+r"(scalarDropped));
    }
  }
  if (!_mm256_testz_si256(blocked, blocked)) return -1;
  if constexpr (kLean && kSplitSums) {
    dropped = _mm256_add_epi8(dropped, dropped);
  } else if constexpr (!kLean && kSplitSums) {
    if (breaksSeen != nullptr) *breaksSeen = !_mm256_testz_si256(breaks, breaks);
    dropped = _mm256_add_epi8(_mm256_add_epi8(dropped, dropped), breaks);
  }
  const __m256i sums = _mm256_sad_epu8(dropped, _mm256_setzero_si256());
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const size_t total =
      static_cast<size_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half)))) + scalarDropped;
  const uint32_t last = Mask(isEquals);
  const uint32_t ends = Mask(LineEnd(Load(p + 32 * kBlocks - 31)));
  const uint32_t past = QPCarry(last, ends, kLean ? 0 : Mask(crlf));
  count += 32 * kBlocks - total - static_cast<size_t>(__builtin_popcount(carry)) +
           static_cast<size_t>(__builtin_popcount(past));
  carry = past;
  return static_cast<int>(total);
}

// QPCountChunk over kCountWide blocks where `wide`, else kCountBlocks.
template <bool kLean = false>
TEXTCODECS_AVX2_INLINE int QPCountChunkOf(bool wide, const uint8_t* p, uint32_t& carry, size_t& count,
                                          bool* breaksSeen = nullptr) {
  return wide ? QPCountChunk<kCountWide, kLean>(p, carry, count, breaksSeen)
              : QPCountChunk<kCountBlocks, kLean>(p, carry, count, breaksSeen);
}

// i386, the counting run's test of the 64 bytes at p (p[64] readable):
// whether they hold no stops, the first block's held white space and "="
// left in `held` and `equals` for the block step that follows a failed
// test, so that it need not classify the block again. One asm statement
// for the same reasons as QPPairClean: each load read once, the three
// constants in registers.
TEXTCODECS_AVX2_INLINE bool QPCountPairClean(const uint8_t* p, __m256i& held, __m256i& equals) {
  const __m256i eq = Splat('=');
  const __m256i blank = BlankTable();
  const __m256i blankOrEnd = BlankOrLineEndTable();
  __m256i a, t, u;
  bool clean;
  QPAsmReads(p + 64);
  __asm__(
      TEXTCODECS_QP_BLOCK_MASKS_ASM(0, a, h, e)
      TEXTCODECS_QP_BLOCK_MASKS_ASM(32, a, t, u)
      "vpor %[u], %[t], %[t]\n\t"
      "vpor %[h], %[e], %[a]\n\t"
      "vpor %[a], %[t], %[t]\n\t"
      "vptest %[t], %[t]"
      : [h] "=&x"(held), [e] "=&x"(equals), [a] "=&x"(a), [t] "=&x"(t), [u] "=&x"(u), "=@ccz"(clean)
      : [p] "r"(p),
        "m"(*reinterpret_cast<const uint8_t(*)[65]>(p)), [eq] "x"(eq), [blank] "x"(blank), [bol] "x"(blankOrEnd));
  return clean;
}

#undef TEXTCODECS_QP_BLOCK_MASKS_ASM

// The writing pass from escape to escape: a block is stored as it is, and
// each of its "=" then writes its byte (an escape) or nothing (a soft
// break) where its output goes and stores the 32 bytes after what it
// consumes just after that, so the block costs a scalar step per "=" and
// no register decode. "=" are taken in order, each clearing the bits of
// what it consumes, so "=" closer than three need no test either. Blocks
// with more than `most` "=" (QPRunMost) are decoded in the register
// instead.
// A block reads kPatchReach bytes from its start and writes up to
// kPatchRoom from its output.
constexpr size_t kPatchReach = 66;
constexpr size_t kPatchRoom = 66;

// The run's form for text like the first n bytes at src (n + 3 readable).
struct QPRunShape {
  // How many "=" a block may hold for the runs to take it: two where "="
  // come alone and no closer than a few dozen bytes on average; one where
  // they are denser, or where escapes come in pairs (two-byte characters,
  // "=C3=A9"), since a block's second step is then often a mispredicted
  // branch and the register decode costs less. (At 1 MiB, two: one "="
  // every 40 B 122 -> 117 us; one: every 8 B 262 -> 242, encoded text 400
  // -> 330.)
  int most;
  // Whether the run tests pairs of blocks first: where "=" come one in 150
  // bytes or fewer, most pairs are clean. (Writing pass at 1 MiB, i386 /
  // native: one "=" every 250 B 0.88 / 0.77 of the time without, every 160
  // B 0.80 / 0.81; every 130 B, 1.03 / 0.98, stays without.)
  bool pairs;
};

TEXTCODECS_AVX2_INLINE QPRunShape QPRunMost(const uint8_t* src, size_t n) {
  int equals = 0, paired = 0;
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i isEquals = _mm256_cmpeq_epi8(Load(src + k), Splat('='));
    equals += __builtin_popcount(Mask(isEquals));
    paired += __builtin_popcount(Mask(_mm256_and_si256(isEquals, _mm256_cmpeq_epi8(Load(src + k + 3), Splat('=')))));
  }
  const bool dense = static_cast<size_t>(equals) * 20 > k;  // more than one "=" in 20 bytes
  return {dense || 4 * paired >= equals ? 1 : 2, static_cast<size_t>(equals) * 150 <= k};
}

enum class QPRunStop { kLimits, kHeld, kDense };
constexpr int kRunDense = 4;

// i386: the block at p written from escape to escape into o (its first
// `carry` bytes consumed by the block before), its "=" (those bits past the
// carry) in `equals`; moves o and carry past it. The walk through the "="
// moves a pointer e with its mask shifted along (bit 0 is the byte at e),
// and the output of each byte past the last "=" taken is at its own address
// plus d: three live values in place of an index, a cursor and the block's
// start, for i386's six free registers. (x86-64 keeps the form in
// QPWriteRun, whose values fit its registers; this one measured no faster
// there.) i386 only: the asm moves the pointer e and the difference d with
// 32-bit adds and subtracts, so e + d (d wrapping) is the output address
// only where addresses are 32 bits.
#if defined(__i386__)
TEXTCODECS_AVX2_INLINE void QPWalkEscapes386(const uint8_t* p, uint8_t*& o, uint32_t& carry, uint32_t equals) {
  Store(o, Load(p + carry));
  if (equals == 0) {
    o += 32 - carry;
    carry = 0;
    return;
  }
  uintptr_t d = reinterpret_cast<uintptr_t>(o) - reinterpret_cast<uintptr_t>(p) - carry;
  const uint8_t* e = p;
  uint32_t rel = equals;
  // One asm statement with its registers written out: rel, e, d, the
  // table and two scratch values are the six free registers (GCC kept rel
  // and the table on the stack, a store and two loads an "=").
  //   1: to the next "=" (bit 0 of rel: the byte at e);
  //   2: an escape: its byte at e + d, then the 32 bytes after its digits
  //      one place after that, e past the digits and d two less;
  //   3: a byte under 14 after the "=": a soft break when it is CR or LF
  //      (its bit in 0x2400), else an escape with an invalid digit;
  //   4: a soft break of 2 bytes, or 3 for CR LF: the 32 bytes after it
  //      stored where its "=" would go.
  // BMI1 is neither in the target nor checked at dispatch: a processor
  // without it runs tzcnt as bsf, which gives the same count here, as rel is
  // never zero at 1 and nothing reads the flags either sets.
  static_assert(kQPCR == 13 && kQPLF == 10, "line ends as bits of 0x2400");
  uint32_t scratch, first;
  __m256i y;
  QPAsmReads(p + kPatchReach - 1);
  QPAsmWrites(o + kPatchRoom - 1);
  __asm__ volatile(
      "1:\n\t"
      "tzcntl %[rel], %%ecx\n\t"
      "addl %%ecx, %[e]\n\t"
      "shrl %%cl, %[rel]\n\t"
      "movzbl 1(%[e]), %[first]\n\t"
      "cmpl $13, %[first]\n\t"
      "jbe 3f\n"
      "2:\n\t"
      "movzbl 2(%[e]), %%ecx\n\t"
      "movzbl 256(%[tab],%%ecx), %%ecx\n\t"
      "orb (%[tab],%[first]), %%cl\n\t"
      "addl $3, %[e]\n\t"
      "subl $2, %[d]\n\t"
      "movb %%cl, -1(%[e],%[d])\n\t"
      "vmovdqu (%[e]), %[y]\n\t"
      "vmovdqu %[y], (%[e],%[d])\n\t"
      "shrl $3, %[rel]\n\t"
      "jnz 1b\n\t"
      "jmp 5f\n"
      "3:\n\t"
      "movl $0x2400, %%ecx\n\t"
      "btl %[first], %%ecx\n\t"
      "jnc 2b\n\t"
      "movl $2, %%ecx\n\t"
      "cmpl $13, %[first]\n\t"
      "jne 4f\n\t"
      "cmpb $10, 2(%[e])\n\t"
      "jne 4f\n\t"
      "movl $3, %%ecx\n"
      "4:\n\t"
      "addl %%ecx, %[e]\n\t"
      "subl %%ecx, %[d]\n\t"
      "vmovdqu (%[e]), %[y]\n\t"
      "vmovdqu %[y], (%[e],%[d])\n\t"
      "shrl %%cl, %[rel]\n\t"
      "jnz 1b\n"
      "5:"
      : [rel] "+r"(rel), [e] "+r"(e), [d] "+r"(d), [first] "=&r"(first), "=&c"(scratch), [y] "=&x"(y)
      : [tab] "r"(&kEscapeDigits)
      : "cc", "memory");
  // e is past what the last "=" consumed: any of it past the block is the
  // next block's carry. Taken by a branch, mostly predicted as none: with a
  // conditional move the next block's mask, and so its whole walk, waited on
  // this block's walk.
  if (e > p + 32) {
    carry = static_cast<uint32_t>(e - (p + 32));
    __asm__("" : "+r"(carry));  // keeps the branch
  } else {
    // A zero of its own: the compiler would take the walk's mask, zero here
    // too, and so the chain again.
    __asm__("xorl %0, %0" : "=r"(carry) : : "cc");
  }
  o = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) + 32 + carry + d);
}
#endif

// On i386 the runs start on a 64-byte line, so that where their loops
// fall, and so their speed, does not move with the code around them (the
// same code of a run measured up to 10 % apart between builds). x86-64
// keeps the usual 16.
constexpr size_t kRunAlign = sizeof(void*) == 4 ? 64 : 16;

// Decodes blocks from p on (`carry` of its first bytes consumed, 0 to 2)
// into o, the output of p + carry, while a block starts at or before
// inLast and its output at or before outLast; moves p, o and carry past
// them. kHeld when it stopped at a block with white space a line end may
// strip (for the steps), kLimits at the limits. With kPairs, a block
// without carry and the one after it are stored on one test when neither
// has a stop (a second instance, so that the dense rows keep their
// registers). Without kDecode every block goes from escape to escape,
// whatever `most` says: where "=" come one in 20 bytes or fewer a block of
// many is rare, and without the register decode's constants the i386 loop
// keeps its own in registers (writing pass at 1 MiB, i386: one "=" every
// 250 B 0.82 of the time, every 40 B 0.84); a block of more than
// kRunDense "=" stops such a run (kDense), for the run with the decode.
template <bool kPairs, bool kDecode>
__attribute__((noinline, aligned(kRunAlign))) TEXTCODECS_AVX2 QPRunStop QPWriteRun(
    const uint8_t*& pRef, const uint8_t* inLast, uint8_t*& oRef, const uint8_t* outLast, uint32_t& carryRef, int most) {
  const uint8_t* p = pRef;
  uint8_t* o = oRef;
  uint32_t carry = carryRef;
  QPRunStop stop = QPRunStop::kLimits;
  // The last start of a pair, for i386's pairs test alone (the other
  // instances drop it). Declared in that branch, it changed how GCC
  // allotted the pairs run's registers.
  const uint8_t* const pairLast = inLast - 32;
  for (; p <= inLast && o <= outLast; p += 32) {
    if constexpr (kPairs) {
      // Where "=" are a few hundred bytes apart, most pairs of blocks are
      // clean: stored as they are on one test.
      if constexpr (sizeof(void*) == 4) {
        __m256i a, b;
        if (carry == 0 && p <= pairLast && QPPairClean(p, a, b)) {
          Store(o, a);
          Store(o + 32, b);
          o += 64;
          p += 32;
          continue;
        }
      } else if (carry == 0 && p + 32 <= inLast && (QPDecodeStops(p) | QPDecodeStops(p + 32)) == 0) {
        Store(o, Load(p));
        Store(o + 32, Load(p + 32));
        o += 64;
        p += 32;
        continue;
      }
    }
    const uint32_t lead = (1u << carry) - 1;
#if defined(__i386__)
    if constexpr (!kDecode) {
      // i386 without the decode: the block's masks and its walk as asm
      // statements (QPBlockMasks, QPWalkEscapes386).
      uint32_t equalsBits, heldBits;
      QPBlockMasks(p, equalsBits, heldBits);
      if ((heldBits & ~lead) != 0) {
        stop = QPRunStop::kHeld;
        break;
      }
      const uint32_t equals = equalsBits & ~lead;
      if (__builtin_popcount(equals) > kRunDense) {
        stop = QPRunStop::kDense;
        break;
      }
      QPWalkEscapes386(p, o, carry, equals);
      continue;
    }
#endif
    const __m256i v = Load(p);
    const __m256i next = Load(p + 1);
    const __m256i isEquals = _mm256_cmpeq_epi8(v, Splat('='));
    const __m256i held = _mm256_and_si256(Blank(v), BlankOrLineEnd(next));
    const uint32_t equals = Mask(isEquals) & ~lead;
    if ((Mask(held) & ~lead) != 0) {
      stop = QPRunStop::kHeld;
      break;
    }
    if constexpr (!kDecode) {
      if (__builtin_popcount(equals) > kRunDense) {
        stop = QPRunStop::kDense;
        break;
      }
    }
    // On i386 the register decode is laid out as the expected path: where
    // blocks with one "=" and with more are mixed (text of two-byte
    // characters), the whole call took 0.85 of the time.
    bool decode = kDecode && __builtin_popcount(equals) > most;
    if constexpr (sizeof(void*) == 4) decode = __builtin_expect(decode, 1);
    if (decode) {
      const __m256i afterNext = Load(p + 2);
      const __m256i nextEnds = LineEnd(next);
      const QPDecodeMasks m = QPMasks(isEquals, next, afterNext, held, nextEnds, lead);
      if (m.blocked == 0) {
        const uint32_t escapes = m.equals & ~m.softBreaks;
        const uint32_t drop = escapes << 1 | escapes << 2 | m.softBreaks | m.softBreaks << 1 | m.crlf << 2 | lead;
        const __m256i bytes =
            _mm256_blendv_epi8(v, EscapedBytes(next, afterNext), _mm256_andnot_si256(nextEnds, isEquals));
        o = StoreKept(o, bytes, ~drop);
        if constexpr (sizeof(void*) == 4) {
          // From the last two bytes, which no carry touches, so that the
          // next block need not wait on this one's lead (text 0.96 of the
          // time on i386; x86-64 keeps its code).
          const uint32_t all = Mask(isEquals), breaks = all & m.ends;
          carry = static_cast<uint32_t>(PastTheBlock(all & ~m.ends, breaks, breaks & m.pairs));
        } else {
          carry = static_cast<uint32_t>(PastTheBlock(escapes, m.softBreaks, m.crlf));
        }
        continue;
      }
    }
#if defined(__i386__)  // the walk below is x86-64's
    QPWalkEscapes386(p, o, carry, equals);
    continue;
#endif
    uint8_t* at = o - carry;  // where the output of p would be
    Store(o, Load(p + carry));
    uint32_t left = equals;
    size_t end = 0;
    while (left != 0) {
      const size_t k = static_cast<size_t>(__builtin_ctz(left));
      const uint8_t* const e = p + k;
      const uint32_t first = e[1];
      // A digit (0x30 and up) fails the first compare, which keeps the
      // digits' path short; a byte under 14 is a line end when its bit is
      // set.
      static_assert(kQPCR < 14 && kQPLF < 14, "line ends as bits");
      if (first < 14 && ((1u << kQPCR | 1u << kQPLF) >> first & 1) != 0) {  // a soft break
        const size_t consumed = first == kQPCR && e[2] == kQPLF ? 3 : 2;
        end = k + consumed;
        Store(at + k, Load(p + end));
        at -= consumed;
      } else {
        at[k] = static_cast<uint8_t>(kEscapeDigits.high[first] | kEscapeDigits.low[e[2]]);
        end = k + 3;
        Store(at + k + 1, Load(e + 3));
        at -= 2;
      }
      left = end >= 32 ? 0 : left & (~0u << end);
    }
    carry = end > 32 ? end - 32 : 0;
    o = at + 32 + carry;
  }
  pRef = p;
  oRef = o;
  carryRef = carry;
  return stop;
}

// Whether the first n bytes at src (a multiple of 32) hold at most `most` "=".
constexpr size_t kSparseLook = 1024;

TEXTCODECS_AVX2_INLINE bool QPFewEquals(const uint8_t* src, size_t n, int most = 2) {
  int equals = 0;
  for (size_t k = 0; k < n; k += 32) equals += __builtin_popcount(Mask(_mm256_cmpeq_epi8(Load(src + k), Splat('='))));
  return equals <= most;
}

// Clean pairs of blocks (no "=", no held white space) from p on, while one
// starts at or before last, copied in a loop of its own: in the walk's
// loop, the i386 build keeps the index and the cursor on the stack, a
// store and a load of each a pair. Gives the bytes passed. (The writing
// pass's sparse walk only: the counting pass takes such text with its
// counting run.)
__attribute__((noinline)) TEXTCODECS_AVX2 size_t QPCopyCleanPairs(const uint8_t* p, const uint8_t* last, uint8_t* o,
                                                                  const uint8_t* outLast) {
  const uint8_t* q = p;
  while (q <= last && o <= outLast && (QPDecodeStops(q) | QPDecodeStops(q + 32)) == 0) {
    Store(o, Load(q));
    Store(o + 32, Load(q + 32));
    q += 64;
    o += 64;
  }
  return static_cast<size_t>(q - p);
}

TEXTCODECS_AVX2_INLINE size_t QPCleanPairs(const uint8_t* p, const uint8_t* last, FastSink& out,
                                           const uint8_t* outEnd) {
  uint8_t* const o = out.Reserve(64);
  if (o == nullptr) return 0;
  const size_t n = QPCopyCleanPairs(p, last, o, outEnd - 64);
  out.Advance(o + n);
  return n;
}

// The sparse walk alone, for text whose "=" are rare throughout: clean 64
// or 32 bytes copied (or counted) at once, the other blocks one by one.
template <bool kPairs, typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeSparseWalk(const uint8_t* src, size_t length, Sink& out,
                                               const uint8_t* outEnd = nullptr) {
  QuotedPrintableDecodeState st;
  size_t i = 0;
  uint32_t carry = 0;
  bool clean = true;  // the counting pass tests for a copy only after one, or a block without "="
  while (i < length && length - i >= 66 && st.runLength == 0 && QPRoomForBlocks(out)) {
    const uint8_t* p = src + i;
    if ((kStores<Sink> || clean) && carry == 0) {
      // Where "=" are rarer still, clean 64 bytes at a time in a loop of
      // their own (a call each time), then this block.
      if constexpr (kPairs) {
        i += QPCleanPairs(p, src + length - 66, out, outEnd);
        if (length - i < 66) break;
        p = src + i;
      }
      const uint32_t first = QPDecodeStops(p);
      if ((first | QPDecodeStops(p + 32)) == 0 && PutBlock(p, 64, out)) {
        i += 64;
        continue;
      }
      if (first == 0 && PutBlock(p, 32, out)) {
        i += 32;
        continue;
      }
    }
    if (QPDecodeInRegister(p, carry, out, clean)) {
      i += 32;
      continue;
    }
    i = QPDecodeSteps(src, length, i, carry, st, out);
    carry = 0;
    clean = true;
  }
  QPDecodeEnd(src, length, i, carry, st, out, clean);
}

// What is left block by block from i (its first bytes consumed as `carry`
// says), clean blocks copied or counted as they are, then the steps.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeRest(const uint8_t* src, size_t length, size_t i, uint32_t carry,
                                         QuotedPrintableDecodeState& st, Sink& out) {
  // The counting pass tests for clean blocks only after a copy or a block without "=": on text dense
  // in escapes the test mostly fails, and its branch mispredicts.
  bool clean = true;
  while (i < length && length - i >= 34 && st.runLength == 0 && QPRoomForBlocks(out)) {
    if ((kStores<Sink> || clean) && carry == 0) {
      const uint32_t first = QPDecodeStops(src + i);
      if (length - i >= 66 && (first | QPDecodeStops(src + i + 32)) == 0 && PutBlock(src + i, 64, out)) {
        i += 64;
        continue;
      }
      if (first == 0 && PutBlock(src + i, 32, out)) {
        i += 32;
        continue;
      }
    }
    if (QPDecodeInRegister(src + i, carry, out, clean)) {
      i += 32;
      continue;
    }
    // The steps through a block dense in stops; the walk below, which
    // copies the runs between them, takes a sparse one and the rest.
    if (__builtin_popcount(QPDecodeStops(src + i)) <= 4) break;
    i = QPDecodeSteps(src, length, i, carry, st, out);
    carry = 0;
    clean = true;
  }
  QPDecodeEnd(src, length, i, carry, st, out, clean);
}

// The writing pass: runs of blocks from escape to escape (QPWriteRun), the
// steps where white space is held, the rest block by block. outEnd is the
// end of the output.
TEXTCODECS_AVX2_INLINE void QPDecodeWriteWalk(const uint8_t* src, size_t length, FastSink& out, const uint8_t* outEnd) {
  // Where the first KiB has no "=" the sparse walk's clean 64-byte copies
  // are faster than the pairs run's (4 % on text without "="); with one or
  // two, the pairs run is (one "=" every 1000 B: i386 0.88, x86-64 0.94 of
  // the sparse walk's time).
  if (length >= kSparseLook + 2 && QPFewEquals(src, kSparseLook, 0))
    return QPDecodeSparseWalk<true>(src, length, out, outEnd);
  // Short text: the sparse walk, as the counting pass.
  if (length < 32 * kCountBlocks + 2) return QPDecodeSparseWalk<false>(src, length, out, outEnd);
  const QPRunShape shape = QPRunMost(src, length < kSparseLook + 3 ? length - 3 : kSparseLook);
  bool decode = !shape.pairs && shape.most != 2;  // the run with the register decode
  QuotedPrintableDecodeState st;
  size_t i = 0;
  uint32_t carry = 0;  // as a mask of the first bytes consumed
  if (length >= kPatchReach && static_cast<size_t>(outEnd - out.Reserve(0)) >= kPatchRoom) {
    const uint8_t* const inLast = src + length - kPatchReach;
    const uint8_t* const outLast = outEnd - kPatchRoom;
    while (i < length && src + i <= inLast) {
      const uint8_t* p = src + i;
      uint8_t* o = out.Reserve(0);
      uint32_t n = static_cast<uint32_t>(__builtin_popcount(carry));
      const QPRunStop stop = !decode && shape.pairs ? QPWriteRun<true, false>(p, inLast, o, outLast, n, shape.most)
                             : !decode              ? QPWriteRun<false, false>(p, inLast, o, outLast, n, shape.most)
                                                    : QPWriteRun<false, true>(p, inLast, o, outLast, n, shape.most);
      out.Advance(o);
      i = static_cast<size_t>(p - src);
      carry = (1u << n) - 1;
      if (stop == QPRunStop::kLimits) break;
      if (stop == QPRunStop::kDense) {  // the rest with the register decode
        decode = true;
        continue;
      }
      i = QPDecodeSteps(src, length, i, carry, st, out);
      carry = 0;
      if (static_cast<size_t>(outEnd - out.Reserve(0)) < kPatchRoom) break;
    }
  }
  QPDecodeRest(src, length, i, carry, st, out);
}

// On i386 the counting run's clean pairs loop starts on a 32-byte boundary,
// at one place from a 64-byte boundary: where it fell as the code around
// it moved, one "=" every 250 B took 21.5 or 23.8 us at 1 MiB (core timer,
// best of four), the loop and its instructions unchanged.
#if defined(__i386__) && !defined(__clang__)  // GCC's loop alignment
#define TEXTCODECS_QP_COUNT_RUN __attribute__((noinline, aligned(64), optimize("align-loops=32")))
#else
#define TEXTCODECS_QP_COUNT_RUN __attribute__((noinline))
#endif

// The counting pass's form of the pairs run (QPWriteRun<true, false>), for
// text whose "=" come one in 150 bytes or fewer: clean pairs of blocks
// counted on one test, and each "=" of the other blocks taking away what
// it consumes less what it writes, from its two next bytes. Moves p, count
// and carry (as QPWriteRun) past the blocks that start at or before
// inLast; stops as QPWriteRun without kDecode.
TEXTCODECS_QP_COUNT_RUN TEXTCODECS_AVX2 QPRunStop QPCountRun(const uint8_t*& pRef, const uint8_t* inLast,
                                                             size_t& countRef, uint32_t& carryRef) {
  const uint8_t* p = pRef;
  uint32_t carry = carryRef;
  QPRunStop stop = QPRunStop::kLimits;
  if constexpr (sizeof(void*) == 4) {
    // On i386 the count is kept as its difference from the address, which
    // a clean pair moves both by 64: the pairs loop then only moves p, and
    // the six free registers hold the escape walk's values.
    size_t less = countRef - reinterpret_cast<uintptr_t>(p);
    for (; p <= inLast; p += 32) {
      uint32_t held, equals;
      // The clean pair as the expected path: at one "=" every 250 B the
      // counting run took 0.97 of the time. A failed test hands its first
      // block's classes on.
      if (carry == 0 && p + 32 <= inLast) {
        __m256i heldBytes, equalBytes;
        if (__builtin_expect(QPCountPairClean(p, heldBytes, equalBytes), 1)) {
          p += 32;
          continue;
        }
        held = Mask(heldBytes);
        equals = Mask(equalBytes);
      } else {
        const __m256i v = Load(p);
        const uint32_t lead = (1u << carry) - 1;
        held = Mask(_mm256_and_si256(Blank(v), BlankOrLineEnd(Load(p + 1)))) & ~lead;
        equals = Mask(_mm256_cmpeq_epi8(v, Splat('='))) & ~lead;
      }
      if (held != 0) {
        stop = QPRunStop::kHeld;
        break;
      }
      if (__builtin_popcount(equals) > kRunDense) {
        stop = QPRunStop::kDense;
        break;
      }
      less -= carry;
      if (equals == 0) {
        carry = 0;
        continue;
      }
      // As in the writing run: a pointer e moved from "=" to "=" with its
      // mask shifted along (bit 0 the byte at e).
      const uint8_t* e = p;
      uint32_t rel = equals;
      do {
        const uint32_t skip = static_cast<uint32_t>(__builtin_ctz(rel));
        e += skip;
        rel >>= skip;  // bit 0: the "=" at e
        const uint32_t first = e[1];
        if (first < 14 && ((1u << kQPCR | 1u << kQPLF) >> first & 1) != 0) {  // a soft break
          const uint32_t consumed = first == kQPCR && e[2] == kQPLF ? 3 : 2;
          less -= consumed;
          e += consumed;
          rel >>= consumed;
        } else {
          less -= 2;
          e += 3;
          rel >>= 3;
        }
      } while (rel != 0);
      carry = e > p + 32 ? static_cast<uint32_t>(e - (p + 32)) : 0;
      less += carry;
    }
    pRef = p;
    countRef = less + reinterpret_cast<uintptr_t>(p);
    carryRef = carry;
    return stop;
  }
  size_t count = countRef;
  for (; p <= inLast; p += 32) {
    if (carry == 0 && p + 32 <= inLast && (QPDecodeStops(p) | QPDecodeStops(p + 32)) == 0) {
      count += 64;
      p += 32;
      continue;
    }
    const __m256i v = Load(p);
    const uint32_t lead = (1u << carry) - 1;
    const uint32_t held = Mask(_mm256_and_si256(Blank(v), BlankOrLineEnd(Load(p + 1)))) & ~lead;
    const uint32_t equals = Mask(_mm256_cmpeq_epi8(v, Splat('='))) & ~lead;
    if (held != 0) {
      stop = QPRunStop::kHeld;
      break;
    }
    if (__builtin_popcount(equals) > kRunDense) {
      stop = QPRunStop::kDense;
      break;
    }
    count += 32 - carry;
    uint32_t left = equals;
    uint32_t end = 0;
    while (left != 0) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctz(left));
      const uint32_t first = p[k + 1];
      uint32_t consumed = 3, written = 1;
      if (first == kQPCR || first == kQPLF) {  // a soft break
        consumed = first == kQPCR && p[k + 2] == kQPLF ? 3 : 2;
        written = 0;
      }
      count -= consumed - written;
      end = k + consumed;
      left = end >= 32 ? 0 : left & (~0u << end);
    }
    carry = end > 32 ? end - 32 : 0;
    count += carry;
  }
  pRef = p;
  countRef = count;
  carryRef = carry;
  return stop;
}

// The counting pass walks blocks at a fixed stride of 32 with a carry of
// the bytes the block before consumed, so that no block's loads wait on how
// far the one before reached. A block the register cannot take goes to the
// steps, and the stride starts again where they stop.
template <typename Sink>
TEXTCODECS_AVX2_INLINE void QPDecodeCountWalk(const uint8_t* src, size_t length, Sink& out) {
  QuotedPrintableDecodeState st;
  size_t i = 0;
  uint32_t carry = 0;
  if (length >= kSparseLook + 3 && QPRunMost(src, kSparseLook).pairs) {
    // "=" one in 150 bytes or fewer: the counting run (one "=" every 1000
    // B, 0.8 of the sparse walk's time; text without "=", the same), the steps where white space is held; a block of
    // many "=" leaves the rest to the switching walk below.
    const uint8_t* const inLast = src + length - kPatchReach;
    QPRunStop stop = QPRunStop::kLimits;
    while (i < length && src + i <= inLast) {
      const uint8_t* p = src + i;
      uint32_t n = static_cast<uint32_t>(__builtin_popcount(carry));
      stop = QPCountRun(p, inLast, out.count, n);
      i = static_cast<size_t>(p - src);
      carry = (1u << n) - 1;
      if (stop != QPRunStop::kHeld) break;
      i = QPDecodeSteps(src, length, i, carry, st, out);
      carry = 0;
    }
    if (stop != QPRunStop::kDense) return QPDecodeRest(src, length, i, carry, st, out);
  } else if (length < 32 * kCountBlocks + 2 || QPFewEquals(src, 32 * kCountBlocks)) {
    // Shorter than a counting chunk, or sparse from the start: the sparse walk.
    return QPDecodeSparseWalk<false>(src, length, out);
  }
  bool quiet = true;  // the sparse walk
  size_t busy = 0;    // blocks with "=" in a row there
  constexpr bool kLeanChunks = sizeof(void*) == 8;
  // The dense walk's chunks take no "=" CR: from the second one on, after a
  // full chunk without "=" CR LF (a failed lean first chunk cost text with
  // soft breaks 5-10 % at 1 KiB).
  bool lean = false;
  size_t retry = 1, backoff = 1;  // i386: full chunks before the next lean one
  // The steps run on through held white space, and an escape at the very
  // end takes them up to two bytes past it: test i < length first.
  size_t fast = 0;
  while (i < length && length - i >= 32 * kCountBlocks + 2) {
    const uint8_t* p = src + i;
    size_t blocks = 1;
    if (quiet) {
      if (carry == 0) {
        const uint32_t first = QPDecodeStops(p);
        if (__builtin_expect((first | QPDecodeStops(p + 32)) == 0, 1)) {
          fast += 64;
          i += 64;
          busy = 0;
          continue;
        }
        if (first == 0) {
          fast += 32;
          i += 32;
          continue;
        }
      }
      quiet = ++busy < 2;
      bool clean;
      if (QPDecodeInRegister(p, carry, out, clean)) {
        i += 32;
        continue;
      }
    } else {
      uint32_t chunkCarry = carry;
      size_t chunkCount = 0;
      const bool wide = length - i >= 32 * kCountWide + 2;
      const size_t chunk = wide ? kCountWide : kCountBlocks;
      int dropped = -1;
      if constexpr (kLeanChunks) {
        // Lean chunks until one fails, then full ones until one has no
        // "=" CR LF (text with soft breaks stays on the full ones).
        if (lean) {
          dropped = QPCountChunkOf<true>(wide, p, chunkCarry, chunkCount);
          lean = dropped >= 0;
        }
        if (!lean) {
          bool breaks = true;
          dropped = QPCountChunkOf(wide, p, chunkCarry, chunkCount, &breaks);
          lean = dropped >= 0 && !breaks;
        }
      } else {
        // i386 has no register to spare for the "=" CR LF seen, so a lean
        // chunk is tried after full ones, less often each time one fails.
        if (retry == 0) {
          dropped = QPCountChunkOf<true>(wide, p, chunkCarry, chunkCount);
          if (dropped >= 0) {
            backoff = 1;
          } else {
            backoff = backoff < 512 ? 2 * backoff : backoff;
            retry = backoff;
          }
        } else {
          --retry;
        }
        if (dropped < 0) dropped = QPCountChunkOf(wide, p, chunkCarry, chunkCount);
      }
      carry = chunkCarry;
      fast += chunkCount;
      if (dropped >= 0) {
        i += 32 * chunk;
        quiet = dropped <= 3;  // at most one "="
        busy = 0;
        continue;
      }
      blocks = chunk;
    }
    for (const size_t stop = i + 32 * blocks; i < stop && length - i >= 34;) {
      bool clean;
      if (QPDecodeInRegister(src + i, carry, out, clean)) {
        i += 32;
        continue;
      }
      i = QPDecodeSteps(src, length, i, carry, st, out);
      carry = 0;
    }
  }
  out.count += fast;
  QPDecodeRest(src, length, i, carry, st, out);
}

// Inputs of 64 to kWholeMost bytes are taken whole, without the walks: in
// windows of 32 bytes, the last one ending at the input's end (its bytes
// that the window before holds left to that one), the bytes one and two
// past the input read as zero (no digit, no line end). Where no blank is
// followed by a line end and "=" are at least three apart, every "=" takes
// away two bytes and every "=" CR LF one more, but for an "=" in the last
// two bytes before the final run of blanks, which the decoder drops. (In
// the walks, such an input took two or three register blocks in a chain,
// each waiting on how far the one before reached, and the steps for its
// last bytes.)
constexpr size_t kWholeLeast = 64;
constexpr size_t kWholeMost = 128;

// v moved one byte toward its start, a zero byte entering at its end.
TEXTCODECS_AVX2_INLINE __m256i NextInWindow(__m256i v) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
}

// The lanes of a window before `covered` (0 to 31), which the window
// before it holds.
TEXTCODECS_AVX2_INLINE __m256i LanesBefore(size_t covered) {
  return _mm256_cmpgt_epi8(Splat(static_cast<uint8_t>(covered)),
                           _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                            21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31));
}

// Calls window(v, next, afterNext, at, covered) for each window of the n
// bytes at src in order: at is where the bytes it takes start (a multiple
// of 32), covered how many of its first bytes the window before took (the
// last window's, which ends at the input's end), the loads one and two on
// read where they are in the input.
template <typename Window>
TEXTCODECS_AVX2_INLINE void QPWholeWindows(const uint8_t* src, size_t n, Window&& window) {
  size_t at = 0;
  for (; at + 32 < n; at += 32) {  // windows with the byte after them in the input
    const uint8_t* const p = src + at;
    const __m256i next = Load(p + 1);
    window(Load(p), next, at + 34 <= n ? Load(p + 2) : NextInWindow(next), at, size_t{0});
  }
  const uint8_t* const p = src + n - 32;
  const __m256i v = Load(p);
  const __m256i next = NextInWindow(v);
  window(v, next, NextInWindow(next), at, static_cast<size_t>(src + at - p));
}

// The writing pass's first look at the n bytes at src (kWholeLeast <= n <=
// kWholeMost): their "=" (bit j of word w an "=" at 32 w + j, none where
// `equals` is false) and the end of the body (the input less its final run
// of blanks). False where a blank is followed by a line end, or the last
// window is all blanks (the walks decide).
TEXTCODECS_AVX2_INLINE bool QPWholeLook(const uint8_t* src, size_t n, uint32_t (&equals)[kWholeMost / 32], bool& any,
                                        const uint8_t*& body) {
  __m256i held = _mm256_setzero_si256();
  __m256i seen = _mm256_setzero_si256();
  __m256i blanks = _mm256_setzero_si256();  // of the last window
  QPWholeWindows(src, n, [&](__m256i v, __m256i next, __m256i, size_t at, size_t covered) TEXTCODECS_AVX2_LAMBDA {
    blanks = Blank(v);
    held = _mm256_or_si256(held, _mm256_and_si256(blanks, LineEnd(next)));
    const __m256i isEquals = _mm256_cmpeq_epi8(v, Splat('='));
    seen = _mm256_or_si256(seen, isEquals);
    equals[at / 32] = Mask(isEquals) >> covered;
  });
  const uint32_t kept = ~Mask(blanks);
  body = src + n - __builtin_clz(kept | 1);
  any = !_mm256_testz_si256(seen, seen);
  return _mm256_testz_si256(held, held) && kept != 0;
}

// The decoded length of the n bytes at src (kWholeLeast <= n <= kWholeMost),
// or -1 where the walks decide. A first look finds the "=" and the white
// space a line end strips; only text with "=" takes the second, for "="
// closer than three and "=" CR LF.
TEXTCODECS_AVX2_INLINE ptrdiff_t QPWholeDecodedLength(const uint8_t* src, size_t n) {
  __m256i equals = _mm256_setzero_si256();  // per byte lane, -1 a window
  __m256i held = _mm256_setzero_si256();
  __m256i blanks = _mm256_setzero_si256();  // of the last window
  QPWholeWindows(src, n, [&](__m256i v, __m256i next, __m256i, size_t, size_t covered) TEXTCODECS_AVX2_LAMBDA {
    blanks = Blank(v);
    held = _mm256_or_si256(held, _mm256_and_si256(blanks, LineEnd(next)));
    equals = _mm256_add_epi8(equals, _mm256_andnot_si256(LanesBefore(covered), _mm256_cmpeq_epi8(v, Splat('='))));
  });
  const uint32_t kept = ~Mask(blanks);
  if (!_mm256_testz_si256(held, held) || kept == 0) return -1;
  const size_t body = n - static_cast<size_t>(__builtin_clz(kept));  // before the final blanks
  if (_mm256_testz_si256(equals, equals)) return static_cast<ptrdiff_t>(body);
  __m256i close = _mm256_setzero_si256();
  __m256i crlf = _mm256_setzero_si256();
  QPWholeWindows(
      src, n, [&](__m256i v, __m256i next, __m256i afterNext, size_t, size_t covered) TEXTCODECS_AVX2_LAMBDA {
        const __m256i isEquals = _mm256_andnot_si256(LanesBefore(covered), _mm256_cmpeq_epi8(v, Splat('=')));
        close = _mm256_or_si256(close,
                                _mm256_and_si256(isEquals, _mm256_or_si256(_mm256_cmpeq_epi8(next, Splat('=')),
                                                                           _mm256_cmpeq_epi8(afterNext, Splat('=')))));
        crlf = _mm256_add_epi8(crlf, _mm256_and_si256(isEquals,
                                                      _mm256_and_si256(_mm256_cmpeq_epi8(next, Splat(kQPCR)),
                                                                       _mm256_cmpeq_epi8(afterNext, Splat(kQPLF)))));
      });
  if (!_mm256_testz_si256(close, close)) return -1;
  const __m256i dropped = _mm256_add_epi8(_mm256_add_epi8(equals, equals), crlf);  // at most 12 a lane
  const __m256i total = _mm256_sad_epu8(_mm256_sub_epi8(_mm256_setzero_si256(), dropped), _mm256_setzero_si256());
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  size_t size = body - static_cast<size_t>(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
  // An escape at the body's last byte takes nothing from it, one a byte
  // before takes one; a soft break there takes two, as counted.
  const uint8_t last = src[body - 1];
  if (last == '=') {
    size += 2;
  } else if (src[body - 2] == '=' && last != kQPCR && last != kQPLF) {
    size += 1;
  }
  return static_cast<ptrdiff_t>(size);
}

// The writing pass takes whole inputs whose output is at most this many
// bytes shorter than they are; others go to the walks, whose register
// decode has fewer branches on text new to the predictor than a step an
// escape.
constexpr size_t kWholeDroppedMost = 20;

// The k <= 128 bytes at from copied to o exactly.
TEXTCODECS_AVX2_INLINE void QPCopyExact(uint8_t* o, const uint8_t* from, size_t k) {
  if (k <= 64) return QPCopyTail(o, from, k);
  Store(o, Load(from));
  Store(o + 32, Load(from + 32));
  Store(o + k - 64, Load(from + k - 64));
  Store(o + k - 32, Load(from + k - 32));
}

// The n bytes at src (kWholeLeast <= n <= kWholeMost) decoded into the
// `size` bytes at dst, from escape to escape: the run before each "=" copied,
// then its byte written (an escape) or nothing (a soft break), the "="
// among what one consumes skipped; the final run of blanks dropped. A run
// of up to 32 or 64 bytes is one or two 32-byte stores while the output
// has room for them (the bytes past the run are rewritten by what follows;
// the input has as much room, as no byte decodes to more than one), else
// copied exactly. False, with nothing written, where white space is held
// before a line end or the last 32 bytes are all blanks (the walks decide).
TEXTCODECS_AVX2_INLINE bool QPWholeDecode(const uint8_t* src, size_t n, uint8_t* dst, size_t size) {
  uint32_t equals[kWholeMost / 32] = {};
  bool any;
  const uint8_t* body;
  if (!QPWholeLook(src, n, equals, any, body)) return false;
  if (!any) {
    TEXTCODECS_CHECK(size == static_cast<size_t>(body - src));
    QPCopyExact(dst, src, size);
    return true;
  }
  // "=" in the last two bytes, whose digits would be read past the input,
  // are taken after the others.
  equals[(n - 2) / 32] &= ~(1u << (n - 2) % 32);
  equals[(n - 1) / 32] &= ~(1u << (n - 1) % 32);
  const uint8_t* const end = src + n;
  uint8_t* const outEnd = dst + size;
  uint8_t* o = dst;
  const uint8_t* from = src;  // the input's next byte to write
  for (size_t w = 0; w < kWholeMost / 32; ++w) {
    for (uint32_t left = equals[w]; left != 0; left &= left - 1) {
      const uint8_t* const e = src + 32 * w + static_cast<size_t>(__builtin_ctz(left));
      if (e < from) continue;  // consumed by the "=" before
      const size_t k = static_cast<size_t>(e - from);
      if (k <= 32 && outEnd - o >= 32) {
        Store(o, Load(from));
      } else if (k <= 64 && outEnd - o >= 64) {
        Store(o, Load(from));
        Store(o + 32, Load(from + 32));
      } else {
        QPCopyExact(o, from, k);
      }
      o += k;
      const uint32_t first = e[1];
      static_assert(kQPCR < 14 && kQPLF < 14, "line ends as bits");
      if (first < 14 && ((1u << kQPCR | 1u << kQPLF) >> first & 1) != 0) {  // a soft break
        from = e + (first == kQPCR && e[2] == kQPLF ? 3 : 2);
      } else {
        TEXTCODECS_CHECK(o < outEnd);
        *o++ = static_cast<uint8_t>(kEscapeDigits.high[first] | kEscapeDigits.low[e[2]]);
        from = e + 3;
      }
    }
  }
  if (from < body) {
    // An "=" in the last two bytes (the body is the whole input then): an
    // escape with one digit or none, or a soft break of "=" and CR or LF.
    const uint8_t* e = end[-2] == '=' && end - 2 >= from ? end - 2 : end[-1] == '=' ? end - 1 : nullptr;
    const uint8_t* const to = e != nullptr ? e : body;
    QPCopyExact(o, from, static_cast<size_t>(to - from));
    o += to - from;
    if (e != nullptr) {
      const uint8_t first = e + 1 < end ? e[1] : 0;
      if (first != kQPCR && first != kQPLF) *o++ = kEscapeDigits.high[first];
    }
  }
  TEXTCODECS_CHECK(o == outEnd);
  return true;
}

// The walks, and the whole inputs' path before them, each out of line:
// the entry points only pick one (their calls are jumps), so that neither
// path saves the other's registers.
__attribute__((noinline)) TEXTCODECS_AVX2 int32_t QPDecodedLengthByWalks(const uint8_t* src, size_t n) {
  DecodeCountingSink count;
  QPDecodeCountWalk(src, n, count);
  return static_cast<int32_t>(count.count);
}

__attribute__((noinline)) TEXTCODECS_AVX2 void QPDecodeByWalks(const uint8_t* src, size_t n, uint8_t* dst,
                                                               int32_t decodedLength) {
  FastSink out(dst, static_cast<size_t>(decodedLength), src + n);
  QPDecodeWriteWalk(src, n, out, dst + decodedLength);
  out.Finish();
}

__attribute__((noinline)) TEXTCODECS_AVX2 int32_t QPWholeDecodedLengthOrWalks(const uint8_t* src, size_t n) {
  const ptrdiff_t size = QPWholeDecodedLength(src, n);
  if (size >= 0) return static_cast<int32_t>(size);
  return QPDecodedLengthByWalks(src, n);
}

__attribute__((noinline)) TEXTCODECS_AVX2 void QPWholeDecodeOrWalks(const uint8_t* src, size_t n, uint8_t* dst,
                                                                    int32_t decodedLength) {
  if (n - static_cast<size_t>(decodedLength) <= kWholeDroppedMost &&
      QPWholeDecode(src, n, dst, static_cast<size_t>(decodedLength))) {
    return;
  }
  QPDecodeByWalks(src, n, dst, decodedLength);
}

}  // namespace

TEXTCODECS_AVX2 int32_t QuotedPrintableDecodedLength(const uint8_t* src, int32_t length) {
  const size_t n = static_cast<size_t>(length);
  if (n >= kWholeLeast && n <= kWholeMost) return QPWholeDecodedLengthOrWalks(src, n);
  return QPDecodedLengthByWalks(src, n);
}

TEXTCODECS_AVX2 void QuotedPrintableDecode(const uint8_t* src, int32_t length, uint8_t* dst, int32_t decodedLength) {
  const size_t n = static_cast<size_t>(length);
  if (n >= kWholeLeast && n <= kWholeMost) return QPWholeDecodeOrWalks(src, n, dst, decodedLength);
  QPDecodeByWalks(src, n, dst, decodedLength);
}

}  // namespace avx2
}  // namespace textcodecs
