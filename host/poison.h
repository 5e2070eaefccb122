// Marks the host's memory just past an input unreadable for the length of a
// call, in builds with AddressSanitizer (a no-op elsewhere): the host keeps
// a terminator and a guard there, so a read one byte past the input would
// otherwise go unseen.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__SANITIZE_ADDRESS__)
#define TEXTCODECS_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTCODECS_HOST_ASAN 1
#endif
#endif
#if TEXTCODECS_HOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace hostdouble {

// Poisons from `from` up to where the sanitizer's own redzone after the heap
// block begins, and gives the bytes poisoned. The sanitizer can mark the
// tail of an 8-byte granule unreadable but not a byte in its middle, so the
// region must reach the end of the block.
inline size_t PoisonToBlockEnd(uint8_t* from) {
#if TEXTCODECS_HOST_ASAN
  size_t n = 0;
  while (n < 4096 && !__asan_address_is_poisoned(from + n)) ++n;
  ASAN_POISON_MEMORY_REGION(from, n);
  return n;
#else
  (void)from;
  return 0;
#endif
}

// Marks `n` bytes from `from` unreadable; `from` and `n` should be
// multiples of 8 for every byte to be covered.
inline void Poison(void* from, size_t n) {
#if TEXTCODECS_HOST_ASAN
  ASAN_POISON_MEMORY_REGION(from, n);
#else
  (void)from;
  (void)n;
#endif
}

inline void Unpoison(void* from, size_t n) {
#if TEXTCODECS_HOST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(from, n);
#else
  (void)from;
  (void)n;
#endif
}

}  // namespace hostdouble
