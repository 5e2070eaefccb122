// Sinks for the codec walks.
//
// A codec whose output length is not known in closed form writes its walk
// once, as a template over a sink, and runs it twice: with a CountingSink to
// size the result and with a WritingSink to fill it. Every decision lives in
// the walk; a sink only takes bytes. The two passes therefore cannot
// disagree about the output.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Builds with TEXTCODECS_CHECKS (tests, fuzzers) trap on a write outside the
// counted output and on a writing pass that ends short of it.
#if TEXTCODECS_CHECKS
#define TEXTCODECS_CHECK(condition)     \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)
#else
#define TEXTCODECS_CHECK(condition) \
  do {                              \
  } while (0)
#endif

namespace textcodecs {

// Adds up the bytes a walk would write. 64-bit: an encoder's count may pass
// what a signed 32-bit length can hold, and the caller must see that.
struct CountingSink {
  uint64_t count = 0;

  void Put(uint8_t) { count += 1; }
  void Put(uint8_t, uint8_t) { count += 2; }
  void Put(uint8_t, uint8_t, uint8_t) { count += 3; }
  void PutRun(const uint8_t*, size_t n) { count += n; }
};

// Stores what a walk writes at a cursor, front to back, into a buffer of
// exactly the counted size.
class WritingSink {
 public:
  WritingSink(uint8_t* out, size_t size) : cursor_(out), end_(out + size) {}

  void Put(uint8_t a) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 1);
    cursor_[0] = a;
    cursor_ += 1;
  }
  void Put(uint8_t a, uint8_t b) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 2);
    cursor_[0] = a;
    cursor_[1] = b;
    cursor_ += 2;
  }
  void Put(uint8_t a, uint8_t b, uint8_t c) {
    TEXTCODECS_CHECK(end_ - cursor_ >= 3);
    cursor_[0] = a;
    cursor_[1] = b;
    cursor_[2] = c;
    cursor_ += 3;
  }
  void PutRun(const uint8_t* run, size_t n) {
    TEXTCODECS_CHECK(static_cast<size_t>(end_ - cursor_) >= n);
    __builtin_memcpy(cursor_, run, n);
    cursor_ += n;
  }

  // Called once the walk is over: the output must be full.
  void Finish() const { TEXTCODECS_CHECK(cursor_ == end_); }

 protected:
  uint8_t* cursor_;
  uint8_t* end_;
};

// The two passes of a walk, a callable (src, length, sink): the count of the
// bytes it writes, and the bytes themselves into exactly `size` at dst.
template <typename Walk>
inline uint64_t CountPass(Walk walk, const uint8_t* src, int32_t length) {
  CountingSink count;
  walk(src, static_cast<size_t>(length), count);
  return count.count;
}

template <typename Walk>
inline void WritePass(Walk walk, const uint8_t* src, int32_t length, uint8_t* dst, int32_t size) {
  WritingSink out(dst, static_cast<size_t>(size));
  walk(src, static_cast<size_t>(length), out);
  out.Finish();
}

}  // namespace textcodecs
