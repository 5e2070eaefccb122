// The host interface as the plug-in sees it: the string record, the opaque
// object reference, the method definition record and the resolver.
//
// Everything here crosses the boundary to a host process, so the layouts are
// fixed. On i386 the string record is four 32-bit words (the buffer pointer at
// offset 4, the length at offset 12) and a method definition is 16 bytes; the
// native build keeps the same fields with pointer-sized words.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The host's reference-counted string record. The plug-in reads two of its
// words and never touches the rest.
struct QOVAstringStruct {
  uintptr_t host0;  // host's own, never read or written
  uint8_t* buffer;  // byte 0 is the host's; the text begins at byte 1
  uintptr_t host2;  // host's own, never read or written
  int32_t length;   // signed length of the text in bytes
};

// The accessors accept a nil record. They are free functions rather than
// members because calling a member through a nil pointer is undefined, and
// the compiler may drop the nil test inside such a member.

// Length of the text in bytes; 0 for a nil record.
inline int32_t Length(const QOVAstringStruct* s) { return s ? s->length : 0; }

// Address of the first text byte; for a nil record, a shared empty text (one
// zero byte) that nobody may write.
inline uint8_t* CString(const QOVAstringStruct* s) {
  static const uint8_t kEmpty[1] = {0};  // read-only: a stray write faults
  return s ? s->buffer + 1 : const_cast<uint8_t*>(kEmpty);
}

#if defined(__i386__)
static_assert(offsetof(QOVAstringStruct, buffer) == 4 && offsetof(QOVAstringStruct, length) == 12,
              "the host's string record has its buffer at offset 4 and its length at 12");
#endif

// The host's object reference: a TextEncoding reaches the decoders as one and
// is passed on to the host unexamined.
struct QOVAobjectStruct;

// One script-visible method as the host reads it.
struct QOVAmethodDefinition {
  void (*function)(void);   // called by the host with the declared parameters
  void* reserved;           // always nil
  const char* declaration;  // the method's declaration in script syntax
  uint32_t flags;
};

// Flags word of a method definition: the method may run in console programs.
constexpr uint32_t kConsoleSafeFlag = 4;

// Encoding code of US-ASCII, set on every encoder result.
constexpr uint32_t kASCIIEncoding = 0x0600;

// The host's lookup of an entry point by name; nil when the host has none.
typedef void* (*QOVAResolver)(const char* name);

#if defined(__i386__)
static_assert(offsetof(QOVAmethodDefinition, flags) == 12 && sizeof(QOVAmethodDefinition) == 16,
              "the host reads a method definition as four 32-bit words");
#endif
