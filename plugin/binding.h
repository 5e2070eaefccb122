// Lazy binding of host services by entry-point name.
//
// Each wrapper owns one cache. The first call asks the resolver for the
// entry point and keeps the answer; a nil answer is not remembered, so the
// next call asks again, and meanwhile the wrapper gives the fallback of its
// row. Once bound, a host call is one load, one test and one indirect call.
#pragma once

#include "plugin/qova.h"

extern "C" {
// The host's resolver, kept by QOVAPluginMain; nil until the host calls it.
extern QOVAResolver gResolver;
}

namespace textcodecs {

// Asks the host for an entry point. Kept out of line: it runs once per
// service and process.
void (*ResolveEntry(const char* name))(void);

// The lazy rule, written once: true when `cache` holds a function, asking
// `ask()` for it while it is nil. The answer is stored as it comes, nil
// included, so a nil answer is asked again next time. `ask` is the way of
// asking: the resolver for a host entry point, QOVALoadGlobalMethod for a
// global script method (plugin/result_encoding.h); either gives an untyped
// void(*)(void), the cast between function types that the compiler accepts
// silently.
template <typename Fn, typename Ask>
inline bool Bind(Fn& cache, Ask ask) {
  if (__builtin_expect(cache != nullptr, 1)) return true;
  cache = reinterpret_cast<Fn>(ask());
  return cache != nullptr;
}

}  // namespace textcodecs

// An untyped function pointer, as QOVALoadGlobalMethod returns it.
typedef void (*QOVAfunction)(void);

// One row per host service the plug-in calls:
//   wrapper, entry-point name, result type, parameters, arguments,
//   what the wrapper gives when the host lacks the entry.
#define QOVA_HOST_SERVICES(X)                                                                                         \
  X(QOVARegisterMethod, "PluginRegisterMethod", void, (QOVAmethodDefinition * def), (def), )                          \
  X(QOVABuildString, "QOVABuildString", QOVAstringStruct*, (const char* bytes, int32_t length), (bytes, length),      \
    nullptr)                                                                                                          \
  X(QOVALockString, "QOVALockString", void, (QOVAstringStruct * s), (s), )                                            \
  X(QOVAUnlockString, "QOVAUnlockString", void, (QOVAstringStruct * s), (s), )                                        \
  X(QOVASetStringEncoding, "QOVASetStringEncoding", void, (QOVAstringStruct * s, uint32_t encoding), (s, encoding), ) \
  X(QOVALoadGlobalMethod, "QOVALoadGlobalMethod", QOVAfunction, (const char* moduleName, const char* declaration),    \
    (moduleName, declaration), nullptr)

// Each row gives a cache, wrapper##Cache (nil until bound), and the wrapper.
#define QOVA_DEFINE_WRAPPER(wrapper, entryName, Result, params, args, missing) \
  inline Result(*wrapper##Cache) params = nullptr;                             \
  inline Result wrapper params {                                               \
    const auto ask = [] { return textcodecs::ResolveEntry(entryName); };       \
    if (!textcodecs::Bind(wrapper##Cache, ask)) return missing;                \
    return wrapper##Cache args;                                                \
  }

QOVA_HOST_SERVICES(QOVA_DEFINE_WRAPPER)

#undef QOVA_DEFINE_WRAPPER
