// The plug-in's entry point, its method definition records and their
// registration with the host.

#include "plugin/binding.h"
#include "plugin/methods.h"

#define QOVA_EXPORT __attribute__((visibility("default")))

extern "C" {

QOVA_EXPORT QOVAResolver gResolver = nullptr;

}  // extern "C"

namespace textcodecs {

void (*ResolveEntry(const char* name))(void) {
  // A host that never passed a resolver is treated as one that knows no name.
  if (gResolver == nullptr) return nullptr;
  return reinterpret_cast<void (*)(void)>(gResolver(name));
}

}  // namespace textcodecs

// An address constant, so the records are laid out by the linker and need no
// constructor at load time.
#define QOVA_METHOD(function, declaration) \
  { reinterpret_cast<void (*)(void)>(textcodecs::function), nullptr, declaration, kConsoleSafeFlag }

extern "C" {

// The records live in writable static data because the host takes them
// through non-const pointers; nothing in the plug-in changes them.
QOVA_EXPORT QOVAmethodDefinition EncodeBase64Method =
    QOVA_METHOD(EncodeBase64, "EncodeBase64(data As String, lineWrap As Integer = 76) As String");
QOVA_EXPORT QOVAmethodDefinition DecodeBase64Method =
    QOVA_METHOD(DecodeBase64, "DecodeBase64(data As String, encoding as TextEncoding = nil) As String");
QOVA_EXPORT QOVAmethodDefinition EncodeQuotedPrintableMethod =
    QOVA_METHOD(EncodeQuotedPrintable, "EncodeQuotedPrintable(data As String) As String");
QOVA_EXPORT QOVAmethodDefinition DecodeQuotedPrintableMethod =
    QOVA_METHOD(DecodeQuotedPrintable,
                "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String");
QOVA_EXPORT QOVAmethodDefinition EncodeURLComponentMethod =
    QOVA_METHOD(EncodeURLComponent, "EncodeURLComponent(data As String) As String");
QOVA_EXPORT QOVAmethodDefinition DecodeURLComponentMethod =
    QOVA_METHOD(DecodeURLComponent, "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String");

// Registers the six methods as global script methods, in a fixed order.
QOVA_EXPORT void PluginEntry(void) {
  QOVARegisterMethod(&EncodeBase64Method);
  QOVARegisterMethod(&DecodeBase64Method);
  QOVARegisterMethod(&EncodeQuotedPrintableMethod);
  QOVARegisterMethod(&DecodeQuotedPrintableMethod);
  QOVARegisterMethod(&EncodeURLComponentMethod);
  QOVARegisterMethod(&DecodeURLComponentMethod);
}

// Called once by the host after loading: keeps the resolver, announces the
// interface version and registers the methods.
QOVA_EXPORT void QOVAPluginMain(QOVAResolver resolver) {
  constexpr int32_t kInterfaceVersion = 8;
  gResolver = resolver;
  // Asked afresh, not cached: the host calls this entry point only once.
  typedef void (*RegisterPluginVersionFn)(int32_t);
  auto announce = reinterpret_cast<RegisterPluginVersionFn>(textcodecs::ResolveEntry("RegisterPluginVersion"));
  if (announce != nullptr) announce(kInterfaceVersion);
  PluginEntry();
}

}  // extern "C"
