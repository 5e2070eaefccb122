// The host side of the plug-in interface, laid out from what a host provides:
// the records it hands to a plug-in and the records a plug-in registers.
//
// Deliberately written apart from the plug-in's own headers, so that a
// layout slip on either side shows up as a failing test rather than as two
// copies agreeing with each other.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace hostdouble {

// A string as the host hands it to a plug-in: four words, the buffer pointer
// second (byte 0 of the buffer is the host's, the text starts at byte 1) and
// the signed length fourth. On i386: offsets 4 and 12.
struct StringRecord {
  uintptr_t word0;
  uint8_t* buffer;
  uintptr_t word2;
  int32_t length;
};

// What the host passes for a script object, such as a TextEncoding.
struct ObjectRef;

// A method definition as a plug-in registers it: four words.
struct MethodRecord {
  void (*function)(void);
  void* reserved;
  const char* declaration;
  uint32_t flags;
};

typedef void* (*Resolver)(const char* name);
typedef void (*PluginMainFn)(Resolver resolver);

// Signatures of the method functions, by the parameter types of their
// declarations: (String), (String, Integer), (String, TextEncoding).
typedef StringRecord* (*StringMethod)(StringRecord* data);
typedef StringRecord* (*StringIntegerMethod)(StringRecord* data, int32_t value);
typedef StringRecord* (*StringEncodingMethod)(StringRecord* data, ObjectRef* encoding);

// Encoding codes, in the numbering the host's strings use.
constexpr uint32_t kEncodingASCII = 0x0600;
constexpr uint32_t kEncodingUTF8 = 0x08000100;
constexpr uint32_t kEncodingLatin1 = 0x0201;
constexpr uint32_t kEncodingWindowsLatin1 = 0x0500;
constexpr uint32_t kEncodingUnknown = 0xFFFF;

// The declaration of the host's DefineEncoding global method, as a plug-in
// asks for it.
constexpr char kDefineEncodingDeclaration[] = "DefineEncoding( s as String, enc as TextEncoding ) as String";

#if defined(__i386__)
static_assert(offsetof(StringRecord, buffer) == 4 && offsetof(StringRecord, length) == 12, "string record layout");
static_assert(sizeof(MethodRecord) == 16, "method definition layout");
#endif

}  // namespace hostdouble
